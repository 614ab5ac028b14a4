#!/usr/bin/env python3
"""mavrel --batch --backend internal with the real korvex beside it: one image per disk whose
union, without the notes, is the dropped tree. Usage: test_internal_burn.py MAVREL KORVEX"""
import filecmp
import json
import os
import random
import shutil
import subprocess
import sys
import tempfile
import unittest

MAVREL, KORVEX = (sys.argv.pop(1) for _ in range(2)) if len(sys.argv) > 2 else (
    "mavrel", "korvex")
NOBODY = 65534


def make(path, data=b""):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


def disc_name(name, joliet=False):
    """A disc name is Unicode: bytes that are not UTF-8 read back as their Latin-1 letters, and
    Joliet has no room for control characters and * / : ; ? \\ (they become _)."""
    if joliet:
        for c in b"*:;?\\" + bytes(range(1, 32)):
            name = name.replace(bytes([c]), b"_")
    out = b""
    rest = name
    while rest:
        try:
            out += rest.decode("utf-8").encode("utf-8")
            break
        except UnicodeDecodeError as error:
            out += rest[:error.start] + rest[error.start:error.start + 1].decode(
                "latin-1").encode("utf-8")
            rest = rest[error.start + 1:]
    return out


class InternalBurn(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.root = self.tmp.name
        os.chmod(self.root, 0o755)
        # mavrel finds korvex beside itself.
        self.program = os.path.join(self.root, "program")
        os.makedirs(self.program)
        shutil.copy2(MAVREL, os.path.join(self.program, "mavrel"))
        shutil.copy2(KORVEX, os.path.join(self.program, "korvex"))
        self.out = os.path.join(self.root, "out")
        os.makedirs(self.out)
        os.chmod(self.out, 0o777)

    def tearDown(self):
        self.tmp.cleanup()

    def run_mavrel(self, *args, as_nobody=False):
        env = dict(os.environ)
        env["MAVREL_INI"] = os.path.join(self.root, "none.ini")
        env["KORVEX_LOCK_DIR"] = os.path.join(self.root, "locks")
        if as_nobody:
            os.makedirs(env["KORVEX_LOCK_DIR"], exist_ok=True)
            os.chown(env["KORVEX_LOCK_DIR"], NOBODY, NOBODY)
        env["HOME"] = self.root
        env["PATH"] = "/usr/bin:/bin"
        for name in ("DISPLAY", "WAYLAND_DISPLAY"):
            env.pop(name, None)

        def drop():
            os.setgid(NOBODY)
            os.setuid(NOBODY)
        return subprocess.run([os.path.join(self.program, "mavrel"), "--batch", "--no-checksums", *args],
                              cwd=self.root, env=env, capture_output=True, timeout=1200,
                              preexec_fn=drop if as_nobody else None)

    def tree(self, files, long_names=True):
        rng = random.Random(11)
        tree = os.path.join(self.root, "Tree")
        odd = ["with blank", "quote\"s", "it's", "-leading", "a=b\\c", "Gr\u00fc\u00dfe",
               "$(touch pwned)", "tab\there"] + (["L" * 200] if long_names else [])
        for i in range(files):
            folder = os.path.join(tree, "d%02d" % (i % 17), "e%d" % (i % 3))
            name = odd[i] if i < len(odd) else "f%04d.bin" % i
            make(os.path.join(folder, name), rng.randbytes(rng.randrange(1, 4000)))
        make(os.path.join(tree, "zero bytes"))
        os.makedirs(os.path.join(tree, "empty", "folder"))
        make(os.path.join(os.fsencode(tree), b"not utf-8 \xff"), b"bytes")
        return tree

    def union(self, reader):
        union = os.path.join(self.root, "union-" + reader)
        images = sorted(n for n in os.listdir(self.out) if n.endswith(".iso"))
        for image in images:
            path = os.path.join(self.out, image)
            if reader == "7z":
                command = ["7z", "x", "-y", "-tudf", path, "-o" + union]
            else:
                command = ["xorriso", "-osirrox", "on", "-indev", path, "-extract", "/", union]
            subprocess.run(command, check=True, capture_output=True)
            os.chmod(union, 0o755)
            note = os.path.join(union, image[:-4] + ".txt")
            with open(note, "rb") as f:
                self.assertIn(b"\r\n", f.read())
            os.remove(note)
        for folder, dirs, _ in os.walk(union):
            for d in dirs:
                os.chmod(os.path.join(folder, d), 0o755)
        return images, union

    def assert_same_tree(self, tree, copy, joliet=False, rock_ridge=False):
        """`rock_ridge`: the names are the source's bytes."""
        left = os.fsencode(tree)
        right = os.fsencode(copy)
        names = sorted(os.listdir(left))

        def on_disc(name):
            return name if rock_ridge else disc_name(name, joliet)
        self.assertEqual(sorted(on_disc(n) for n in names), sorted(os.listdir(right)), tree)
        for name in names:
            source = os.path.join(left, name)
            burned = os.path.join(right, on_disc(name))
            if os.path.isdir(source):
                self.assert_same_tree(source, burned, joliet, rock_ridge)
            else:
                self.assertTrue(filecmp.cmp(source, burned, shallow=False), source)

    def test_one_udf_image_per_disk_holds_the_tree(self):
        tree = self.tree(3000)
        result = self.run_mavrel("--pack", "flat", "--disk-size", "700", "--write", "all",
                                 "--backend", "internal", "--format", "udf", "--out", self.out,
                                 tree)
        self.assertEqual(result.returncode, 0, result.stderr)
        images, union = self.union("7z")
        self.assertEqual(images, ["Disk_00.iso"])
        self.assertEqual(sorted(os.listdir(self.out)), ["Disk_00.iso", "Disk_00.txt"])
        self.assert_same_tree(tree, os.path.join(union, "Tree"))
        self.assertFalse(os.path.exists(os.path.join(self.root, "pwned")))

    def test_several_joliet_images_hold_the_tree(self):
        # Korvex adds Rock Ridge to the ISO 9660 tree, which keeps every name whole; xorriso
        # reads it before Joliet.
        tree = self.tree(1500)
        result = self.run_mavrel("--pack", "flat", "--disk-size", "2", "--write", "all",
                                 "--backend", "internal", "--format", "joliet", "--out",
                                 self.out, tree)
        self.assertEqual(result.returncode, 0, result.stderr)
        images, union = self.union("xorriso")
        self.assertGreater(len(images), 1)
        self.assertEqual(images, ["Disk_%02d.iso" % i for i in range(len(images))])
        self.assert_same_tree(tree, os.path.join(union, "Tree"), rock_ridge=True)

    def test_recovery_data_fits_every_disk(self):
        # The fewest-disks command counts the recovery file exactly: each image, with it,
        # stays within the Disk Size, carries Disk_NN.recovery that repair finds whole, and
        # its checksum list passes.
        tree = self.tree(400, long_names=False)
        rng = random.Random(5)
        for i in range(12):
            make(os.path.join(tree, "big", "b%02d" % i), rng.randbytes(250000 + i * 9001))
        for fmt in ("udf", "joliet"):
            with self.subTest(fmt=fmt):
                shutil.rmtree(self.out)
                os.makedirs(self.out)
                result = self.run_mavrel("--pack", "fewest", "--time-limit", "120", "--disk-size",
                                         "2", "--write", "all", "--backend", "internal",
                                         "--format", fmt, "--checksums", "--recovery", "15",
                                         "--out", self.out, tree)
                self.assertEqual(result.returncode, 0, result.stderr)
                images = sorted(n for n in os.listdir(self.out) if n.endswith(".iso"))
                self.assertGreater(len(images), 1)
                for image in images:
                    path = os.path.join(self.out, image)
                    self.assertLessEqual(os.path.getsize(path), 2 * 1048576, image)
                    listing = subprocess.run(["7z", "l", path], capture_output=True).stdout
                    self.assertIn(image[:-4].encode() + b".recovery", listing)
                    repaired = os.path.join(self.root, "repaired.iso")
                    if os.path.exists(repaired):
                        os.remove(repaired)
                    repair = subprocess.run([os.path.join(self.program, "mavrel"), "--repair",
                                             path, "--out", repaired], capture_output=True)
                    self.assertEqual(repair.returncode, 0, repair.stderr)
                    unpacked = os.path.join(self.root, "unpacked")
                    shutil.rmtree(unpacked, ignore_errors=True)
                    # xorriso reads Rock Ridge, which keeps the names the list holds.
                    subprocess.run(["7z", "x", "-y", path, "-o" + unpacked] if fmt == "udf"
                                   else ["xorriso", "-osirrox", "on", "-indev", path,
                                         "-extract", "/", unpacked],
                                   check=True, capture_output=True)
                    checked = subprocess.run(["sha256sum", "-c", "--quiet",
                                              image[:-4] + ".sha256"], cwd=unpacked,
                                             capture_output=True)
                    self.assertEqual(checked.returncode, 0, checked.stdout)

    def test_the_plan_alone_goes_to_standard_output(self):
        tree = self.tree(20)
        result = self.run_mavrel("--pack", "flat", "--disk-size", "700", "--write", "all",
                                 "--backend", "internal", "--format", "udf", "--out", self.out,
                                 "--json", "-", tree)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(len(json.loads(result.stdout)["disks"]), 1)
        # korvex's word on where the image went is kept, on standard error.
        self.assertIn(os.path.join(self.out, "Disk_00.iso").encode(), result.stderr)

    def test_an_unreadable_file_fails_the_run_and_is_named(self):
        tree = self.tree(30)
        locked = os.path.join(tree, "d00", "e0", "locked.bin")
        make(locked, b"secret")
        os.chmod(locked, 0)
        for folder, dirs, files in os.walk(tree):
            os.chmod(folder, 0o755)
        result = self.run_mavrel("--pack", "flat", "--disk-size", "700", "--write", "all",
                                 "--backend", "internal", "--format", "udf", "--out", self.out,
                                 tree, as_nobody=os.geteuid() == 0)
        self.assertEqual(result.returncode, 1, result.stderr)
        self.assertIn(locked.encode(), result.stderr)


if __name__ == "__main__":
    unittest.main()
