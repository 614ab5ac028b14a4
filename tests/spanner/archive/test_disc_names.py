#!/usr/bin/env python3
"""Every name the built-in builder writes reads back as the name it was given: a table of
names through discimage (UDF, and ISO 9660 + Joliet) and through Mavrel's own write into
mavrel --verify and --find."""
import os
import subprocess
import sys
import tempfile
import unittest

MAVREL = sys.argv.pop(1)
DISCIMAGE = sys.argv.pop(1)
SET_ID = "00112233445566778899aabbccddeeff"

# (name, file systems that hold it unchanged). Joliet cuts names past 103 UTF-16 units and
# turns a line feed into '_'; UDF keeps 254 characters while all are up to U+00FF, else 127
# UTF-16 units (a character outside the Basic Multilingual Plane takes two), so those rows
# skip that format.
NAMES = [
    ("non-BMP", "emoji \U0001F3B5.mp3".encode(), {"udf", "joliet"}),
    ("non-BMP only", "\U0001F600\U0001D11E\U00010348".encode(), {"udf", "joliet"}),
    ("non-BMP in a folder", "\U0001F4C1 dir/x \U0001F3B5".encode(), {"udf", "joliet"}),
    ("combining marks", "Ame\u0301lie n\u0303 a\u0308\u0301".encode(), {"udf", "joliet"}),
    ("precomposed", "Am\u00e9lie".encode(), {"udf", "joliet"}),
    ("latin-1 bytes", b"caf\xe9 \xff\xfe", {"udf", "joliet"}),
    ("cut sequence", b"cut \xe2\x82", {"udf", "joliet"}),
    ("encoded surrogate", b"sur \xed\xa0\xbd\xed\xb2\xa9", {"udf", "joliet"}),
    ("254 bytes", b"n" * 254, {"udf"}),
    ("254 bytes, ending in non-BMP", b"m" * 250 + "\U0001F3B5".encode(), set()),
    ("255 bytes", b"p" * 255, set()),
    ("254 Latin-1 bytes", b"\xe9" * 254, {"udf"}),
    ("127 wide units", "\u0100".encode() * 127, {"udf"}),
    ("128 units, one wide", "\u0100".encode() + b"a" * 127, set()),
    ("103 units ending in non-BMP", b"q" * 101 + "\U0001F3B5".encode(), {"udf", "joliet"}),
    ("104 units ending in non-BMP", b"q" * 102 + "\U0001F3B5".encode(), {"udf"}),
    ("line feed", b"line\nfeed", {"udf"}),
    ("C1 byte", b"c1 \x85 \x9b", {"udf", "joliet"}),
    ("C1 character", "c1 \u0085".encode(), {"udf", "joliet"}),
    ("byte order mark", "\ufeff \uffff \ufffd".encode(), {"udf", "joliet"}),
    ("private use, plane 16", "\U00100000 \U0010FFFD".encode(), {"udf", "joliet"}),
]


def index_escape(path):
    return (path.replace(b"\\", b"\\\\").replace(b"\t", b"\\t").replace(b"\n", b"\\n")
            .replace(b"\r", b"\\r"))


def terminal(path):
    """A name as mavrel shows it on a terminal: control characters escaped."""
    out = path.replace(b"\x1b", b"\\e")
    for c in list(range(0x20)) + [0x7f]:
        if c != 0x1b:
            out = out.replace(bytes([c]), b"\\x%02x" % c)
    for c in range(0x80, 0xa0):
        out = out.replace(bytes([0xc2, c]), b"\\u%04x" % c)
    return out


def make_disc(folder, names):
    files = {}
    for i, name in enumerate(names):
        files[name] = b"file %d\n" % i
        full = os.path.join(folder, name)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, "wb") as f:
            f.write(files[name])
    lines = [b"0\t%d\t%s" % (len(data), index_escape(path)) for path, data in files.items()]
    with open(os.path.join(folder, b"Set_Index.txt"), "wb") as f:
        f.write(b"Mavrel set index 1\nSet-Id: " + SET_ID.encode() +
                b"\nPlanned: 2026-12-15T09:41:18Z\nDisks: 1\nDisk-Size: 4698669056\n\n" +
                b"".join(line + b"\n" for line in lines))
    listing = subprocess.run(["sha256sum", "--", *sorted(files), b"Set_Index.txt"], cwd=folder,
                             check=True, capture_output=True).stdout
    with open(os.path.join(folder, b"Disk_00.sha256"), "wb") as f:
        f.write(listing)


def run(*args):
    return subprocess.run([*args], capture_output=True, timeout=120)


class NameTable(unittest.TestCase):
    def test_write_then_verify_and_find(self):
        # A bridge image is read through its UDF tree.
        for fs, option in (("udf", "udf"), ("joliet", "iso,joliet"), ("udf", "iso,joliet,udf")):
            for label, name, holds in NAMES:
                if fs not in holds:
                    continue
                with self.subTest(fs=option, name=label), tempfile.TemporaryDirectory() as tmp:
                    root = os.fsencode(tmp)
                    folder = os.path.join(root, b"disc")
                    make_disc(folder, [name])
                    image = os.path.join(root, b"disc.iso")
                    entries = [os.path.join(folder, e) for e in sorted(os.listdir(folder))]
                    made = run(DISCIMAGE, "--fs", option, "--out", image, *entries)
                    self.assertEqual(made.returncode, 0, made.stderr)
                    verified = run(MAVREL, "--verify", image)
                    self.assertEqual(verified.returncode, 0, verified.stdout + verified.stderr)
                    self.assertEqual(verified.stdout, b"Disk_00.sha256: all 2 files match\n")
                    found = run(MAVREL, "--find", "*", image)
                    self.assertEqual(found.returncode, 0, found.stderr)
                    self.assertEqual(found.stdout.split(b"\t")[1], terminal(name))

    def test_mavrel_writes_then_verifies(self):
        # The whole road: Mavrel plans, Korvex (beside it) writes the image, Mavrel reads it.
        for fs in ("udf", "joliet"):
            # A BurnList line cannot carry a line feed: Mavrel refuses such a disk by name.
            names = [name for _, name, holds in NAMES if fs in holds and b"\n" not in name]
            with self.subTest(fs=fs), tempfile.TemporaryDirectory() as tmp:
                root = os.fsencode(tmp)
                src = os.path.join(root, b"src")
                for i, name in enumerate(names):
                    full = os.path.join(src, b"%02d" % i, name)
                    os.makedirs(os.path.dirname(full), exist_ok=True)
                    with open(full, "wb") as f:
                        f.write(b"file %d\n" % i)
                out = os.path.join(root, b"out")
                os.mkdir(out)
                wrote = run(MAVREL, "--batch", "--disk-size", "100", "--write", "all",
                            "--backend", "internal", "--format", fs, "--out", out, src)
                self.assertEqual(wrote.returncode, 0, wrote.stderr)
                image = os.path.join(out, b"Disk_00.iso")
                verified = run(MAVREL, "--verify", image)
                self.assertEqual(verified.returncode, 0, verified.stdout + verified.stderr)
                self.assertEqual(verified.stdout,
                                 b"Disk_00.sha256: all %d files match\n" % (len(names) + 2))
                found = run(MAVREL, "--find", "*", image)
                self.assertEqual(len(found.stdout.splitlines()), len(names), found.stderr)


if __name__ == "__main__":
    unittest.main()
