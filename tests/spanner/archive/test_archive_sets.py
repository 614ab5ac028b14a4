#!/usr/bin/env python3
"""A disc set extended by a second one that leaves out what the first holds, written by the ISO
back end and by the built-in burner, and read back from the images with mavrel's own readers.
Usage: test_archive_sets.py MAVREL KORVEX"""
import hashlib
import os
import random
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

MAVREL, KORVEX = (sys.argv.pop(1) for _ in range(2)) if len(sys.argv) > 2 else (
    "mavrel", "korvex")
MB = 1048576


class ArchiveSets(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.root = os.fsencode(self.tmp.name)
        self.program = os.path.join(self.root, b"program")
        os.makedirs(self.program)
        for name, source in ((b"mavrel", MAVREL), (b"korvex", KORVEX)):
            shutil.copy2(source, os.path.join(self.program, name))
        data = os.path.dirname(os.fsencode(MAVREL))
        for script in os.listdir(data):
            if script.endswith(b".sh"):
                shutil.copy2(os.path.join(data, script), self.program)
        self.src = os.path.join(self.root, b"src")
        rng = random.Random(5)
        for i in range(6):
            path = os.path.join(self.src, b"d%d" % (i % 2), b"f%d.bin" % i)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "wb") as f:
                f.write(rng.randbytes(300000 + i))

    def tearDown(self):
        self.tmp.cleanup()

    def mavrel(self, *args, batch=True):
        env = dict(os.environ, MAVREL_INI=os.path.join(self.root, b"none.ini"),
                   HOME=self.root, PATH="/usr/bin:/bin")
        return subprocess.run([os.path.join(self.program, b"mavrel"),
                               *([b"--batch"] if batch else []), *args],
                              cwd=self.root, env=env, capture_output=True, timeout=600)

    def write_set(self, name, backend, fmt, *extra):
        out = os.path.join(self.root, name)
        os.makedirs(out)
        result = self.mavrel(b"--disk-size", b"1", b"--checksums", b"--backend", backend,
                             b"--format", fmt, b"--pack", b"fewest", b"--write", b"all", b"--out", out,
                             b"--no-launch", *extra, self.src)
        self.assertEqual(result.returncode, 0, result.stderr)
        return out, result

    def images(self, out):
        return sorted(os.path.join(out, f) for f in os.listdir(out) if f.endswith(b".iso"))

    def files_on(self, out):
        """Every file the set's images hold, as their own indexes name them; each image checked
        against its checksum list."""
        found = set()
        for image in self.images(out):
            verify = self.mavrel(b"--verify", image, batch=False)
            self.assertEqual(verify.returncode, 0, verify.stdout + verify.stderr)
            listed = self.mavrel(b"--find", b"*", image, batch=False)
            self.assertEqual(listed.returncode, 0, listed.stderr)
            found |= {line.split(b"\t")[1] for line in listed.stdout.splitlines()}
        return found

    def test_a_second_set_holds_only_new_and_changed_files(self):
        for backend, fmt in ((b"iso", b"joliet"), (b"internal", b"udf")):
            with self.subTest(backend=backend):
                first, _ = self.write_set(b"first-" + backend, backend, fmt)
                self.assertEqual(len(self.files_on(first)), 6)
                index = os.path.join(first, b"Set_Index.txt")
                with open(index, "rb") as f:
                    set_id = f.read().split(b"\n")[1].split(b": ")[1]
                touched = os.path.join(self.src, b"d0", b"f0.bin")
                stat = os.stat(touched)
                os.utime(touched, ns=(stat.st_atime_ns, stat.st_mtime_ns + 1))
                with open(os.path.join(self.src, b"d1", b"f1.bin"), "ab") as f:
                    f.write(b"!")
                with open(os.path.join(self.src, b"d1", b"new.bin"), "wb") as f:
                    f.write(b"new")
                second, result = self.write_set(b"second-" + backend, backend, fmt,
                                                b"--skip-archived", index)
                self.assertIn(b"4 files (0.00GB) already on earlier sets were left out",
                              result.stderr)
                self.assertEqual(self.files_on(second),
                                 {b"src/d0/f0.bin", b"src/d1/f1.bin", b"src/d1/new.bin"})
                with open(os.path.join(second, b"Set_Index.txt"), "rb") as f:
                    self.assertIn(b"\nParent-Set: " + set_id + b"\n", f.read())
                # The two sets together: a third leaves out everything.
                third = self.mavrel(b"--disk-size", b"1", b"--skip-archived", index,
                                    b"--skip-archived", os.path.join(second, b"Set_Index.txt"),
                                    self.src)
                self.assertIn(b"7 files (0.00GB) already on earlier sets were left out",
                              third.stderr)
                os.remove(os.path.join(self.src, b"d1", b"new.bin"))

    def test_an_index_without_times_leaves_out_nothing_and_a_bad_one_is_refused(self):
        old = os.path.join(self.root, b"old.txt")
        with open(old, "wb") as f:
            f.write(b"Mavrel set index 1\nSet-Id: " + b"0" * 32 + b"\n\n0\t300000\tsrc/d0/f0.bin\n")
        result = self.mavrel(b"--disk-size", b"1", b"--skip-archived", old, self.src)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertIn(b"old.txt has no modification times; nothing left out", result.stderr)
        self.assertIn(b"0 files (0.00GB) already on earlier sets were left out", result.stderr)
        result = self.mavrel(b"--disk-size", b"1", b"--skip-archived",
                             os.path.join(self.root, b"absent.txt"), self.src)
        self.assertEqual(result.returncode, 2)
        self.assertIn(b"absent.txt", result.stderr)

    def index_of(self, out):
        with open(os.path.join(out, b"Set_Index.txt"), "rb") as f:
            return f.read().partition(b"\n\n")[2].splitlines()

    def join_by_hand(self, out, merged, name, source, udf):
        """Every disc's files into one folder, then the pieces joined and checked as that
        name's How_to_restore.txt says, with cat and sha256sum."""
        for image in self.images(out):
            if udf:
                subprocess.run(["7z", "x", "-y", b"-o" + merged, image], check=True,
                               capture_output=True)
            else:
                subprocess.run(["xorriso", "-osirrox", "on:sparse=1m", "-indev", image,
                                "-extract", "/", merged], check=True, capture_output=True)
            subprocess.run(["chmod", "-R", "u+w", merged], check=True)
            os.remove(image)
        with open(os.path.join(merged, b"How_to_restore.txt"), "rb") as f:
            text = f.read()
        [join] = [line.strip() for line in text.splitlines()
                  if line.startswith(b"  cat ") and name.split(b"'")[0] in line]
        subprocess.run(["sh", "-c", join], cwd=merged, check=True)
        hashes = [line for line in text.splitlines() if re.match(rb"^[0-9a-f]{64}  ", line)]
        with open(os.path.join(merged, b"check.sha256"), "wb") as f:
            f.write(b"".join(line + b"\n" for line in hashes))
        check = subprocess.run(["sha256sum", "-c", "check.sha256"], cwd=merged,
                               capture_output=True)
        self.assertEqual(check.returncode, 0, check.stdout + check.stderr)
        self.assertIn(name + b": OK", check.stdout)
        with open(os.path.join(merged, name), "rb") as joined, open(source, "rb") as original:
            while True:
                a, b = joined.read(1 << 20), original.read(1 << 20)
                self.assertEqual(a, b)
                if not a:
                    break

    def check_split(self, out, name, source, discs):
        """The index's S line and the pieces after it: the whole length, time and hash, the
        pieces in order without gaps, each on the disc its P line says."""
        lines = self.index_of(out)
        [at] = [i for i, line in enumerate(lines) if line.startswith(b"S\t") and
                line.endswith(b"\t" + name)]
        _, length, mtime, digest, _ = lines[at].split(b"\t")
        info = os.stat(source)
        self.assertEqual(int(length), info.st_size)
        seconds, fraction = mtime.split(b".")
        self.assertEqual(int(seconds) * 10**9 + int(fraction), info.st_mtime_ns)
        sha = hashlib.sha256()
        with open(source, "rb") as f:
            while chunk := f.read(1 << 22):
                sha.update(chunk)
        self.assertEqual(digest.decode(), sha.hexdigest())
        pieces = []
        for line in lines[at + 1:]:
            if not line.startswith(b"P\t"):
                break
            _, disk, offset, size, path = line.split(b"\t")
            pieces.append((int(disk), int(offset), int(size), path))
        count = len(pieces)
        self.assertGreaterEqual(count, 2)
        offset = 0
        for k, (disk, start, size, path) in enumerate(pieces, 1):
            self.assertEqual(path, name + b".part%d-of-%d" % (k, count))
            self.assertEqual(start, offset)
            offset += size
        self.assertEqual(offset, info.st_size)
        # --find names every disc of the file, from any disc of the set.
        found = self.mavrel(b"--find", os.path.basename(name), self.images(out)[-1], batch=False)
        self.assertEqual(found.stdout.splitlines(),
                         [b"Disk_%02d\t%s\t%d" % (disk, path, size)
                          for disk, _, size, path in pieces])
        self.assertEqual(sorted({disk for disk, _, _, _ in pieces}), discs)
        return pieces

    def test_a_file_larger_than_a_disk_goes_in_pieces_that_join_by_hand(self):
        big = os.path.join(self.src, b"d0", b"big 'one'.bin")
        with open(big, "wb") as f:
            f.write(random.Random(7).randbytes(7 * MB + 12345))
        for backend, fmt in ((b"iso", b"joliet"), (b"internal", b"udf")):
            with self.subTest(backend=backend):
                out = os.path.join(self.root, b"split-" + backend)
                os.makedirs(out)
                result = self.mavrel(b"--disk-size", b"4", b"--checksums", b"--split-large",
                                     b"--backend", backend, b"--format", fmt, b"--pack",
                                     b"fewest", b"--write", b"all", b"--out", out,
                                     b"--no-launch", self.src)
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertEqual([f for f in os.listdir(out) if f.startswith(b".")], [],
                                 "no piece is left in the output folder")
                # Each image checks against its list, which lists its pieces.
                files = self.files_on(out)
                pieces = self.check_split(out, b"src/d0/big 'one'.bin", big,
                                          list(range(len(self.images(out)))))
                self.assertTrue({path for _, _, _, path in pieces} <= files)
                self.join_by_hand(out, os.path.join(self.root, b"merged-" + backend),
                                  b"src/d0/big 'one'.bin", big, fmt == b"udf")

    def test_without_the_choice_a_file_larger_than_a_disk_is_left_out(self):
        with open(os.path.join(self.src, b"d0", b"big.bin"), "wb") as f:
            f.write(b"x" * 5 * MB)
        result = self.mavrel(b"--disk-size", b"4", self.src)
        self.assertEqual(result.returncode, 1)
        self.assertIn(b"Cannot add file that by itself is larger than a disk", result.stderr)

    def test_a_6gb_sparse_file_on_dvd_size_disks(self):
        """The pieces are made sparse from a sparse file, so this needs the images' space
        only; each image is removed as soon as its files are out."""
        big = os.path.join(self.src, b"vm", b"disk.img")
        os.makedirs(os.path.dirname(big))
        with open(big, "wb") as f:
            f.truncate(6 << 30)
            f.write(b"start")
            f.seek(4700000000)
            f.write(b"middle")
        out = os.path.join(self.root, b"dvd")
        os.makedirs(out)
        result = self.mavrel(b"--disk-size", b"4481", b"--checksums", b"--split-large",
                             b"--backend", b"iso", b"--format", b"joliet", b"--write", b"all",
                             b"--out", out, b"--no-launch", os.path.join(self.src, b"vm"))
        self.assertEqual(result.returncode, 0, result.stderr)
        self.check_split(out, b"vm/disk.img", big, [0, 1])
        for image in self.images(out):
            verify = self.mavrel(b"--verify", image, batch=False)
            self.assertEqual(verify.returncode, 0, verify.stdout + verify.stderr)
        self.join_by_hand(out, os.path.join(self.root, b"merged"), b"vm/disk.img", big, False)


if __name__ == "__main__":
    unittest.main()
