#!/usr/bin/env python3
"""mavrel --verify and --find on real discs: a folder, a Rock Ridge + Joliet image from
xorrisofs, a bridge image with UDF from our own builder, and a UDF image from genisoimage."""
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

MAVREL = sys.argv.pop(1)
DISCIMAGE = sys.argv.pop(1)

# The three files of the disc: a blank, a backslash, a line feed and bytes that are not UTF-8.
FILES = {
    b"two words.txt": b"first file\n",
    b"sub/back\\slash": b"second file, unlike any other\n" * 100,
    b"line\nfeed \xff\xfe.bin": bytes(range(256)) * 40,
}
SET_ID = "0123456789abcdef0123456789abcdef"


def index_escape(path):
    return (path.replace(b"\\", b"\\\\").replace(b"\t", b"\\t").replace(b"\n", b"\\n")
            .replace(b"\r", b"\\r"))


def write_set_index(folder):
    """The set's index as the writer lays it out: this disc is Disk_01 of three."""
    lines = [b"0\t4096\tPhotos/2019/Beach.JPG", b"2\t777\tdocs/Annual Report.pdf"]
    lines += [b"1\t%d\t%s" % (len(data), index_escape(path)) for path, data in FILES.items()]
    text = (b"Mavrel set index 1\nSet-Id: " + SET_ID.encode() +
            b"\nPlanned: 2026-12-15T09:41:18Z\nDisks: 3\nDisk-Size: 4698669056\n\n" +
            b"".join(line + b"\n" for line in lines))
    with open(os.path.join(folder, b"Set_Index.txt"), "wb") as f:
        f.write(text)


def make_disc(folder, files):
    for path, data in files.items():
        full = os.path.join(folder, path)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, "wb") as f:
            f.write(data)
    write_set_index(folder)
    # The checksum list as sha256sum writes it, run in the disc's root.
    names = sorted(files) + [b"Set_Index.txt"]
    listing = subprocess.run(["sha256sum", "--", *names], cwd=folder, check=True,
                             capture_output=True).stdout
    with open(os.path.join(folder, b"Disk_01.sha256"), "wb") as f:
        f.write(listing)


def mavrel(*args):
    return subprocess.run([MAVREL, *args], capture_output=True, timeout=120)


class Discs(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        cls.root = os.fsencode(cls.tmp.name)
        cls.folder = os.path.join(cls.root, b"disc")
        make_disc(cls.folder, FILES)
        cls.rock_ridge = os.path.join(cls.root, b"rr.iso")
        subprocess.run(["xorrisofs", "-quiet", "-J", "-o", cls.rock_ridge, cls.folder],
                       check=True, capture_output=True)
        cls.bridge = os.path.join(cls.root, b"bridge.iso")
        entries = [os.path.join(cls.folder, name) for name in sorted(os.listdir(cls.folder))]
        subprocess.run([DISCIMAGE, "--fs", "iso,joliet,udf", "--out", cls.bridge, *entries],
                       check=True, capture_output=True)

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def copy(self, path, name):
        target = os.path.join(self.root, name)
        if os.path.isdir(path):
            shutil.copytree(path, target)
        else:
            shutil.copyfile(path, target)
        self.addCleanup(lambda: shutil.rmtree(target) if os.path.isdir(target)
                        else os.unlink(target))
        return target

    def test_the_list_is_what_sha256sum_checks(self):
        check = subprocess.run(["sha256sum", "-c", "--quiet", "Disk_01.sha256"],
                               cwd=self.folder, capture_output=True)
        self.assertEqual(check.returncode, 0, check.stdout + check.stderr)

    def test_every_kind_of_disc_matches(self):
        for disc in (self.folder, self.rock_ridge, self.bridge):
            with self.subTest(disc=disc):
                result = mavrel("--verify", disc)
                self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
                self.assertEqual(result.stdout, b"Disk_01.sha256: all 4 files match\n")
                self.assertIn(b"Verifying", result.stderr)

    def test_udf_image_from_genisoimage(self):
        # genisoimage's UDF cannot carry a backslash or a line feed: plain names here.
        folder = os.path.join(self.root, b"plain")
        make_disc(folder, {b"A/one.txt": b"1" * 5000, b"two.txt": b"2"})
        self.addCleanup(shutil.rmtree, folder)
        image = os.path.join(self.root, b"plain.iso")
        subprocess.run(["genisoimage", "-quiet", "-udf", "-o", image, folder], check=True,
                       capture_output=True)
        self.addCleanup(os.unlink, image)
        result = mavrel("--verify", image)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)

    def test_a_flipped_byte_names_its_file(self):
        marker = FILES[b"sub/back\\slash"][:30]  # found in no other file
        for name, image in ((b"rr-flipped.iso", self.rock_ridge),
                            (b"bridge-flipped.iso", self.bridge)):
            with self.subTest(image=image):
                copy = self.copy(image, name)
                with open(copy, "r+b") as f:
                    data = f.read()
                    at = data.index(marker)
                    f.seek(at + 5)
                    f.write(bytes([data[at + 5] ^ 0x01]))
                result = mavrel("--verify", copy)
                self.assertEqual(result.returncode, 1, result.stderr)
                self.assertEqual(result.stdout,
                                 b"changed: sub/back\\slash\n"
                                 b"Disk_01.sha256: 3 of 4 files match; 1 changed\n")

    def test_several_bad_files_are_named_in_the_lists_order(self):
        """Files are read and hashed on several threads (one reader for a UDF image): what is
        wrong is still told in the list's order."""
        folder = os.path.join(self.root, b"many")
        self.addCleanup(shutil.rmtree, folder)
        files = {b"f%02d" % i: bytes([i]) * (i * 70001) for i in range(24)}
        files[b"f23"] = bytes(range(256)) * 40000  # over several read blocks
        make_disc(folder, files)
        with open(os.path.join(folder, b"Disk_01.sha256"), "rb") as f:
            listing = f.read().splitlines()
        expected = []
        tampered = []
        for line in listing:
            name = line[66:]
            if name in (b"f03", b"f04", b"f17", b"f23"):
                line = b"0" * 64 + line[64:]
                expected.append(b"changed: " + name)
            tampered.append(line)
            if name in (b"f04", b"f10"):
                tampered.append(b"1" * 64 + b"  " + name + b"-gone")
                expected.append(b"missing: " + name + b"-gone")
        with open(os.path.join(folder, b"Disk_01.sha256"), "wb") as f:
            f.write(b"".join(line + b"\n" for line in tampered))
        rock_ridge = os.path.join(self.root, b"many-rr.iso")
        bridge = os.path.join(self.root, b"many-bridge.iso")
        subprocess.run(["xorrisofs", "-quiet", "-o", rock_ridge, folder], check=True,
                       capture_output=True)
        entries = [os.path.join(folder, name) for name in sorted(os.listdir(folder))]
        subprocess.run([DISCIMAGE, "--fs", "iso,udf", "--out", bridge, *entries], check=True,
                       capture_output=True)
        for image in (rock_ridge, bridge):
            self.addCleanup(os.unlink, image)
        summary = b"Disk_01.sha256: 21 of 27 files match; 4 changed, 2 missing\n"
        for disc in (folder, rock_ridge, bridge):
            with self.subTest(disc=disc):
                result = mavrel("--verify", disc)
                self.assertEqual(result.returncode, 1, result.stderr)
                self.assertEqual(result.stdout, b"".join(line + b"\n" for line in expected)
                                 + summary)

    def test_a_deleted_file_is_named_missing(self):
        copy = self.copy(self.folder, b"deleted")
        os.unlink(os.path.join(copy, b"line\nfeed \xff\xfe.bin"))
        result = mavrel("--verify", copy)
        self.assertEqual(result.returncode, 1, result.stderr)
        # The line feed is shown escaped, so the report keeps one line per file.
        self.assertEqual(result.stdout,
                         b"missing: line\\x0afeed \xff\xfe.bin\n"
                         b"Disk_01.sha256: 3 of 4 files match; 1 missing\n")

    def test_a_folder_disc_opens_only_what_its_list_names(self):
        """A folder the list never names may be unreadable (or /proc): it is never walked. A
        listed name that is a link out of the disc says so."""
        copy = self.copy(self.folder, b"private")
        os.makedirs(os.path.join(copy, b"private", b"deeper"))
        os.chmod(os.path.join(copy, b"private"), 0)
        self.addCleanup(os.chmod, os.path.join(copy, b"private"), 0o755)
        nobody = None
        if os.geteuid() == 0:
            nobody = lambda: (os.setgid(65534), os.setuid(65534))
            for folder in (self.root, copy):
                os.chmod(folder, 0o755)
        result = subprocess.run([MAVREL, "--verify", copy], capture_output=True, timeout=120,
                                preexec_fn=nobody)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        self.assertEqual(result.stdout, b"Disk_01.sha256: all 4 files match\n")

        os.symlink(os.path.join(self.root, b"outside"), os.path.join(copy, b"shadow"))
        with open(os.path.join(self.root, b"outside"), "wb") as f:
            f.write(b"secret")
        self.addCleanup(os.unlink, os.path.join(self.root, b"outside"))
        with open(os.path.join(copy, b"Disk_01.sha256"), "ab") as f:
            f.write(b"%s  shadow\n" % (b"0" * 64))
        result = mavrel("--verify", copy)
        self.assertEqual(result.returncode, 1, result.stdout + result.stderr)
        self.assertIn(b"unreadable: shadow (a link leading out of the disc)\n", result.stdout)

    def test_no_list_or_no_disc_exits_2(self):
        none = self.copy(self.folder, b"nolist")
        os.unlink(os.path.join(none, b"Disk_01.sha256"))
        two = self.copy(self.folder, b"twolists")
        shutil.copyfile(os.path.join(two, b"Disk_01.sha256"), os.path.join(two, b"Disk_02.sha256"))
        cases = [
            ([none], b"no checksum list"),
            ([b"/"], b"no checksum list"),  # its root alone is read: no walk through /proc
            ([two], b"more than one checksum list"),
            ([os.path.join(self.root, b"absent")], b"No such file or directory"),
            ([os.path.join(self.folder, b"two words.txt")], b"no UDF or ISO 9660"),
            ([], b"--verify takes one PATH"),
            ([self.folder, self.folder], b"--verify takes one PATH"),
        ]
        for args, why in cases:
            with self.subTest(args=args):
                result = mavrel("--verify", *args)
                self.assertEqual(result.returncode, 2, result.stdout + result.stderr)
                self.assertIn(why, result.stderr)
                self.assertEqual(result.stdout, b"")

    def test_find_names_the_disk_from_any_copy_of_the_index(self):
        index = os.path.join(self.folder, b"Set_Index.txt")
        for where in (index, self.folder, self.rock_ridge, self.bridge):
            with self.subTest(where=where):
                result = mavrel("--find", "REPORT", where)
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertEqual(result.stdout, b"Disk_02\tdocs/Annual Report.pdf\t777\n")

    def test_find_patterns(self):
        cases = [
            ("beach", [b"Disk_00\tPhotos/2019/Beach.JPG\t4096"]),
            ("*.JPG", [b"Disk_00\tPhotos/2019/Beach.JPG\t4096"]),
            ("photos/20?9", [b"Disk_00\tPhotos/2019/Beach.JPG\t4096"]),
            ("k\\s", [b"Disk_01\tsub/back\\slash\t3000"]),
            ("feed*.BIN", [b"Disk_01\tline\\x0afeed \xff\xfe.bin\t10240"]),
            ("two?words", [b"Disk_01\ttwo words.txt\t11"]),
            ("*", None),  # every file
            ("nowhere", []),
        ]
        for text, want in cases:
            with self.subTest(text=text):
                result = mavrel("--find", text, self.bridge)
                lines = result.stdout.splitlines()
                self.assertEqual(result.returncode, 0 if lines else 1, result.stderr)
                if want is None:
                    self.assertEqual(len(lines), 5)
                else:
                    self.assertEqual(lines, want)

    def test_find_reads_each_set_once(self):
        result = mavrel("--find", "two", self.folder, self.bridge,
                        os.path.join(self.folder, b"Set_Index.txt"))
        self.assertEqual(result.stdout, b"Disk_01\ttwo words.txt\t11\n")

    def test_find_refuses_bad_arguments(self):
        other = os.path.join(self.root, b"other-index.txt")
        with open(other, "wb") as f:
            f.write(b"Mavrel set index 3\n\n0\t1\tx\n")
        self.addCleanup(os.unlink, other)
        cases = [
            ([], b"--find takes TEXT and at least one PATH"),
            (["x"], b"--find takes TEXT and at least one PATH"),
            (["", self.folder], b"needs a TEXT"),
            (["x", other], b"version 3"),
            (["x", os.path.join(self.root, b"absent")], b"No such file or directory"),
            (["x", self.folder, os.path.join(self.folder, b"sub")], b"holds no Set_Index.txt"),
        ]
        for args, why in cases:
            with self.subTest(args=args):
                result = mavrel("--find", *args)
                self.assertEqual(result.returncode, 2, result.stderr)
                self.assertIn(why, result.stderr)
                self.assertEqual(result.stdout, b"")


if __name__ == "__main__":
    unittest.main()
