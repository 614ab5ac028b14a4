#!/usr/bin/env python3
"""Runs the real mavrel --batch with the write flags and reads back the images, projects and
hand-offs it makes. Usage: test_write_batch.py MAVREL KORVEX_STANDIN DATA_FOLDER"""
import filecmp
import os
import random
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest
import xml.dom.minidom

MAVREL, STANDIN, DATA = (sys.argv.pop(1) for _ in range(3)) if len(sys.argv) > 3 else (
    "mavrel", "korvex", "data")
SCRIPTS = ["writeiso_joliet.sh", "writeiso_1999.sh", "burnISO.sh", "burnIRP.sh", "stub.irp"]


def make(path, data=b""):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


class WriteBatch(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.root = self.tmp.name
        # mavrel finds its scripts and korvex in its own folder: give it one of its own.
        self.program = os.path.join(self.root, "program")
        os.makedirs(self.program)
        shutil.copy2(MAVREL, os.path.join(self.program, "mavrel"))
        for name in SCRIPTS:
            shutil.copy2(os.path.join(DATA, name), self.program)
        self.out = os.path.join(self.root, "out")
        os.makedirs(self.out)
        self.record = os.path.join(self.root, "record")
        os.makedirs(self.record)

    def tearDown(self):
        self.tmp.cleanup()

    def run_mavrel(self, *args, env_extra=None):
        env = dict(os.environ)
        env["MAVREL_INI"] = os.path.join(self.root, "none.ini")
        env["KORVEX_STANDIN_RECORD"] = self.record
        # No real burner may be reached from here, whatever the machine has.
        env["PATH"] = "/usr/bin:/bin"
        env.update(env_extra or {})
        # The set files have tests of their own.
        return subprocess.run([os.path.join(self.program, "mavrel"), "--batch", "--no-checksums",
                               *args],
                              cwd=self.root, env=env, capture_output=True, timeout=600)

    def tree(self, files, not_utf8=True):
        """A source tree of `files` small files, with names that test the lists."""
        rng = random.Random(7)
        tree = os.path.join(self.root, "Tree")
        odd = ["$(touch pwned)", '"; rm -rf x; "', "a=b\\c.txt", "-leading", "with blank",
               "Gr\u00fc\u00dfe", "L" * 200]
        for i in range(files):
            folder = os.path.join(tree, "d%02d" % (i % 23), "e%d" % (i % 5))
            name = odd[i] if i < len(odd) else "f%04d.bin" % i
            make(os.path.join(folder, name), rng.randbytes(rng.randrange(0, 3000)))
        os.makedirs(os.path.join(tree, "empty", "folder"))
        make(os.path.join(tree, "1/2/3/4/5/6/7/8/9/10/deep.txt"), b"deep")
        if not_utf8:
            make(os.path.join(os.fsencode(tree), b"not utf-8 \xff\xfe"), b"bytes")
        return tree

    def assert_same_tree(self, left, right):
        compared = filecmp.dircmp(left, right)
        self.assertEqual((compared.left_only, compared.right_only, compared.diff_files,
                          compared.funny_files), ([], [], [], []), left)
        _, mismatch, errors = filecmp.cmpfiles(left, right, compared.common_files, shallow=False)
        self.assertEqual((mismatch, errors), ([], []))
        for sub in compared.common_dirs:
            self.assert_same_tree(os.path.join(left, sub), os.path.join(right, sub))

    def test_iso_images_hold_the_tree_byte_for_byte(self):
        tree = self.tree(2000)
        result = self.run_mavrel("--pack", "flat", "--disk-size", "5", "--write", "all",
                                 "--backend", "iso", "--format", "joliet", "--no-launch",
                                 "--out", self.out, tree)
        self.assertEqual(result.returncode, 0, result.stderr)
        images = sorted(n for n in os.listdir(self.out) if n.endswith(".iso"))
        self.assertGreater(len(images), 2)
        self.assertEqual(sorted(os.listdir(self.out)),
                         sorted(images + [n[:-4] + ".txt" for n in images]))
        union = os.path.join(self.root, "union")
        for image in images:
            subprocess.run(["xorriso", "-osirrox", "on", "-indev", os.path.join(self.out, image),
                            "-extract", "/", union], check=True, capture_output=True)
            note = os.path.join(union, image[:-4] + ".txt")
            with open(note, "rb") as f:
                self.assertIn(b"\r\n", f.read())
            os.chmod(union, 0o755)
            os.remove(note)
        for folder, dirs, _ in os.walk(union):
            for d in dirs:
                os.chmod(os.path.join(folder, d), 0o755)
        self.assert_same_tree(tree, os.path.join(union, "Tree"))
        for place in (self.root, self.program, self.out):
            self.assertFalse(os.path.exists(os.path.join(place, "pwned")))

    def test_iso_images_carry_recovery_data_last(self):
        # The mastering tool places a zero-filled recovery file last; it is filled in the
        # finished image, which then still fits the Disk Size and repairs as whole. The time
        # limit lets every disk be measured: past it the model's count stands in.
        tree = self.tree(300, not_utf8=False)
        for fmt in ("joliet", "iso1999"):
            with self.subTest(fmt=fmt):
                shutil.rmtree(self.out)
                os.makedirs(self.out)
                result = self.run_mavrel("--pack", "fewest", "--time-limit", "120", "--disk-size",
                                         "1", "--write", "all", "--backend", "iso", "--format",
                                         fmt, "--no-launch", "--checksums", "--recovery", "20",
                                         "--out", self.out, tree)
                self.assertEqual(result.returncode, 0, result.stderr)
                images = sorted(n for n in os.listdir(self.out) if n.endswith(".iso"))
                self.assertGreater(len(images), 1)
                for image in images:
                    path = os.path.join(self.out, image)
                    self.assertLessEqual(os.path.getsize(path), 1048576)
                    lba = subprocess.run(["xorriso", "-indev", path, "-find", "/", "-type", "f",
                                          "-exec", "report_lba", "--"],
                                         capture_output=True).stdout.decode()
                    starts = {line.rsplit("'", 2)[1]: int(line.split(",")[1])
                              for line in lba.splitlines() if line.startswith("File data lba:")}
                    recovery = "/" + image[:-4] + ".recovery"
                    self.assertEqual(max(starts.values()), starts[recovery])
                    repaired = os.path.join(self.root, "repaired.iso")
                    if os.path.exists(repaired):
                        os.remove(repaired)
                    repair = subprocess.run([MAVREL, "--repair", path, "--out", repaired],
                                            capture_output=True)
                    self.assertEqual(repair.returncode, 0, repair.stderr)
                    self.assertIn(b"0 damaged sectors", repair.stdout + repair.stderr)
                # Nothing of the work is left beside the images.
                self.assertEqual(sorted(n for n in os.listdir(self.out) if n.startswith(".")),
                                 [])

    def test_a_project_says_it_holds_no_recovery_data(self):
        tree = self.tree(20, not_utf8=False)
        result = self.run_mavrel("--write", "all", "--backend", "irp", "--format", "udf",
                                 "--no-launch", "--recovery", "10", "--out", self.out, tree)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertIn(b"a burning project holds no recovery data", result.stderr)

    def test_irp_projects_name_every_file(self):
        # A name that is not UTF-8 keeps its bytes as lone surrogates, which no XML parser takes.
        tree = self.tree(300, not_utf8=False)
        result = self.run_mavrel("--pack", "flat", "--disk-size", "1", "--write", "all",
                                 "--backend", "irp", "--format", "udf", "--no-launch",
                                 "--out", self.out, tree)
        self.assertEqual(result.returncode, 0, result.stderr)
        named = set()
        projects = [n for n in os.listdir(self.out) if n.endswith(".irp")]
        self.assertGreater(len(projects), 1)
        for project in projects:
            document = xml.dom.minidom.parse(os.path.join(self.out, project))
            self.assertEqual(document.getElementsByTagName("FileSystem")[0].firstChild.data, "3")
            for element in document.getElementsByTagName("FullPath"):
                named.add(element.firstChild.data)
        wanted = {os.path.join(folder, name) for folder, _, names in os.walk(tree)
                  for name in names}
        wanted.add(os.path.join(tree, "empty", "folder"))
        self.assertEqual(named - {os.path.join(self.out, p[:-4] + ".txt") for p in projects},
                         wanted)

    def test_internal_backend_hands_each_disk_to_korvex_in_batch(self):
        shutil.copy2(STANDIN, os.path.join(self.program, "korvex"))
        tree = self.tree(40)
        # 2 MB: an empty UDF image alone takes half a megabyte, and the image must fit.
        result = self.run_mavrel("--pack", "in-order", "--disk-size", "2", "--write", "all",
                                 "--backend", "internal", "--format", "udf", "--out", self.out,
                                 tree)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertIn(b"Done! 1 disk written.", result.stderr)
        with open(os.path.join(self.record, "args-Disk_00"), "rb") as f:
            args = f.read().split(b"\0")[:-1]
        listed = args[4].decode()
        result_file = args[args.index(b"--result") + 1]
        self.assertTrue(listed.startswith(self.out + "/fileListInternal-"), listed)
        self.assertEqual(args[:-1], [b"--batch", b"--udf", b"--media", b"--file",
                                     listed.encode(), b"--label", b"Disk_00", b"--t", b"--q",
                                     b"--result", result_file, b"--recorder", b"image:CD-R",
                                     b"--volume-time"])
        self.assertTrue(args[-1].isdigit(), args[-1])
        with open(os.path.join(self.record, "list-Disk_00.burn"), "rb") as f:
            lines = f.read().split(b"\n")
        self.assertEqual(lines[-1], b"")
        self.assertEqual(lines[-2], ("Disk_00.txt>" + self.out + "/Disk_00.txt").encode())
        self.assertTrue(lines[0].startswith(b"Tree/"))
        self.assertFalse(os.path.exists(listed))
        self.assertEqual(sorted(os.listdir(self.out)), ["Disk_00.iso", "Disk_00.txt"])

        result = self.run_mavrel("--disk-size", "8000", "--write", "0", "--backend", "internal",
                                 "--format", "joliet", "--out", self.out, tree,
                                 env_extra={"KORVEX_STANDIN_EXIT": "1"})
        self.assertEqual(result.returncode, 1, result.stderr)
        with open(os.path.join(self.record, "args-Disk_00"), "rb") as f:
            args = f.read().split(b"\0")[:-1]
        self.assertEqual(args[1], b"--juliet")
        self.assertEqual(args[args.index(b"--recorder") + 1], b"image:DVD+R-DL")

    def test_write_all_names_every_disk_not_fully_written(self):
        shutil.copy2(STANDIN, os.path.join(self.program, "korvex"))
        src = os.path.join(self.root, "src")
        for i in range(3):
            make(os.path.join(src, "f%d.bin" % i), b"x" * 1300000)
        cases = [
            ({"KORVEX_STANDIN_END_Disk_01": "closed"}, 1,
             b"2 of 3 disks written; not written: Disk_01 (closed without burning)."),
            ({"KORVEX_STANDIN_END_Disk_00": "leftout:2", "KORVEX_STANDIN_END_Disk_02": "failed"},
             1, b"1 of 3 disks written; not written: Disk_00 (2 files could not be read), "
                b"Disk_02 (the burn failed)."),
            ({}, 0, b"Done! 3 disks written."),
        ]
        for env, status, end in cases:
            with self.subTest(env=env):
                # One file a disk: each takes more than half of 2 MB in its UDF image.
                result = self.run_mavrel("--pack", "in-order", "--disk-size", "2", "--write",
                                         "all", "--backend", "internal", "--format", "udf",
                                         "--out", self.out, src, env_extra=env)
                self.assertEqual(result.returncode, status, result.stderr)
                self.assertEqual(result.stderr.splitlines()[-1], end, result.stderr)
                self.assertNotIn(b"Done!", result.stderr.replace(end, b""))

    def test_signal_to_mavrel_alone_ends_korvex_first(self):
        shutil.copy2(STANDIN, os.path.join(self.program, "korvex"))
        tree = self.tree(5)
        for sig in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
            with self.subTest(signal=sig.name):
                for folder in (self.record, self.out):
                    for name in os.listdir(folder):
                        os.remove(os.path.join(folder, name))
                env = dict(os.environ, MAVREL_INI=os.path.join(self.root, "none.ini"),
                           PATH="/usr/bin:/bin", KORVEX_STANDIN_RECORD=self.record,
                           KORVEX_STANDIN_SLEEP="60")
                process = subprocess.Popen(
                    [os.path.join(self.program, "mavrel"), "--batch", "--write", "all",
                     "--backend", "internal", "--format", "udf", "--out", self.out, tree],
                    cwd=self.root, env=env, stderr=subprocess.DEVNULL)
                for _ in range(1000):
                    if os.path.exists(os.path.join(self.record, "args")):
                        break
                    time.sleep(0.01)
                else:
                    self.fail("korvex never started")
                process.send_signal(sig)
                self.assertEqual(process.wait(timeout=60), -sig)
                # korvex was told and had ended before mavrel did; the hand-off left nothing.
                self.assertTrue(os.path.exists(os.path.join(self.record, "terminated")))
                # The note and the set index are whole files of this run.
                left = sorted(os.listdir(self.out))
                self.assertEqual(left, ["Disk_00.txt", "Set_Index.txt"], left)

    def test_a_second_run_into_the_same_folder_is_refused(self):
        shutil.copy2(STANDIN, os.path.join(self.program, "korvex"))
        first_src = os.path.join(self.root, "first")
        make(os.path.join(first_src, "mine.txt"), b"first run")
        second_src = os.path.join(self.root, "second")
        make(os.path.join(second_src, "theirs.txt"), b"second run")
        env = dict(os.environ, MAVREL_INI=os.path.join(self.root, "none.ini"),
                   PATH="/usr/bin:/bin", KORVEX_STANDIN_RECORD=self.record,
                   KORVEX_STANDIN_SLEEP="3")
        first = subprocess.Popen(
            [os.path.join(self.program, "mavrel"), "--batch", "--no-checksums", "--write", "all",
             "--backend", "internal", "--format", "udf", "--out", self.out, first_src],
            cwd=self.root, env=env, stderr=subprocess.PIPE)
        for _ in range(1000):
            if os.path.exists(os.path.join(self.record, "args")):
                break
            time.sleep(0.01)
        else:
            self.fail("the first run never reached korvex")
        for backend, fmt in (("internal", "udf"), ("iso", "joliet")):
            second = self.run_mavrel("--write", "all", "--backend", backend, "--format", fmt,
                                     "--out", self.out, second_src)
            self.assertEqual(second.returncode, 1, second.stderr)
            self.assertIn(("The output folder %s/ is in use by another Mavrel run"
                           % self.out).encode(), second.stderr)
        _, errors = first.communicate(timeout=60)
        self.assertEqual(first.returncode, 0, errors)
        with open(os.path.join(self.record, "list-Disk_00.burn"), "rb") as f:
            self.assertIn(b"mine.txt>" + first_src.encode(), f.read())
        with open(os.path.join(self.out, "Disk_00.iso"), "rb") as f:
            self.assertEqual(f.read(), b"image of Disk_00")
        self.assertEqual(sorted(os.listdir(self.out)), ["Disk_00.iso", "Disk_00.txt"])

        # The same with two real images: the one run's image holds its own files only.
        os.remove(os.path.join(self.out, "Disk_00.iso"))
        script = os.path.join(self.program, "writeiso_joliet.sh")
        os.rename(script, script + ".real")
        with open(script, "w") as f:
            f.write('#!/bin/sh\nsleep 2\nexec "$0.real" "$@"\n')
        os.chmod(script, 0o755)
        iso_args = ["--batch", "--no-checksums", "--no-launch", "--write", "all", "--backend",
                    "iso", "--format", "joliet", "--out", self.out]
        first = subprocess.Popen([os.path.join(self.program, "mavrel"), *iso_args, first_src],
                                 cwd=self.root, env=env, stderr=subprocess.PIPE)
        for _ in range(1000):
            if any(n.startswith(".Disk_00.iso.work-") for n in os.listdir(self.out)):
                break
            time.sleep(0.01)
        else:
            self.fail("the first run never started its image")
        second = self.run_mavrel(*iso_args[2:], second_src)
        self.assertEqual(second.returncode, 1, second.stderr)
        self.assertIn(b"is in use by another Mavrel run", second.stderr)
        _, errors = first.communicate(timeout=120)
        self.assertEqual(first.returncode, 0, errors)
        listing = self.disc_listing(os.path.join(self.out, "Disk_00.iso"))
        self.assertIn(b"/first/mine.txt", listing)
        self.assertFalse([n for n in listing if b"theirs" in n or b"second" in n], listing)

    def test_a_folder_holding_another_set_is_refused(self):
        tree = self.tree(5)
        result = self.run_mavrel("--checksums", "--write", "all", "--backend", "iso", "--format",
                                 "joliet", "--no-launch", "--out", self.out, tree)
        self.assertEqual(result.returncode, 0, result.stderr)
        before = {n: open(os.path.join(self.out, n), "rb").read() for n in os.listdir(self.out)}
        result = self.run_mavrel("--checksums", "--write", "all", "--backend", "iso", "--format",
                                 "joliet", "--no-launch", "--out", self.out, tree)
        self.assertEqual(result.returncode, 1, result.stderr)
        self.assertIn(b"holds disks of another set", result.stderr)
        self.assertIn(b"Set_Index.txt, Disk_00.txt, Disk_00.sha256, Disk_00.iso. Writing this set "
                      b"there replaces them. Write anyway? No.\n", result.stderr)
        after = {n: open(os.path.join(self.out, n), "rb").read() for n in os.listdir(self.out)}
        self.assertEqual(after, before)

    def test_refusals_and_failures_exit_1_with_a_message(self):
        tree = self.tree(10)
        cases = [
            (["--backend", "iso", "--format", "udf"], "ISO output does not support UDF format"),
            (["--format", "iso1999"], None),  # the click makes it ISO
            (["--backend", "internal", "--format", "none"], "Select a disc Format first"),
            (["--out", os.path.join(self.root, "missing")],
             "The specified temporary directory does not exist"),
        ]
        for args, message in cases:
            with self.subTest(args=args):
                result = self.run_mavrel("--no-launch", "--write", "all", "--out", self.out,
                                         *args, tree)
                if message is None:
                    self.assertEqual(result.returncode, 0, result.stderr)
                    self.assertTrue(os.path.exists(os.path.join(self.out, "Disk_00.iso")))
                    continue
                self.assertEqual(result.returncode, 1, result.stderr)
                self.assertIn(message, result.stderr.decode())

    def test_missing_scripts_and_failed_burns_keep_what_was_made(self):
        tree = self.tree(10)
        os.remove(os.path.join(self.program, "writeiso_1999.sh"))
        result = self.run_mavrel("--write", "all", "--backend", "iso", "--format", "iso1999",
                                 "--out", self.out, tree)
        self.assertEqual(result.returncode, 1)
        self.assertIn("Error! read window output for details", result.stderr.decode())
        self.assertFalse(os.path.exists(os.path.join(self.out, "Disk_00.iso")))

        # A mastering tool that fails after a long log: its last lines, each on a line of its
        # own, tell why; the progress before them is left out.
        script = os.path.join(self.program, "writeiso_joliet.sh")
        with open(script, "w") as f:
            f.write("#!/bin/sh\nfor i in $(seq 1 500); do echo \"$i.00% done\"; done\n"
                    "echo 'fatal: \033]0;the disk is on fire' >&2\nexit 3\n")
        result = self.run_mavrel("--write", "all", "--backend", "iso", "--format", "joliet",
                                 "--out", self.out, tree)
        self.assertEqual(result.returncode, 1, result.stderr)
        lines = result.stderr.decode().splitlines()
        # Off a terminal the bytes pass unchanged, as every message's do.
        self.assertIn("mavrel: | fatal: \x1b]0;the disk is on fire", lines)
        self.assertIn("mavrel: | writeiso_joliet.sh exited with status 3", lines)
        self.assertIn("mavrel: | 499.00% done", lines)
        self.assertNotIn("1.00% done", result.stderr.decode())
        self.assertFalse(os.path.exists(os.path.join(self.out, "Disk_00.iso")))
        shutil.copy2(os.path.join(DATA, "writeiso_joliet.sh"), self.program)

        # The burning script finds no recorder: the image stays for another try.
        result = self.run_mavrel("--write", "all", "--backend", "iso", "--format", "joliet",
                                 "--launch", "--out", self.out, tree,
                                 env_extra={"MAVREL_RECORDER": os.path.join(self.root, "none")})
        self.assertEqual(result.returncode, 1)
        self.assertIn("burnISO.sh did not finish the burn", result.stderr.decode())
        self.assertTrue(os.path.exists(os.path.join(self.out, "Disk_00.iso")))

    def test_launch_burns_the_disk_then_cleans_up(self):
        tree = self.tree(60)
        for backend, fmt in (("iso", "joliet"), ("irp", "udf")):
            with self.subTest(backend=backend):
                disc = os.path.join(self.root, "disc-%s.iso" % backend)
                result = self.run_mavrel("--write", "all", "--backend", backend, "--format", fmt,
                                         "--launch", "--out", self.out, tree,
                                         env_extra={"MAVREL_RECORDER": "stdio:" + disc})
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertEqual(os.listdir(self.out), [])
                burned = os.path.join(self.root, "burned-" + backend)
                subprocess.run(["xorriso", "-osirrox", "on", "-indev", disc, "-extract", "/",
                                burned], check=True, capture_output=True)
                for folder, dirs, _ in os.walk(burned):
                    os.chmod(folder, 0o755)
                self.assertTrue(os.path.exists(os.path.join(burned, "Disk_00.txt")))
                self.assert_same_tree(tree, os.path.join(burned, "Tree"))

    def disc_listing(self, image):
        listing = subprocess.run(["xorriso", "-indev", image, "-find", "/"], check=True,
                                 capture_output=True).stdout
        return sorted(line.strip(b"'") for line in listing.splitlines())

    def test_discs_hold_exactly_the_plan_and_follow_no_skipped_link(self):
        """A folder holding only left-out items is planned empty: no back end may fill it from
        its source through a link, a pipe or a dangling link."""
        src = os.path.join(self.root, "src")
        make(os.path.join(src, "a.txt"), b"a")
        make(os.path.join(self.root, "elsewhere", "big.bin"), b"x" * (3 << 20))
        holder = os.path.join(src, "holder")
        os.makedirs(holder)
        os.symlink("../../elsewhere", os.path.join(holder, "link"))
        os.symlink("..", os.path.join(holder, "up"))
        os.symlink("nowhere", os.path.join(holder, "dangling"))
        os.mkfifo(os.path.join(holder, "pipe"))
        wanted = [b"/", b"/Disk_00.txt", b"/src", b"/src/a.txt", b"/src/holder"]
        for backend, fmt in (("iso", "joliet"), ("iso", "iso1999"), ("irp", "joliet")):
            with self.subTest(backend=backend, format=fmt):
                disc = os.path.join(self.root, "disc-%s-%s.iso" % (backend, fmt))
                result = self.run_mavrel("--disk-size", "2", "--write", "all", "--backend",
                                         backend, "--format", fmt, "--launch", "--out",
                                         self.out, src, env_extra={"MAVREL_RECORDER":
                                                                   "stdio:" + disc})
                # The left-out items are named, which fails the job, but the disk is written.
                self.assertEqual(result.returncode, 1, result.stderr)
                self.assertIn(b"holder/link (link to a folder", result.stderr)
                self.assertEqual(self.disc_listing(disc), wanted)
                self.assertEqual(os.listdir(self.out), [])

    def test_killed_mastering_leaves_no_image_under_its_final_name(self):
        tree = self.tree(5)
        # A mastering tool that has written part of the image when the kill comes.
        with open(os.path.join(self.program, "writeiso_joliet.sh"), "w") as f:
            f.write('#!/bin/sh\nhead -c 300000 /dev/zero > "$2"\nexec sleep 60\n')
        for sig in (signal.SIGHUP, signal.SIGINT, signal.SIGTERM, signal.SIGKILL):
            with self.subTest(signal=sig.name):
                env = dict(os.environ, MAVREL_INI=os.path.join(self.root, "none.ini"),
                           PATH="/usr/bin:/bin")
                process = subprocess.Popen(
                    [os.path.join(self.program, "mavrel"), "--batch", "--write", "all",
                     "--backend", "iso", "--format", "joliet", "--no-launch", "--out", self.out,
                     tree], cwd=self.root, env=env, stderr=subprocess.DEVNULL,
                    start_new_session=True)
                for _ in range(1000):
                    work = [os.path.join(self.out, n, "Disk_00.iso")
                            for n in os.listdir(self.out) if n.startswith(".")]
                    work.append(os.path.join(self.out, "Disk_00.iso"))
                    if any(os.path.exists(w) and os.path.getsize(w) >= 300000 for w in work):
                        break
                    time.sleep(0.01)
                else:
                    self.fail("mastering never started")
                os.killpg(process.pid, sig)
                self.assertEqual(process.wait(timeout=60), -sig)
                left = sorted(os.listdir(self.out))
                self.assertNotIn("Disk_00.iso", left)
                # The note and the list are whole files; only a kill nobody can catch may leave
                # the hidden work folder.
                hidden = [n for n in left if n.startswith(".") and n != ".mavrel.lock"]
                self.assertEqual(len(hidden), 1 if sig == signal.SIGKILL else 0, left)
                self.assertEqual(".mavrel.lock" in left, sig == signal.SIGKILL, left)
                for name in left:
                    path = os.path.join(self.out, name)
                    shutil.rmtree(path) if os.path.isdir(path) else os.remove(path)

    def test_bad_write_arguments_exit_2(self):
        for args in (["--write", "some"], ["--backend", "cd"], ["--format", "hfs"],
                     ["--launch=yes"], ["--out", ""], ["--write"]):
            with self.subTest(args=args):
                result = self.run_mavrel(*args, self.root)
                self.assertEqual(result.returncode, 2, result.stderr)
                self.assertIn(b"usage: mavrel --batch", result.stderr)

    def test_no_write_flag_writes_nothing(self):
        tree = self.tree(5)
        result = self.run_mavrel("--backend", "iso", "--out", self.out, tree)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(os.listdir(self.out), [])


if __name__ == "__main__":
    unittest.main()
