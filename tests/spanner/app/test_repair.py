#!/usr/bin/env python3
"""mavrel --repair and the recovery line of --verify on real ISO images (xorrisofs) whose
recovery file is filled in place, damaged by a table of patterns."""
import hashlib
import os
import random
import shutil
import subprocess
import sys
import tempfile
import unittest

MAVREL = sys.argv.pop(1) if len(sys.argv) > 1 else "mavrel"
TOOL = sys.argv.pop(1) if len(sys.argv) > 1 else "recovery_tool"
SECTOR = 2048
PERCENT = 10
NEEDED = ("xorrisofs", "xorriso", "isoinfo", "7z", "sha256sum")


def run(*args, cwd=None):
    return subprocess.run(list(args), cwd=cwd, capture_output=True, timeout=300)


def recovery_lba(image):
    out = run("xorriso", "-indev", image, "-find", "/Disk_00.recovery", "-exec", "report_lba",
              "--").stdout.decode()
    for line in out.splitlines():
        if line.startswith("File data lba:") and "Disk_00.recovery" in line:
            return int(line.split(",")[1])
    raise AssertionError("no recovery file in " + image)


def make_image(root):
    """An ISO + Joliet + Rock Ridge image with Disk_00.recovery last, its sectors filled."""
    src = os.path.join(root, "src")
    os.makedirs(os.path.join(src, "sub"))
    rng = random.Random(4)
    names = []
    for i in range(1, 7):
        name = "f%d.bin" % i if i < 6 else "sub/g.bin"
        with open(os.path.join(src, name), "wb") as f:
            f.write(rng.randbytes(i * 400000 + 123))
        names.append(name)
    with open(os.path.join(src, "Disk_00.sha256"), "wb") as f:
        f.write(run("sha256sum", *names, cwd=src).stdout)
    image = os.path.join(root, "disc.iso")
    sectors = 16
    for _ in range(8):
        with open(os.path.join(src, "Disk_00.recovery"), "wb") as f:
            f.truncate(sectors * SECTOR)
        if os.path.exists(image):
            os.remove(image)
        made = run("xorrisofs", "-quiet", "-o", image, "-J", "-R", "--sort-weight", "-1",
                   "/Disk_00.recovery", src)
        assert made.returncode == 0, made.stderr
        total = os.path.getsize(image) // SECTOR
        wanted = int(run(TOOL, "sectors", str(total - sectors), str(PERCENT)).stdout)
        if wanted == sectors:
            break
        sectors = wanted
    start = recovery_lba(image)
    filled = run(TOOL, "fill", image, str(start), str(PERCENT))
    assert filled.returncode == 0, filled.stderr
    return image, start, sectors


def zero(data, first, count):
    data[first * SECTOR:(first + count) * SECTOR] = bytes(count * SECTOR)


class Repair(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        missing = [p for p in NEEDED if shutil.which(p) is None]
        if missing:
            raise unittest.SkipTest("needs " + ", ".join(missing))
        cls.tmp = tempfile.TemporaryDirectory()
        cls.image, cls.start, cls.recovery = make_image(cls.tmp.name)
        with open(cls.image, "rb") as f:
            cls.original = f.read()
        cls.total = len(cls.original) // SECTOR

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def setUp(self):
        self.work = tempfile.TemporaryDirectory(dir=self.tmp.name)

    def tearDown(self):
        self.work.cleanup()

    def damaged(self, damage):
        data = bytearray(self.original)
        damage(data, random.Random(len(self.id())))
        path = os.path.join(self.work.name, "damaged.iso")
        with open(path, "wb") as f:
            f.write(data)
        return path

    def check_reads(self, image):
        self.assertEqual(run("isoinfo", "-i", image, "-l").returncode, 0)
        out = image + ".files"
        extracted = run("7z", "x", "-y", "-o" + out, image)
        self.assertEqual(extracted.returncode, 0, extracted.stdout + extracted.stderr)
        checked = run("sha256sum", "-c", "Disk_00.sha256", cwd=out)
        self.assertEqual(checked.returncode, 0, checked.stdout + checked.stderr)

    def test_damage_within_the_share_is_repaired_byte_for_byte(self):
        total, start, recovery = self.total, self.start, self.recovery

        def spread_zeros(data, rng):
            for _ in range(total * 3 // 100):
                zero(data, rng.randrange(total), 1)

        def spread_noise(data, rng):
            for _ in range(total * 3 // 100):
                data[rng.randrange(total) * SECTOR + rng.randrange(SECTOR)] ^= rng.randrange(1, 256)

        def burst(data, rng):
            length = total * 7 // 100
            zero(data, rng.randrange(total - length), length)

        def file_system(data, rng):
            zero(data, 0, 64)  # system area, volume descriptors, path tables, directories

        def own_sectors(data, rng):
            # The first header and table copy with parity behind them, and parity further on.
            zero(data, start, 40)
            zero(data, start + recovery // 2, 30)

        def cut_short(data, rng):
            del data[(total - total * 4 // 100) * SECTOR:]

        cases = [spread_zeros, spread_noise, burst, file_system, own_sectors, cut_short]
        for damage in cases:
            with self.subTest(damage.__name__):
                source = self.damaged(damage)
                verified = run(MAVREL, "--verify", source)
                self.assertIn(b"damaged sectors; repairable with mavrel --repair", verified.stdout)
                self.assertNotEqual(verified.returncode, 0)
                out = os.path.join(self.work.name, damage.__name__ + ".iso")
                repaired = run(MAVREL, "--repair", source, "--out", out)
                self.assertEqual(repaired.returncode, 0, repaired.stderr)
                self.assertRegex(repaired.stdout.decode(),
                                 r"^[1-9]\d* damaged sectors, [1-9]\d* rebuilt; the image is whole")
                with open(out, "rb") as f:
                    self.assertTrue(f.read() == self.original)
                self.check_reads(out)
                verified = run(MAVREL, "--verify", out)
                self.assertEqual(verified.returncode, 0, verified.stdout + verified.stderr)
                self.assertIn(b"0 damaged sectors; the recovery data finds the image whole",
                              verified.stdout)

    def test_past_the_share_is_not_repairable_and_writes_nothing(self):
        source = self.damaged(lambda data, rng: zero(data, 100, self.total * 13 // 100))
        out = os.path.join(self.work.name, "out.iso")
        repaired = run(MAVREL, "--repair", source, "--out", out)
        self.assertEqual(repaired.returncode, 1, repaired.stderr)
        self.assertIn(b"could not be rebuilt; not repairable", repaired.stdout)
        self.assertEqual(sorted(os.listdir(self.work.name)), ["damaged.iso"])
        verified = run(MAVREL, "--verify", source)
        self.assertIn(b"damaged sectors; not repairable", verified.stdout)

    def test_arguments(self):
        taken = os.path.join(self.work.name, "taken.iso")
        with open(taken, "wb") as f:
            f.write(b"mine")
        for args in ([], [self.image], ["--out", taken], [self.image, "--out"],
                     [self.image, self.image, "--out", "x.iso"], [self.image, "--out", taken]):
            with self.subTest(args=args):
                result = run(MAVREL, "--repair", *args)
                self.assertEqual(result.returncode, 2, result.stderr)
                self.assertIn(b"usage: mavrel --repair SOURCE --out IMAGE", result.stderr)
        with open(taken, "rb") as f:
            self.assertEqual(f.read(), b"mine")
        plain = os.path.join(self.work.name, "plain.iso")
        with open(plain, "wb") as f:
            f.write(bytes(200 * SECTOR))
        result = run(MAVREL, "--repair", plain, "--out", os.path.join(self.work.name, "o.iso"))
        self.assertEqual(result.returncode, 1)
        self.assertIn(b"No recovery data found", result.stderr)


if __name__ == "__main__":
    unittest.main()
