#!/usr/bin/env python3
"""Runs the real mavrel --batch on real folders and reads back what it reports."""
import json
import os
import pty
import shutil
import stat
import subprocess
import sys
import tempfile
import unittest

MAVREL = sys.argv.pop(1) if len(sys.argv) > 1 else "mavrel"
MB = 1048576


def run(*args, cwd=None, env_extra=None):
    env = dict(os.environ)
    env["MAVREL_INI"] = os.path.join(tempfile.gettempdir(), "mavrel-test-none.ini")
    env.update(env_extra or {})
    # The disks as the packing commands make them; the set files have tests of their own.
    return subprocess.run([MAVREL, "--batch", "--no-checksums", *args], cwd=cwd, env=env,
                          capture_output=True, timeout=300)


def make(path, size=0):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.truncate(size)


class Batch(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.root = os.fsencode(self.tmp.name)

    def tearDown(self):
        self.tmp.cleanup()

    def path(self, *parts):
        return os.path.join(self.root, *[os.fsencode(p) if isinstance(p, str) else p
                                          for p in parts])

    def plan(self, *args, cwd=None):
        result = run("--json", "-", *args, cwd=cwd)
        return result, json.loads(result.stdout.decode("utf-8"))

    def test_help_and_no_display(self):
        env = {k: v for k, v in os.environ.items()
               if k not in ("DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM")}
        result = subprocess.run([MAVREL, "--help"], env=env, capture_output=True, timeout=60)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertIn(b"usage: mavrel --batch", result.stdout)
        self.assertIn(b"mavrel(1)", result.stdout)
        # Without a display the user gets one line saying what to do, not a crash (a build without
        # the GUI says that instead).
        result = subprocess.run([MAVREL], env=env, capture_output=True, timeout=60)
        self.assertEqual(result.returncode, 2, result.stderr)
        if not result.stderr.startswith(b"mavrel: this build has no window"):
            self.assertEqual(result.stderr,
                             b"mavrel: no display found; run it on a desktop, or use --batch\n")

    def test_plan_has_exactly_the_keys_and_texts(self):
        # Small enough that the built-in burner's UDF image, half a megabyte empty, fits 1 MB.
        make(self.path("F", "1"), 146000)
        make(self.path("F", "2"), 146000)
        make(self.path("F", "3"), 146000)
        result, plan = self.plan("--disk-size", "1", self.path("F"))
        self.assertEqual(result.returncode, 0, result.stderr)
        # With what it takes to make the disks again.
        self.assertEqual(set(plan), {"diskSize", "unused", "status", "disks", "setId", "planned",
                                     "backend", "format", "checksums"})
        self.assertEqual((plan["backend"], plan["format"], plan["checksums"]),
                         ("internal", "udf", False))
        self.assertEqual(plan["diskSize"], MB)
        self.assertEqual(plan["unused"], 589072)
        self.assertEqual(plan["status"], "All files split into 1 disks; unused space = 0MB.")
        [disk] = plan["disks"]
        self.assertEqual(set(disk), {"line", "label", "usedSize", "note", "entries", "renamed"})
        self.assertEqual(disk["renamed"], [])
        self.assertEqual(disk["label"], "Disk_00")
        self.assertEqual(disk["line"], "3 files, 0.0GB, unused: 1MB")
        self.assertEqual(disk["usedSize"], 459504)
        self.assertEqual(disk["note"], "This disk contains (a subset of) files from:\n"
                         + self.tmp.name + "/F\n")
        for entry in disk["entries"]:
            self.assertEqual(set(entry), {"sourcePath", "discPath", "size", "changeTime",
                                          "folder", "modifyTime"})
            self.assertEqual((entry["size"], entry["folder"]), (146000, False))
            self.assertEqual(entry["sourcePath"], self.tmp.name + "/" + entry["discPath"])
        self.assertIn(b"All files split into 1 disks", result.stderr)

    def test_any_name_survives_the_trip(self):
        names = [b"bad\xff\xfename", "blank 'quote' \"dq\" = \\ x".encode(), b"new\nline",
                 "\u00e9t\u00e9 \U0001F600".encode(), b"-leading"]
        for name in names:
            make(self.path(b"N", name), 1)
        result, plan = self.plan(self.path("N"))
        self.assertEqual(result.returncode, 0, result.stderr)
        got = {os.fsencode(e["discPath"]) for e in plan["disks"][0]["entries"]}
        self.assertEqual(got, {b"N/" + n for n in names})

    def test_relative_paths_and_trailing_slash(self):
        make(self.path("rel", "x"), 5)
        result, plan = self.plan("rel/", cwd=self.tmp.name)
        self.assertEqual(result.returncode, 0, result.stderr)
        entry = plan["disks"][0]["entries"][0]
        self.assertEqual((entry["sourcePath"], entry["discPath"]),
                         (self.tmp.name + "/rel/x", "rel/x"))

    def test_left_out_files_fail_the_job(self):
        make(self.path("big"), 2 * MB)
        make(self.path("small"), 1)
        result, plan = self.plan("--disk-size", "1", self.path("big"), self.path("small"))
        self.assertEqual(result.returncode, 1)
        self.assertIn(b"mavrel: Cannot add file that by itself is larger than a disk:",
                      result.stderr)
        # A message box is one line on standard error, whole.
        line = [l for l in result.stderr.split(b"\n") if b"Cannot add" in l][0]
        self.assertIn(self.path("big"), line)
        self.assertIn(b"Size: 0.00GB", line)
        self.assertEqual(len(plan["disks"]), 1)

        result, _ = self.plan(self.path("missing"), self.path("small"))
        self.assertEqual(result.returncode, 1)
        self.assertIn(b"could not be read", result.stderr)

    def test_search_is_repeatable_with_a_seed(self):
        for i in range(40):
            make(self.path("S", "d%02d" % i, "f"), (i * 37 % 11 + 1) * MB)
        args = ["--disk-size", "20", "--pack", "keep-folders", "--seed", "7", "--tries", "500"]
        paths = sorted(os.path.join(self.path("S"), d) for d in os.listdir(self.path("S")))
        first, plan1 = self.plan(*args, *paths)
        second, plan2 = self.plan(*args, *paths)
        self.assertEqual(first.returncode, 0, first.stderr)
        for plan in (plan1, plan2):  # every planning is a set of its own
            del plan["setId"], plan["planned"]
        self.assertEqual(plan1, plan2)
        self.assertTrue(plan1["status"].startswith("Done! Wasted space: "))
        placed = sum(len(d["entries"]) for d in plan1["disks"])
        self.assertEqual(placed, 40)

        flat, plan3 = self.plan("--pack", "flat", "--disk-size", "20", "--seed", "1", *paths)
        self.assertEqual(flat.returncode, 0, flat.stderr)
        self.assertEqual(sum(len(d["entries"]) for d in plan3["disks"]), 40)

    def test_fewest_reports_its_bound_and_is_repeatable(self):
        # Sizes from 35 to 65 % of a disk: the first-fit order wastes, the bound is close.
        for i in range(30):
            make(self.path("V", "d%02d" % (i % 4), "f%02d" % i), (35 + i * 13 % 31) * MB // 100)
        for mode in ("fewest", "fewest-keep-folders"):
            with self.subTest(mode=mode):
                args = ["--disk-size", "1", "--pack", mode, "--backend", "irp", "--seed", "3",
                        "--time-limit", "0.5", self.path("V")]
                first, plan1 = self.plan(*args)
                second, plan2 = self.plan(*args)
                self.assertEqual(first.returncode, 0, first.stderr)
                # Every planning is a set of its own; the rest repeats.
                for plan in (plan1, plan2):
                    del plan["setId"], plan["planned"]
                self.assertEqual(plan1, plan2)
                disks = len(plan1["disks"])
                self.assertLessEqual(plan1["lowerBound"], disks)
                placed = sorted(e["sourcePath"] for d in plan1["disks"] for e in d["entries"])
                self.assertEqual(len(placed), 30)
                self.assertEqual(len(set(placed)), 30)
                self.assertTrue(plan1["status"].startswith("Done! %d disks" % disks))
        # The other commands carry no bound.
        _, plan = self.plan("--disk-size", "1", self.path("V"))
        self.assertNotIn("lowerBound", plan)

    def test_recovery_keeps_its_share_of_every_disk(self):
        # 40 files of 100 KB on 2 MB disks: a fifth kept for recovery data takes disks away
        # from the files; --no-recovery (the last word counts) packs as without it.
        for i in range(40):
            make(self.path("R", "f%02d" % i), 100000)
        for mode in ("in-order", "flat", "fewest"):
            with self.subTest(mode=mode):
                args = ["--disk-size", "2", "--pack", mode, "--seed", "1", "--time-limit", "2",
                        self.path("R")]
                _, off = self.plan(*args)
                _, back = self.plan("--recovery", "20", "--no-recovery", *args)
                result, on = self.plan("--recovery", "20", *args)
                self.assertEqual(result.returncode, 0, result.stderr)
                counts = [[len(d["entries"]) for d in p["disks"]] for p in (off, back, on)]
                self.assertEqual(counts[0], counts[1])
                self.assertGreater(len(counts[2]), len(counts[0]))
                self.assertLess(max(counts[2]), max(counts[0]))
                self.assertEqual(sum(counts[2]), 40)
                # What a disk holds besides its recovery file stays within 80 % of the disk,
                # and only that room counts as unused.
                for disk in on["disks"]:
                    self.assertLessEqual(disk["usedSize"], 2 * MB * 0.8)
                self.assertLessEqual(on["unused"],
                                     sum(2 * MB * 0.8 - d["usedSize"] for d in on["disks"]))

    @unittest.skipUnless(os.geteuid() == 0 and shutil.which("setpriv"),
                         "needs root to run mavrel as another user")
    def test_unlistable_folder_is_kept_empty_and_named(self):
        # Root reads every folder, so mavrel runs as nobody to meet one it cannot list.
        make(self.path("T", "locked", "secret"), 10)
        make(self.path("T", "open"), 10)
        for folder in (self.root, self.path("T")):
            os.chmod(folder, 0o755)
        os.chmod(self.path("T", "open"), 0o644)
        os.chmod(self.path("T", "locked"), 0o700)
        result = subprocess.run(
            ["setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups", MAVREL, "--batch",
             "--json", "-", self.path("T")],
            env={"PATH": os.environ.get("PATH", ""),
                 "MAVREL_INI": "/nonexistent/mavrel.ini"},
            capture_output=True, timeout=60)
        self.assertEqual(result.returncode, 1, result.stderr)
        self.assertIn(b"could not be read", result.stderr)
        self.assertIn(self.path("T", "locked"), result.stderr)
        plan = json.loads(result.stdout.decode("utf-8"))
        sources = {e["sourcePath"] for e in plan["disks"][0]["entries"]}
        self.assertEqual(sources, {self.tmp.name + "/T/locked", self.tmp.name + "/T/open"})

    def test_terminal_sees_control_characters_escaped(self):
        """A hostile name must not retitle or clear the terminal that shows it."""
        hostile = "\x1b]0;OWNED\x07\x1b[2J\u009b"
        os.makedirs(self.path("T"))
        os.mkfifo(self.path("T", hostile))
        make(self.path("T", "file"), 10)
        primary, secondary = pty.openpty()
        env = dict(os.environ, MAVREL_INI=os.path.join(self.tmp.name, "none.ini"))
        process = subprocess.Popen([MAVREL, "--batch", self.path("T")], env=env,
                                   stdout=subprocess.DEVNULL, stderr=secondary)
        os.close(secondary)
        shown = b""
        while True:
            try:
                chunk = os.read(primary, 65536)
            except OSError:  # the terminal closed with its last writer
                break
            if not chunk:
                break
            shown += chunk
        os.close(primary)
        self.assertEqual(process.wait(timeout=60), 1)
        self.assertIn(b"T/\\e]0;OWNED\\x07\\e[2J\\u009b (named pipe)", shown)
        # The host's own line control stays; nothing of the name reaches the terminal raw.
        self.assertNotIn(b"\x1b]", shown)
        self.assertNotIn(b"\x07", shown)
        self.assertNotIn(b"\xc2\x9b", shown)

        # Standard error that is not a terminal keeps the name's bytes.
        result = run(self.path("T"))
        self.assertIn(os.fsencode(hostile), result.stderr)

    def test_profile_that_is_not_a_regular_file_is_refused(self):
        make(self.path("f"), 1)
        result = run(self.path("f"), env_extra={"MAVREL_INI": "/dev/zero"})
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertIn(b"The settings profile /dev/zero was not read (not a regular file)",
                      result.stderr)

    def test_json_file_is_written_whole(self):
        make(self.path("f"), 1)
        out = os.path.join(self.tmp.name, "plan.json")
        result = run("--json", out, self.path("f"))
        self.assertEqual(result.returncode, 0, result.stderr)
        with open(out, encoding="utf-8") as f:
            self.assertEqual(len(json.load(f)["disks"]), 1)
        self.assertFalse(os.path.exists(out + ".part"))

        # A pipe named as the plan's file is written into, never replaced by a file.
        pipe = os.path.join(self.tmp.name, "plan.pipe")
        os.mkfifo(pipe)
        reader = subprocess.Popen(["cat", pipe], stdout=subprocess.PIPE)
        result = run("--json", pipe, self.path("f"))
        try:
            shown, _ = reader.communicate(timeout=10)
        finally:
            reader.kill()
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(len(json.loads(shown)["disks"]), 1)
        self.assertTrue(stat.S_ISFIFO(os.lstat(pipe).st_mode))

    def test_bad_arguments_exit_2_with_a_message(self):
        make(self.path("f"), 1)
        f = self.path("f")
        cases = [
            ["--disk-size", "-1", f], ["--disk-size", "abc", f], ["--disk-size", "4194304", f],
            ["--disk-size", "", f], ["--pack", "random", f], ["--tries", "0", f],
            ["--tries", "-5", f], ["--seed", "x", f], ["--json"], ["--frobnicate", f], [],
            [b""], ["--time-limit", "0", f], ["--time-limit", "soon", f],
            ["--time-limit", "nan", f], ["--disk-size", "0", f], ["--recovery", "0", f],
            ["--recovery", "51", f], ["--recovery", "ten", f], ["--recovery", "1.5", f],
            ["--recovery"],
        ]
        for args in cases:
            with self.subTest(args=args):
                result = run(*args)
                self.assertEqual(result.returncode, 2, result.stderr)
                self.assertTrue(result.stderr.startswith(b"mavrel: "), result.stderr)
                self.assertIn(b"usage:", result.stderr)

    def test_a_disk_the_plan_does_not_hold_exits_2_with_the_range(self):
        make(self.path("src", "f"), 1)
        out = self.path("out")
        os.makedirs(out)
        for index, expected in ((b"7", b"from 0 to 0"), (b"1", b"from 0 to 0")):
            with self.subTest(index=index):
                result = run("--write", index, "--out", out, self.path("src"))
                self.assertEqual(result.returncode, 2, result.stderr)
                self.assertIn(b"mavrel: --write " + index + b": the plan has no such disk; "
                              b"give a number " + expected, result.stderr)
                self.assertEqual(os.listdir(out), [])

    def test_a_back_end_that_cannot_make_the_format_is_refused(self):
        # Never a silent switch to another back end: the script asked for one output.
        make(self.path("f"), 1)
        for backend in ("internal", "irp"):
            for args in (["--backend", backend, "--format", "iso1999"],
                         ["--format", "iso1999", "--backend", backend]):
                with self.subTest(args=args):
                    result = run("--write", "all", "--out", self.root, *args, self.path("f"))
                    self.assertEqual(result.returncode, 2, result.stderr)
                    self.assertTrue(result.stderr.startswith(
                        b"mavrel: --format iso1999 is made only by --backend iso; --backend "
                        + backend.encode() + b" writes --format udf or joliet\n"), result.stderr)
                    self.assertEqual(os.listdir(self.root), [b"f"])

    def test_a_disk_size_of_0_is_refused_once_before_packing(self):
        # From the profile (the option itself is a bad argument): one message, nothing scanned.
        for i in range(5):
            make(self.path("d", "f%d" % i), 10)
        ini = self.path("mavrel.ini")
        for size in (b"0", b""):
            with self.subTest(size=size):
                with open(ini, "wb") as f:
                    f.write(b"[Setup]\nMax Disk Size=" + size + b"\n")
                result = run("--json", "-", self.path("d"), env_extra={"MAVREL_INI": ini})
                self.assertEqual(result.returncode, 2, result.stderr)
                self.assertEqual(result.stderr,
                                 b"mavrel: Enter the Disk Size in MB first (CD: 700; DVD: 4481; "
                                 b"DVD-Dual Layer: 8150; BD-R 23790): a disk of 0 MB holds no "
                                 b"file. Give it with --disk-size MB.\n")
                self.assertEqual(result.stdout, b"")

    def test_a_plan_written_as_another_back_end_is_measured_again(self):
        # Packed to the byte as UDF images; a burning project counts each file's allowance.
        for i in range(600):
            make(self.path("S", "f%03d" % i))
        plan = self.path("plan.json")
        made = run("--disk-size", "1", "--pack", "fewest", "--backend", "internal", "--format",
                   "udf", "--time-limit", "1", "--json", plan, self.path("S"))
        self.assertEqual(made.returncode, 0, made.stderr)
        out = self.path("out")
        os.mkdir(out)
        result = run("--plan", plan, "--write", "all", "--backend", "irp", "--no-launch",
                     "--out", out)
        self.assertEqual(result.returncode, 1, result.stderr)
        self.assertIn(b"mavrel: The plan was made for another back end, format or recovery "
                      b"share. Written as a burning project, these disks no longer fit the Disk "
                      b"Size of 1 MB: Disk_00 would take ", result.stderr)
        self.assertEqual(os.listdir(out), [])

    def test_a_plan_keeps_its_recovery_share(self):
        for i in range(40):
            make(self.path("S", "f%02d" % i), 20000)
        plan = self.path("plan.json")
        made = run("--disk-size", "1", "--pack", "fewest", "--backend", "internal", "--format",
                   "udf", "--recovery", "10", "--time-limit", "1", "--json", plan, self.path("S"))
        self.assertEqual(made.returncode, 0, made.stderr)
        with open(plan, "rb") as f:
            self.assertIn(b'"recovery": 10, ', f.read())
        # Written later, every disk still carries its recovery data.
        out = self.path("out")
        os.mkdir(out)
        result = run("--plan", plan, "--write", "0", "--out", out)
        self.assertEqual(result.returncode, 0, result.stderr)
        with open(os.path.join(out, b"Disk_00.iso"), "rb") as f:
            self.assertIn(b"MVRLRECV", f.read())
        # A larger share is measured again, and the full disks are refused before any is made.
        out = self.path("out2")
        os.mkdir(out)
        result = run("--plan", plan, "--write", "all", "--recovery", "40", "--out", out)
        self.assertEqual(result.returncode, 1, result.stderr)
        self.assertIn(b"format or recovery share", result.stderr)
        self.assertEqual(os.listdir(out), [])


if __name__ == "__main__":
    unittest.main(verbosity=1)
