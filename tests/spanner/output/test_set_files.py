#!/usr/bin/env python3
"""Checksum lists and the set index on the disks every back end writes, checked with
sha256sum itself; disks made again from a saved plan.
Usage: test_set_files.py MAVREL KORVEX"""
import json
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
ALLOWANCE = 7168
NAMES = [b"plain.bin", b"with blank.bin", b"back\\slash.bin", b"bad\xff.bin", b"empty.bin"]


class SetFiles(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.root = os.fsencode(self.tmp.name)
        self.program = os.path.join(self.root, b"program")
        os.makedirs(self.program)
        for name, source in ((b"mavrel", MAVREL), (b"korvex", KORVEX)):
            shutil.copy2(source, os.path.join(self.program, name))
        data = os.path.join(os.path.dirname(os.fsencode(MAVREL)))
        for script in os.listdir(data):
            if script.endswith(b".sh") or script == b"stub.irp":
                shutil.copy2(os.path.join(data, script), self.program)
        self.src = os.path.join(self.root, b"src")
        rng = random.Random(3)
        # Nine files of about a megabyte: three disks of 4 MB, packed tight.
        for i in range(9):
            name = NAMES[i % 4] if i < 4 else b"f%d.bin" % i
            folder = os.path.join(self.src, b"d%d" % (i % 3))
            os.makedirs(folder, exist_ok=True)
            with open(os.path.join(folder, name), "wb") as f:
                f.write(rng.randbytes(MB + rng.randrange(100000)))
        open(os.path.join(self.src, b"d0", b"empty.bin"), "wb").close()
        # Small files after them fill every disk to within one of them.
        for i in range(40):
            make = os.path.join(self.src, b"d3", b"s%02d.bin" % i)
            os.makedirs(os.path.dirname(make), exist_ok=True)
            with open(make, "wb") as f:
                f.write(rng.randbytes(20000))
        self.files = sum(len(f) for _, _, f in os.walk(self.src))

    def tearDown(self):
        self.tmp.cleanup()

    def mavrel(self, *args):
        env = dict(os.environ, MAVREL_INI=os.path.join(self.root, b"none.ini"),
                   HOME=self.root, PATH="/usr/bin:/bin")
        return subprocess.run([os.path.join(self.program, b"mavrel"), b"--batch", *args],
                              cwd=self.root, env=env, capture_output=True, timeout=600)

    def write(self, backend, fmt, out, *extra):
        os.makedirs(out, exist_ok=True)
        result = self.mavrel(b"--disk-size", b"4", b"--backend", backend, b"--format", fmt,
                             b"--write", b"all", b"--out", out, b"--no-launch", *extra, self.src)
        self.assertEqual(result.returncode, 0, result.stderr)
        return result

    def extract(self, image, folder, udf):
        if udf:
            subprocess.run(["7z", "x", b"-o" + folder, image], check=True, capture_output=True)
            return
        # Rock Ridge keeps the names' bytes, which 7z's reading of Joliet would not.
        subprocess.run(["xorriso", "-osirrox", "on", "-indev", image, "-extract", "/", folder],
                       check=True, capture_output=True)
        subprocess.run(["chmod", "-R", "u+w", folder], check=True)

    def check_disc(self, folder, disk):
        result = subprocess.run(["sha256sum", "-c", "--strict", b"Disk_%02d.sha256" % disk],
                                cwd=folder, capture_output=True)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        listed = result.stdout.count(b": OK\n")
        files = sum(len(f) for _, _, f in os.walk(folder)) - 1
        self.assertEqual(listed, files, "every file but the list itself is listed")
        with open(os.path.join(folder, b"Set_Index.txt"), "rb") as f:
            return f.read()

    def check_index(self, indexes, discs):
        self.assertEqual(len(set(indexes)), 1, "the index is the same on every disk")
        head, _, body = indexes[0].partition(b"\n\n")
        self.assertRegex(head, rb"^Mavrel set index 2\nSet-Id: [0-9a-f]{32}\nPlanned: "
                               rb"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ\nDisks: %d\nDisk-Size: 4194304$" % len(discs))
        seen = {}
        for line in body.splitlines():
            if line.startswith(b"R\t"):
                continue
            disk, size, mtime, path = line.split(b"\t")
            path = path.replace(b"\\\\", b"\\")
            self.assertNotIn(path, seen)
            seen[path] = int(disk)
            info = os.stat(os.path.join(self.src, path[4:]))
            self.assertEqual(info.st_size, int(size))
            seconds, fraction = mtime.split(b".")
            self.assertEqual(int(seconds) * 10**9 + int(fraction), info.st_mtime_ns)
        for path, disk in seen.items():
            on_disc = os.path.join(discs[disk], path)
            self.assertTrue(os.path.exists(on_disc) or b"\xff" in path, path)
        self.assertEqual(len(seen), self.files)

    def check_room(self, folder, image, allowance):
        """The disk's files, the list and the index together fit the Disk Size as the packing
        counts it (the fixed allowance), or the image fits (measured): the room for the set
        files was kept."""
        if not allowance:
            # Measured packing counts the image itself, set files included.
            self.assertLessEqual(os.path.getsize(image), 4 * MB)
            return
        used = 0
        for top, _, files in os.walk(folder):
            for name in files:
                if name.endswith(b".txt") and top == folder and name != b"Set_Index.txt":
                    continue  # the note was never counted
                used += os.path.getsize(os.path.join(top, name)) + ALLOWANCE
        self.assertLessEqual(used, 4 * MB)

    def test_every_back_end_writes_lists_that_sha256sum_checks(self):
        # The mastering tool's own overhead outgrows the fixed allowance on disks this small,
        # so its disks are packed by measuring.
        for backend, fmt, pack in ((b"internal", b"udf", b"in-order"),
                                   (b"internal", b"udf", b"fewest"),
                                   (b"iso", b"joliet", b"fewest")):
            with self.subTest(backend=backend, pack=pack):
                out = os.path.join(self.root, b"out-" + backend + pack)
                self.write(backend, fmt, out, b"--pack", pack)
                discs, indexes = [], []
                disks = len([f for f in os.listdir(out) if f.endswith(b".iso")])
                self.assertGreaterEqual(disks, 3)
                for disk in range(disks):
                    folder = os.path.join(out, b"x%d" % disk)
                    self.extract(os.path.join(out, b"Disk_%02d.iso" % disk), folder,
                                 fmt == b"udf")
                    indexes.append(self.check_disc(folder, disk))
                    self.check_room(folder, os.path.join(out, b"Disk_%02d.iso" % disk),
                                    pack == b"in-order")
                    discs.append(folder)
                if backend == b"iso":  # the built-in burner lists names as UDF reads them
                    self.check_index(indexes, discs)

    def test_projects_list_the_set_files_and_line_breaks_survive(self):
        with open(os.path.join(self.src, b"d1", b"line\nfeed.bin"), "wb") as f:
            f.write(b"x" * 1000)
        out = os.path.join(self.root, b"out-irp")
        self.write(b"irp", b"udf", out)
        for disk in range(len([f for f in os.listdir(out) if f.endswith(b".irp")])):
            with open(os.path.join(out, b"Disk_%02d.irp" % disk), "rb") as f:
                project = f.read().decode("utf-16-le", "surrogatepass").encode(
                    "utf-8", "surrogateescape")
            # The disc as the project would burn it: each name at its place.
            folder = os.path.join(out, b"x%d" % disk)
            pairs = re.findall(rb"<InternalName>/(.*?)</InternalName>\n\t<FullPath>(.*?)"
                               rb"</FullPath>", project, re.S)
            self.assertIn(b"Disk_%02d.sha256" % disk, [p for p, _ in pairs])
            self.assertIn(b"Set_Index.txt", [p for p, _ in pairs])
            for disc_path, source in pairs:
                disc_path = disc_path.replace(b"&amp;", b"&")
                os.makedirs(os.path.dirname(os.path.join(folder, disc_path)), exist_ok=True)
                if os.path.isfile(source):
                    shutil.copy(source, os.path.join(folder, disc_path))
            self.check_disc(folder, disk)

    def test_a_disk_made_again_from_its_plan_is_the_same_image(self):
        first = os.path.join(self.root, b"first")
        again = os.path.join(self.root, b"again")
        plan = os.path.join(self.root, b"plan.json")
        self.write(b"internal", b"udf", first, b"--json", plan)
        os.makedirs(again)
        result = self.mavrel(b"--plan", plan, b"--write", b"1", b"--out", again)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(subprocess.run(["cmp", os.path.join(first, b"Disk_01.iso"),
                                         os.path.join(again, b"Disk_01.iso")]).returncode, 0)

        changed = os.path.join(self.src, b"d1", b"with blank.bin")
        with open(changed, "ab") as f:
            f.write(b"!")
        later = os.path.join(self.root, b"later")
        os.makedirs(later)
        result = self.mavrel(b"--plan", plan, b"--write", b"all", b"--out", later)
        self.assertEqual(result.returncode, 1)
        self.assertIn(changed, result.stderr)
        with open(plan, "rb") as f:
            disks = json.load(f)["disks"]
        [gone] = [d for d, disk in enumerate(disks)
                  if any(e["sourcePath"].encode("utf-8", "surrogateescape") == changed for e in disk["entries"])]
        self.assertEqual(sorted(f for f in os.listdir(later) if f.endswith(b".iso")),
                         [b"Disk_%02d.iso" % d for d in range(len(disks)) if d != gone])

    def test_a_plan_that_is_no_plan_is_refused(self):
        plan = os.path.join(self.root, b"plan.json")
        with open(plan, "w") as f:
            f.write('{"diskSize": 1048576, "disks": []}')
        result = self.mavrel(b"--plan", plan, b"--write", b"all")
        self.assertEqual(result.returncode, 2)
        self.assertIn(b"setId", result.stderr)


if __name__ == "__main__":
    unittest.main()
