#!/usr/bin/env python3
"""mavrel --restore on real discs: sets written by the ISO back end and by the built-in
burner, read back from their images; hand-made folder discs for what those cannot make (pieces
of a split file, hostile names)."""
import glob
import hashlib
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

MAVREL = sys.argv.pop(1)

SET_ID = "0123456789abcdef0123456789abcdef"


def make_tree(root):
    """Eight files of distinct bytes that take three or more 1 MB disks, one with a blank and
    one in a deeper folder."""
    files = {}
    for i in range(8):
        path = os.path.join("tree", "deep/er" if i == 3 else "flat", "file %d.bin" % i)
        data = hashlib.sha256(b"%d" % i).digest() * (6000 + 800 * i)
        full = os.path.join(root, path)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, "wb") as f:
            f.write(data)
        os.utime(full, (1_000_000_000, 1_000_000_000 + 3600 * i))  # long before any run
        files[path] = data
    return files


def mavrel(*args, **kwargs):
    return subprocess.run([MAVREL, *args], capture_output=True, timeout=300, **kwargs)


def read_tree(root):
    """Every regular file beneath root by relative path, and every link as "link"."""
    found = {}
    for folder, dirs, names in os.walk(root):
        for name in names + [d for d in dirs if os.path.islink(os.path.join(folder, d))]:
            full = os.path.join(folder, name)
            rel = os.path.relpath(full, root)
            if os.path.islink(full):
                found[rel] = "link"
            else:
                with open(full, "rb") as f:
                    found[rel] = f.read()
    return found


def index_line(*fields):
    return "\t".join(str(f) for f in fields)


def folder_disc(folder, disk, files, index_lines, version=1, listed=None):
    """A disc as a folder: its files, the set index and a checksum list of `listed` (path to
    the bytes the list claims; default: the files themselves)."""
    os.makedirs(folder, exist_ok=True)
    for path, data in files.items():
        full = os.path.join(folder, path)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, "wb") as f:
            f.write(data)
    header = ("Mavrel set index %d\nSet-Id: %s\nPlanned: 2026-12-15T09:41:18Z\nDisks: 3\n"
              "Disk-Size: 1048576\n\n" % (version, SET_ID))
    with open(os.path.join(folder, "Set_Index.txt"), "w") as f:
        f.write(header + "".join(line + "\n" for line in index_lines))
    with open(os.path.join(folder, "Disk_%02d.sha256" % disk), "w") as f:
        for path, data in (listed if listed is not None else files).items():
            f.write("%s  %s\n" % (hashlib.sha256(data).hexdigest(), path))


class MadeSets(unittest.TestCase):
    """Sets that mavrel itself wrote as images."""

    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        cls.root = cls.tmp.name
        cls.files = make_tree(cls.root)
        cls.images = {}
        for backend in ("iso", "internal"):
            out = os.path.join(cls.root, "out-" + backend)
            os.mkdir(out)
            made = mavrel("--batch", "--disk-size", "1", "--pack", "fewest", "--backend",
                          backend, "--checksums", "--write", "all", "--out", out,
                          "--no-launch", os.path.join(cls.root, "tree"))
            assert made.returncode == 0, made.stderr
            cls.images[backend] = sorted(glob.glob(os.path.join(out, "Disk_*.iso")))
            assert len(cls.images[backend]) >= 3, cls.images[backend]

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def target(self):
        folder = tempfile.mkdtemp(dir=self.root)
        self.addCleanup(shutil.rmtree, folder)
        return folder

    def assertRestored(self, folder, files=None):
        self.assertEqual(read_tree(folder), self.files if files is None else files)

    def test_a_whole_set_from_images_given_in_reverse_order(self):
        for backend, images in self.images.items():
            with self.subTest(backend=backend):
                folder = self.target()
                result = mavrel("--restore", *reversed(images), "--to", folder)
                self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
                self.assertRestored(folder)
                self.assertIn(b"8 files restored", result.stdout)
                self.assertNotIn(b"Still needed", result.stdout)
                if backend == "iso":  # its images keep each file's time, to the second
                    for path in self.files:
                        self.assertEqual(
                            int(os.stat(os.path.join(folder, path)).st_mtime),
                            int(os.stat(os.path.join(self.root, path)).st_mtime))

    def test_a_stopped_restore_goes_on(self):
        images = self.images["iso"]
        folder = self.target()
        good, wrong, short = (os.path.join(folder, "tree/flat/file %d.bin" % i)
                              for i in range(3))
        os.makedirs(os.path.dirname(good))
        with open(good, "wb") as f:
            f.write(self.files["tree/flat/file 0.bin"])
        with open(wrong, "wb") as f:  # the right length, other bytes
            f.write(b"x" * len(self.files["tree/flat/file 1.bin"]))
        with open(short, "wb") as f:
            f.write(self.files["tree/flat/file 2.bin"][:100])
        # What a run that was killed outright leaves.
        with open(os.path.join(folder, "tree/flat/.mavrel-restore-0123456789abcdef"), "wb") as f:
            f.write(self.files["tree/flat/file 4.bin"][:5000])
        # First only some discs: what they hold comes back, the rest is named as still needed.
        result = mavrel("--restore", images[0], images[-1], "--to", folder)
        self.assertEqual(result.returncode, 1, result.stdout + result.stderr)
        self.assertIn(b"Still needed: Disk_0", result.stdout)
        result = mavrel("--restore", *images, "--to", folder)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        self.assertRestored(folder)  # the wrong and the short file replaced, no temporary left
        self.assertNotIn(b"Still needed", result.stdout)
        counts = re.search(rb"(\d+) files? restored .*, (\d+) already there", result.stdout)
        self.assertEqual(int(counts[1]) + int(counts[2]), len(self.files))
        self.assertGreaterEqual(int(counts[2]), 4)  # the first run's, and the good one

    def test_a_flipped_byte_fails_that_file_alone(self):
        images = self.images["iso"]
        victim = "tree/flat/file 5.bin"
        marker = self.files[victim][:64] * 2  # the file's own start, found in no other file
        copy = os.path.join(self.root, "flipped.iso")
        holder = None
        for image in images:
            with open(image, "rb") as f:
                data = bytearray(f.read())
            at = data.find(marker)
            if at >= 0:
                holder = image
                data[at + 1000] ^= 0x01
                with open(copy, "wb") as f:
                    f.write(data)
        self.addCleanup(os.unlink, copy)
        given = [copy if image == holder else image for image in images]
        folder = self.target()
        result = mavrel("--restore", *given, "--to", folder)
        self.assertEqual(result.returncode, 1, result.stdout + result.stderr)
        self.assertIn(b"failed: " + victim.encode() +
                      b" (its bytes do not match the disc's checksum list)", result.stdout)
        expected = dict(self.files)
        del expected[victim]
        self.assertRestored(folder, expected)  # and no temporary file is left

    def test_only_restores_what_find_lists_and_names_its_discs(self):
        images = self.images["iso"]
        found = mavrel("--find", "FILE 1", images[0])
        self.assertEqual(found.returncode, 0, found.stderr)
        listed = [line.split(b"\t") for line in found.stdout.splitlines()]
        self.assertEqual([path for _, path, _ in listed], [b"tree/flat/file 1.bin"])
        folder = self.target()
        result = mavrel("--restore", *images, "--to", folder, "--only", "FILE 1")
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        self.assertRestored(folder, {"tree/flat/file 1.bin": self.files["tree/flat/file 1.bin"]})
        self.assertIn(b"1 asked for, on " + listed[0][0] + b"\n", result.stdout)
        # As --find finds nothing, so --restore restores nothing, and says so.
        result = mavrel("--restore", *images, "--to", folder, "--only", "nowhere")
        self.assertEqual(result.returncode, 1, result.stdout + result.stderr)
        self.assertIn(b"Nothing in the set matches", result.stdout)

    def test_a_disc_of_another_set_is_refused_by_name(self):
        other = os.path.join(self.root, "other")
        folder_disc(other, 0, {"a.txt": b"a"}, [index_line(0, 1, "a.txt")])
        self.addCleanup(shutil.rmtree, other)
        folder = os.path.join(self.root, "never-made")
        result = mavrel("--restore", self.images["iso"][0], other, "--to", folder)
        self.assertEqual(result.returncode, 2, result.stdout + result.stderr)
        self.assertIn(other.encode() + b" belongs to another set", result.stderr)
        self.assertFalse(os.path.exists(folder))

    def test_bad_arguments(self):
        image = self.images["iso"][0]
        for args in ([image], ["--to", self.root], [image, "--to"],
                     [image, "--to", "a", "--to", "b"], [image, "--to", "a", "--only"],
                     [image, "--to", "a", "--fast"], ["", "--to", "a"]):
            with self.subTest(args=args):
                result = mavrel("--restore", *args)
                self.assertEqual(result.returncode, 2, result.stderr)
                self.assertIn(b"usage:", result.stderr)

    def test_an_interrupt_leaves_no_temporary_file(self):
        disc = os.path.join(self.root, "big")
        os.makedirs(disc)
        self.addCleanup(shutil.rmtree, disc)
        with open(os.path.join(disc, "big.bin"), "wb") as f:
            f.truncate(64 << 30)  # sparse: long to read, nothing on the disk
        with open(os.path.join(disc, "Disk_00.sha256"), "w") as f:
            f.write("%s  big.bin\n" % ("0" * 64))
        with open(os.path.join(disc, "Set_Index.txt"), "w") as f:
            f.write("Mavrel set index 1\nSet-Id: %s\nDisks: 1\n\n0\t%d\tbig.bin\n"
                    % (SET_ID, 64 << 30))
        folder = self.target()
        run = subprocess.Popen([MAVREL, "--restore", disc, "--to", folder],
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.addCleanup(lambda: run.poll() is None and (run.kill(), run.wait()))
        deadline = time.monotonic() + 60
        while not glob.glob(os.path.join(folder, ".mavrel-restore-*")):
            self.assertLess(time.monotonic(), deadline, "no temporary file appeared")
            self.assertIsNone(run.poll(), "the restore ended before it was stopped")
            time.sleep(0.01)
        run.send_signal(signal.SIGINT)
        self.assertEqual(run.wait(timeout=60), -signal.SIGINT)
        self.assertEqual(os.listdir(folder), [])


class FolderDiscs(unittest.TestCase):
    """Discs made by hand, for names and pieces no writer of ours makes."""

    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.addCleanup(self.tmp.cleanup)
        self.root = self.tmp.name

    def test_a_hostile_disc_writes_nothing_outside_the_folder(self):
        outside = os.path.join(self.root, "outside")
        os.makedirs(outside)
        with open(os.path.join(outside, "victim"), "wb") as f:
            f.write(b"untouched")
        folder = os.path.join(self.root, "target")
        os.makedirs(folder)
        # Links planted in the folder before the run: to a folder and to a file outside.
        os.symlink(outside, os.path.join(folder, "linked"))
        os.symlink(os.path.join(outside, "victim"), os.path.join(folder, "victim"))
        payload = b"evil bytes"
        names = ["../escape", "/tmp/absolute-from-disc", "a/../../escape2", "linked/planted",
                 "victim", "good/kept.txt"]
        disc = os.path.join(self.root, "disc")
        files = {"good/kept.txt": b"kept", "victim": payload, "linked/planted": payload}
        listed = dict(files)
        listed.update({name: payload for name in names[:3]})
        folder_disc(disc, 0, files, [index_line(0, len(listed[n]), n) for n in names],
                    listed=listed)
        before = read_tree(outside)
        result = mavrel("--restore", disc, "--to", folder)
        self.assertEqual(result.returncode, 1, result.stdout + result.stderr)
        self.assertEqual(read_tree(outside), before)
        self.assertFalse(os.path.exists("/tmp/absolute-from-disc"))
        self.assertFalse(os.path.exists(os.path.join(self.root, "escape")))
        for name in names[:3]:
            self.assertIn(b"failed: " + name.encode() + b" (its name would leave the target",
                          result.stdout)
        self.assertIn(b"failed: linked/planted (linked in the target folder is a link",
                      result.stdout)
        # The link at a file's own name is replaced by the file, never written through.
        self.assertEqual(read_tree(folder), {"good/kept.txt": b"kept", "victim": payload,
                                             "linked": "link"})

    def test_pieces_of_a_split_file_join_across_runs(self):
        whole = bytes(range(256)) * 300  # 76,800 bytes in three pieces on two discs
        cuts = [(0, 30000), (30000, 30000), (60000, 16800)]
        piece = ["big/movie.mkv.part%d-of-3" % (k + 1) for k in range(3)]
        digest = hashlib.sha256(whole).hexdigest()
        lines = [index_line("S", len(whole), "1700000000.123456789", digest, "big/movie.mkv")]
        lines += [index_line("P", [0, 0, 1][k], offset, length, piece[k])
                  for k, (offset, length) in enumerate(cuts)]
        lines += [index_line(1, 5, "1600000000.000000001", "small.txt"),
                  index_line("R", "for", "other readers")]
        discs = []
        for disk, ks in ((0, [0, 1]), (1, [2])):
            files = {piece[k]: whole[cuts[k][0]:sum(cuts[k])] for k in ks}
            if disk == 1:
                files["small.txt"] = b"small"
            discs.append(os.path.join(self.root, "disc%d" % disk))
            folder_disc(discs[-1], disk, files, lines, version=2)
        folder = os.path.join(self.root, "target")
        result = mavrel("--restore", discs[0], "--to", folder)
        self.assertEqual(result.returncode, 1, result.stdout + result.stderr)
        self.assertIn(b"Still needed: Disk_01", result.stdout)
        result = mavrel("--restore", discs[1], "--to", folder)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        self.assertEqual(read_tree(folder), {"big/movie.mkv": whole, "small.txt": b"small"})
        self.assertEqual(os.stat(os.path.join(folder, "big/movie.mkv")).st_mtime_ns,
                         1700000000123456789)
        self.assertEqual(os.stat(os.path.join(folder, "small.txt")).st_mtime_ns,
                         1600000000000000001)

    def test_pieces_that_do_not_join_to_the_whole_are_named(self):
        whole = b"0123456789" * 1000
        lines = [index_line("S", len(whole), "1.000000000", "f" * 64, "w.bin"),
                 index_line("P", 0, 0, 5000, "w.bin.part1-of-2"),
                 index_line("P", 0, 5000, 5000, "w.bin.part2-of-2")]
        disc = os.path.join(self.root, "disc")
        folder_disc(disc, 0, {"w.bin.part1-of-2": whole[:5000], "w.bin.part2-of-2": whole[5000:]},
                    lines, version=2)
        folder = os.path.join(self.root, "target")
        result = mavrel("--restore", disc, "--to", folder)
        self.assertEqual(result.returncode, 1, result.stdout + result.stderr)
        self.assertIn(b"failed: w.bin (its pieces joined do not match", result.stdout)
        self.assertEqual(read_tree(folder), {})


if __name__ == "__main__":
    unittest.main()
