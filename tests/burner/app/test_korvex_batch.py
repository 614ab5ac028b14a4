#!/usr/bin/env python3
"""Runs the real korvex --batch on image-file recorders: exit codes, where the image goes,
files left out, and a cancel by SIGTERM. Usage: test_korvex_batch.py KORVEX"""
import os
import signal
import subprocess
import sys
import tempfile
import time
import unittest

KORVEX = sys.argv.pop(1) if len(sys.argv) > 1 else "korvex"


class KorvexBatch(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.root = self.tmp.name
        self.env = dict(os.environ)
        self.env["KORVEX_LOCK_DIR"] = os.path.join(self.root, "locks")
        self.env["HOME"] = self.root
        # No display of any kind, so korvex without --batch must say so rather than open a window.
        for name in ("DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"):
            self.env.pop(name, None)
        self.out = os.path.join(self.root, "out")
        os.makedirs(self.out)

    def tearDown(self):
        self.tmp.cleanup()

    def write_list(self, files, name="fileListInternal.burn"):
        """`files` maps disc paths to contents; returns the list's path."""
        lines = []
        for disc, data in files.items():
            source = os.path.join(self.root, "src", disc)
            os.makedirs(os.path.dirname(source), exist_ok=True)
            if data is not None:
                with open(source, "wb") as f:
                    f.write(data)
            lines.append(disc + ">" + source)
        path = os.path.join(self.out, name)
        with open(path, "w") as f:
            f.write("".join(line + "\n" for line in lines))
        return path

    def korvex(self, *args, **kwargs):
        return subprocess.run([KORVEX, *args], env=self.env, capture_output=True, timeout=300,
                              **kwargs)

    def test_help_display_and_bad_arguments(self):
        result = self.korvex("--help")
        self.assertEqual(result.returncode, 0)
        self.assertIn(b"usage: korvex --batch", result.stdout)
        result = self.korvex("--udf")
        self.assertEqual(result.returncode, 2)
        self.assertEqual(result.stderr,
                         b"korvex: no display found; run it on a desktop, or use --batch\n")
        for args in (["/x"], ["/UDF"], ["--file"], ["--recorder"], ["--speed", "fast"],
                     ["--recorder", "image:DVD-Z"], ["--recorder", "image:CD-R:"], ["stray"]):
            with self.subTest(args=args):
                result = self.korvex("--batch", *args)
                self.assertEqual(result.returncode, 2, result.stderr)
                self.assertIn(b"usage: korvex --batch", result.stderr)

    def test_burns_label_iso_beside_the_list(self):
        listed = self.write_list({"a.txt": b"a", "Sub dir/b.bin": os.urandom(70000)})
        result = self.korvex("--batch", "--juliet", "--media", "--file", listed, "--label",
                             "Disk_07", "--t", "--q", "--recorder", "image:DVD+R", "--speed",
                             "8X", "--no-verify")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertIn(b"Burn completed successfully!", result.stderr)
        self.assertEqual(result.stdout, os.path.join(self.out, "Disk_07.iso").encode() + b"\n")
        listing = subprocess.run(["xorriso", "-indev", os.path.join(self.out, "Disk_07.iso"),
                                  "-find", "/", "-type", "f"], capture_output=True).stdout
        self.assertIn(b"'/Sub dir/b.bin'", listing)

        # A second burn of the same label never overwrites the first image; the result file
        # names the one written, for the program that started korvex.
        result_file = self.result_file()
        result = self.korvex("--batch", "--file=" + listed, "--label=Disk_07",
                             "--recorder", "image:DVD+R", "--no-verify", "--result", result_file)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(result.stdout, os.path.join(self.out, "Disk_07 (2).iso").encode() + b"\n")
        self.assert_result(result_file, "burned 0 " + os.path.join(self.out, "Disk_07 (2).iso"))

    def result_file(self):
        path = os.path.join(self.root, "result")
        open(path, "w").close()
        return path

    def assert_result(self, path, line):
        with open(path) as f:
            self.assertEqual(f.read(), line + "\n" if line else "")

    def test_rock_ridge_keeps_a_long_name_that_joliet_cuts(self):
        long_name = "L" * 146 + ".txt"
        listed = self.write_list({"Deep/" + long_name: b"whole"})
        names = {}
        for word in ("--rockridge", "--no-rockridge"):
            label = "RR" if word == "--rockridge" else "NoRR"
            result = self.korvex("--batch", "--juliet", "--media", "--file", listed, "--label",
                                 label, "--recorder", "image:CD-R", "--no-verify", word)
            self.assertEqual(result.returncode, 0, result.stderr)
            listing = subprocess.run(["xorriso", "-indev", os.path.join(self.out, label + ".iso"),
                                      "-find", "/Deep", "-type", "f"], capture_output=True).stdout
            names[word] = listing.strip().split(b"\n")[-1]
        # xorriso takes Rock Ridge when there is one, else Joliet's 103 characters.
        self.assertEqual(names["--rockridge"], b"'/Deep/" + long_name.encode() + b"'")
        self.assertEqual(names["--no-rockridge"], b"'/Deep/" + b"L" * 99 + b".txt'")

    def test_failures_exit_1(self):
        listed = self.write_list({"a.txt": b"a"})
        empty = self.write_list({}, name="empty.burn")
        cases = [
            (["--file", empty], b"Nothing to burn"),
            (["--file", os.path.join(self.root, "missing.burn")], b"Could not open file"),
            (["--file", listed, "--speed", "5X"], b"offers: 4X 8X 16X 24X 32X 40X 48X"),
            (["--file", listed, "--recorder", "/dev/no-such-recorder"],
             b"Failed to initialize recorder"),
        ]
        for args, message in cases:
            with self.subTest(args=args):
                if "--recorder" not in args:
                    args = args + ["--recorder", "image:CD-R"]
                result_file = self.result_file()
                result = self.korvex("--batch", *args, "--result", result_file)
                self.assertEqual(result.returncode, 1, result.stderr)
                self.assertIn(message, result.stderr)
                with open(result_file) as f:
                    self.assertIn(f.read(), ("", "failed 0 \n"))
        self.assertEqual(sorted(os.listdir(self.out)), ["empty.burn", "fileListInternal.burn"])

    def test_a_list_that_is_no_regular_file_is_refused_at_once(self):
        fifo = os.path.join(self.root, "pipe.burn")
        os.mkfifo(fifo)
        for path in ("/dev/zero", fifo):
            with self.subTest(path=path):
                result = subprocess.run([KORVEX, "--batch", "--file", path, "--recorder",
                                         "image:CD-R"], env=self.env, capture_output=True,
                                        timeout=30)
                self.assertEqual(result.returncode, 1, result.stderr)
                self.assertIn(b"Could not open file: " + path.encode() +
                              b": not a regular file", result.stderr)

    def test_unreadable_file_is_left_out_and_named(self):
        listed = self.write_list({"keep.txt": b"keep", "gone.txt": None})
        result_file = self.result_file()
        result = self.korvex("--batch", "--file", listed, "--label", "L", "--recorder",
                             "image:CD-R", "--result", result_file)
        self.assertEqual(result.returncode, 1, result.stderr)
        self.assert_result(result_file, "burned 1 " + os.path.join(self.out, "L.iso"))
        self.assertIn(b"could not be read and were left out", result.stderr)
        self.assertIn(os.path.join(self.root, "src", "gone.txt").encode(), result.stderr)
        self.assertNotIn(b"Burn completed successfully!", result.stderr)
        self.assertTrue(os.path.isfile(os.path.join(self.out, "L.iso")))

    def test_names_reach_the_terminal_escaped_and_on_one_line(self):
        # Neither ESC, BEL nor the one-byte CSI (U+009B) reach the terminal, on either stream.
        def assert_escaped(result):
            for stream in (result.stdout, result.stderr):
                for raw in (b"\x1b", b"\x07", "\u009b".encode()):
                    self.assertNotIn(raw, stream)

        label = "L\x1b[2J\x07\u009b"
        listed = self.write_list({"keep.txt": b"keep"})
        result = self.korvex("--batch", "--file", listed, "--label", label, "--recorder",
                             "image:CD-R", "--no-verify")
        self.assertEqual(result.returncode, 0, result.stderr)
        assert_escaped(result)
        self.assertEqual(result.stdout,
                         os.path.join(self.out, "L\\e[2J\\x07\\u009b.iso").encode() + b"\n")
        self.assertTrue(os.path.isfile(os.path.join(self.out, label + ".iso")))

        gone = "gone\x1b]0;owned\x07\u009b2J\nnext.txt"
        listed = self.write_list({"keep.txt": b"keep", gone: None})
        result = self.korvex("--batch", "--file", listed, "--label", "M", "--recorder",
                             "image:CD-R", "--no-verify")
        self.assertEqual(result.returncode, 1, result.stderr)
        assert_escaped(result)
        self.assertIn(b"gone\\e]0;owned\\x07\\u009b2J", result.stderr)
        # A message with several lines is one line: no line starts with a blank.
        for line in result.stderr.decode().splitlines():
            self.assertFalse(line.startswith(" "), result.stderr)

    def test_sigterm_cancels_and_leaves_no_image(self):
        # 4X on a CD is about 700 kB/s: 6 MB take long enough to be stopped mid-write.
        listed = self.write_list({"big.bin": os.urandom(6 << 20)})
        result_file = self.result_file()
        process = subprocess.Popen([KORVEX, "--batch", "--file", listed, "--label", "L",
                                    "--recorder", "image:CD-R", "--speed", "4X", "--result",
                                    result_file], env=self.env, stderr=subprocess.PIPE)
        time.sleep(2)
        process.send_signal(signal.SIGTERM)
        _, errors = process.communicate(timeout=60)
        self.assertEqual(process.returncode, 1, errors)
        self.assert_result(result_file, "cancelled 0 ")
        self.assertEqual(os.listdir(self.out), ["fileListInternal.burn"])


if __name__ == "__main__":
    unittest.main()
