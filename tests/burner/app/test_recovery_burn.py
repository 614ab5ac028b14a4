#!/usr/bin/env python3
"""Images with recovery data from the built-in burner (korvex --batch on an image recorder) and
from discimage: the recovery file is the disc's last file, its sectors are what filling the
finished image in place writes, the readers read the image and the checksum list passes.
Usage: test_recovery_burn.py KORVEX DISCIMAGE MAVREL RECOVERY_TOOL"""
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

RECOVERY_TOOL = sys.argv.pop(4)
MAVREL = sys.argv.pop(3)
DISCIMAGE = sys.argv.pop(2)
KORVEX = sys.argv.pop(1)
SECTOR = 2048
NEEDED = ("7z", "isoinfo", "udfinfo", "xorriso", "sha256sum")


def run(*args, cwd=None, env=None):
    return subprocess.run(list(args), cwd=cwd, env=env, capture_output=True, timeout=300)


def recovery_run(image, percent, tail):
    """First sector and length of the recovery run that ends `tail` sectors before the end."""
    total = os.path.getsize(image) // SECTOR

    def sectors(protected):
        return int(run(RECOVERY_TOOL, "sectors", str(protected), str(percent)).stdout)

    # sectors(total - own) - own falls as own grows: the length is where it reaches 0.
    low, high = 0, total
    while low < high:
        own = (low + high) // 2
        if sectors(total - own) > own:
            low = own + 1
        else:
            high = own
    assert sectors(total - low) == low, "no recovery length fits " + image
    return total - tail - low, low


@unittest.skipUnless(all(shutil.which(tool) for tool in NEEDED), "needs " + ", ".join(NEEDED))
class RecoveryBurn(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.root = self.tmp.name
        self.env = dict(os.environ)
        self.env["KORVEX_LOCK_DIR"] = os.path.join(self.root, "locks")
        self.env["HOME"] = self.root
        for name in ("DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"):
            self.env.pop(name, None)
        self.src = os.path.join(self.root, "src")
        rng = __import__("random").Random(7)
        self.files = {"a.bin": rng.randbytes(1500000), "Sub dir/b.txt": b"b" * 70001,
                      "c.bin": rng.randbytes(333)}
        for disc, data in self.files.items():
            os.makedirs(os.path.dirname(os.path.join(self.src, disc)), exist_ok=True)
            with open(os.path.join(self.src, disc), "wb") as f:
                f.write(data)

    def tearDown(self):
        self.tmp.cleanup()

    def burn(self, fs_args, *more):
        out = os.path.join(self.root, "out")
        os.makedirs(out, exist_ok=True)
        listed = os.path.join(out, "list.burn")
        with open(listed, "w") as f:
            for disc in self.files:
                f.write(disc + ">" + os.path.join(self.src, disc) + "\n")
            f.write("Disk_00.sha256>\n")
        result = run(KORVEX, "--batch", *fs_args, "--file", listed, "--label", "Disk_00",
                     "--recorder", "image:DVD+R", "--no-verify", "--volume-time", "1797327078",
                     *more, env=self.env)
        self.assertEqual(result.returncode, 0, result.stderr)
        return result.stdout.decode().strip()

    def check_image(self, image, percent, udf, iso):
        tail = 1 if udf else 0
        first, own = recovery_run(image, percent, tail)
        # The last file, at the run the code expects: the disc's extent is read back.
        listing = run("7z", "l", "-slt", image).stdout.decode()
        self.assertIn("Path = Disk_00.recovery\n", listing)
        self.assertIn("Size = %d\n" % (own * SECTOR), listing)
        if iso:
            lba = run("xorriso", "-indev", image, "-find", "/", "-type", "f", "-exec",
                      "report_lba", "--").stdout.decode()
            starts = {line.rsplit("'", 2)[1]: int(line.split(",")[1])
                      for line in lba.splitlines() if line.startswith("File data lba:")}
            self.assertEqual(starts["/Disk_00.recovery"], first)
            self.assertEqual(max(starts.values()), first)
            self.assertEqual(run("isoinfo", "-d", "-i", image).returncode, 0)
        if udf:
            self.assertEqual(run("udfinfo", image).returncode, 0)
        # Its bytes are what the code computes over the finished image.
        refilled = os.path.join(self.root, "refilled.iso")
        shutil.copyfile(image, refilled)
        with open(refilled, "r+b") as f:
            f.seek(first * SECTOR)
            f.write(bytes(own * SECTOR))
        filled = run(RECOVERY_TOOL, "fill", refilled, str(first), str(percent))
        self.assertEqual(filled.returncode, 0, filled.stderr)
        with open(image, "rb") as a, open(refilled, "rb") as b:
            self.assertTrue(a.read() == b.read(), "the recovery file differs")
        repaired = os.path.join(self.root, "repaired.iso")
        if os.path.exists(repaired):
            os.remove(repaired)
        result = run(MAVREL, "--repair", image, "--out", repaired)
        self.assertEqual(result.returncode, 0, result.stderr + result.stdout)
        self.assertIn(b"0 damaged sectors", result.stdout + result.stderr)
        # Every file reads back, and the checksum list (which leaves the recovery file out)
        # passes.
        unpacked = os.path.join(self.root, "unpacked")
        shutil.rmtree(unpacked, ignore_errors=True)
        self.assertEqual(run("7z", "x", "-o" + unpacked, image).returncode, 0)
        checked = run("sha256sum", "-c", "--strict", "Disk_00.sha256", cwd=unpacked)
        self.assertEqual(checked.returncode, 0, checked.stdout + checked.stderr)
        self.assertEqual(len(checked.stdout.splitlines()), len(self.files))

    def test_burner_adds_recovery_last(self):
        for fs_args, udf, iso in ((["--udf"], True, False),
                                  (["--iso", "--juliet", "--udf"], True, True),
                                  (["--juliet"], False, True)):
            for percent in (10, 1, 50):
                with self.subTest(fs=fs_args, percent=percent):
                    image = self.burn(fs_args, "--recovery", str(percent))
                    self.check_image(image, percent, udf, iso)
                    os.remove(image)

    def test_off_adds_nothing(self):
        image = self.burn(["--udf"], "--recovery", "10", "--no-recovery")
        self.assertNotIn(b"recovery", run("7z", "l", image).stdout)

    def test_discimage_adds_recovery_last(self):
        image = os.path.join(self.root, "d.iso")
        result = run(DISCIMAGE, "--fs", "iso,joliet,udf", "--label", "Disk_00", "--recovery", "10",
                     "--out", image, os.path.join(self.src, "a.bin"))
        self.assertEqual(result.returncode, 0, result.stderr)
        first, own = recovery_run(image, 10, 1)
        self.assertIn("Size = %d\n" % (own * SECTOR), run("7z", "l", "-slt", image).stdout.decode())
        repaired = os.path.join(self.root, "repaired.iso")
        self.assertEqual(run(MAVREL, "--repair", image, "--out", repaired).returncode, 0)
        for bad in ("0", "51", "x"):
            with self.subTest(bad=bad):
                result = run(DISCIMAGE, "--recovery", bad, "--out", image, self.src)
                self.assertEqual(result.returncode, 2, result.stderr)


if __name__ == "__main__":
    unittest.main()
