#!/usr/bin/env python3
"""A disc set extended by a second one that leaves out what the first holds, written by the ISO
back end and by the built-in burner, and read back from the images with mavrel's own readers.
Usage: test_archive_sets.py MAVREL KORVEX"""
import os
import random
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


if __name__ == "__main__":
    unittest.main()
