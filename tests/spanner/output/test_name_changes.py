#!/usr/bin/env python3
"""Names a disc's file systems change: Mavrel lists each one before the write (a block on
stderr, "renamed" in the JSON plan) with the name the disc holds, and the disc's checksum list
and index name every file as the disc holds it, so a fresh disc passes its own --verify.
Every format of both back ends that make images, checked against the disc as read back."""
import json
import os
import subprocess
import sys
import tempfile
import unittest

MAVREL = sys.argv.pop(1)

# Each file holds its planned path, so a disc's tree tells which source every name stands for.
NAMES = [
    b"\xe2\x82\xac" + b"a" * 200,          # 203 bytes: UDF keeps 127 units, Joliet 103
    b"b" * 120 + b".txt",                  # 124 characters: Joliet cuts, keeping .txt
    b"star*q?.txt",                        # characters Joliet cannot hold...
    b"star_q_.txt",                        # ...and the name they then clash with
    b"latin\xe9.txt",                      # a byte that is not UTF-8
    b"f" * 110 + b"1.txt",                 # two names the same once cut
    b"f" * 110 + b"2.txt",
    b"g" * 100 + b".tar.gz",
    b"p" * 255,                            # UDF holds 254 bytes...
    b"p" * 254 + b"q",                     # ...so these two clash there
    "\u0100".encode() + b"a" * 127,        # 128 units, one wide: UDF cuts
    "emoji \U0001F3B5.mp3".encode(),       # outside the BMP: the mastering tool's Joliet
    b"D" * 120 + b"/in",                   # a folder Joliet cuts
    b"plain.txt",
    b"solo/" + b"h" * 100 + b".txt",       # plain, but one character past Joliet's 103...
    b"fits/" + b"k" * 99 + b".txt",        # ...and just within them
]

# (back end, format, the file system whose names change, how that tree is read back)
CASES = [
    ("internal", "udf", "UDF", "7z"),
    ("internal", "joliet", "Joliet", "joliet"),
    ("iso", "joliet", "Joliet", "joliet"),
    ("iso", "iso1999", None, None),
]


def run(*args, **kwargs):
    return subprocess.run([*args], capture_output=True, timeout=300, **kwargs)


def extracted(image, reader, into):
    """Every file of one tree of the image: {path as that tree holds it: planned path}."""
    os.mkdir(into)
    if reader == "7z":
        done = run("7z", "x", "-y", "-o" + into, image, env=dict(os.environ, LC_ALL="C.UTF-8"))
    else:
        done = run("xorriso", "-read_fs", "norock", "-osirrox", "on", "-indev", image,
                   "-extract", "/", into)
    assert done.returncode == 0, done.stderr
    held = {}
    root = os.fsencode(into)
    for folder, _, files in os.walk(root):
        for name in files:
            full = os.path.join(folder, name)
            with open(full, "rb") as f:
                held[os.path.relpath(full, root)] = f.read()
    return held


def expected_changes(held):
    """(planned path, held name) for every name of a planned path the tree holds otherwise."""
    changes = set()
    for path, planned in held.items():
        if not planned.startswith(b"src/"):
            continue
        got, want = path.split(b"/"), planned.split(b"/")
        for i, (g, w) in enumerate(zip(got, want)):
            if g != w:
                changes.add((b"/".join(want[:i + 1]), g))
    return changes


def as_bytes(text):
    """A JSON string back to bytes: U+DC80..U+DCFF stand for bytes that are not UTF-8."""
    return text.encode("utf-8", "surrogateescape")


class NameChanges(unittest.TestCase):
    def test_changed_names_are_listed_and_the_disc_verifies(self):
        for backend, fmt, fs, reader in CASES:
            with self.subTest(backend=backend, format=fmt), tempfile.TemporaryDirectory() as t:
                tmp = os.fsencode(t)
                files = 0
                for name in NAMES:
                    full = os.path.join(tmp, b"src", name)
                    os.makedirs(os.path.dirname(full), exist_ok=True)
                    with open(full, "wb") as f:
                        f.write(b"src/" + name)
                    files += 1
                out = os.path.join(tmp, b"out")
                os.mkdir(out)
                plan = os.path.join(tmp, b"plan.json")
                wrote = run(MAVREL, "--batch", "--disk-size", "100", "--write", "all",
                            "--backend", backend, "--format", fmt, "--no-launch", "--checksums",
                            "--json", plan, "--out", out, os.path.join(tmp, b"src"))
                self.assertEqual(wrote.returncode, 0, wrote.stderr)
                image = os.path.join(out, b"Disk_00.iso")

                # The disc's own checksum list and index agree with the disc.
                verified = run(MAVREL, "--verify", image)
                self.assertEqual(verified.returncode, 0, verified.stdout + verified.stderr)
                self.assertEqual(verified.stdout,
                                 b"Disk_00.sha256: all %d files match\n" % (files + 2))
                found = run(MAVREL, "--find", "*", image)
                self.assertEqual(found.returncode, 0, found.stderr)
                self.assertEqual(len(found.stdout.splitlines()), files, found.stdout)

                with open(plan, "rb") as f:
                    [disk] = json.loads(f.read().decode("utf-8", "surrogateescape"))["disks"]
                listed = {(as_bytes(r["discPath"]), as_bytes(r["discName"]))
                          for r in disk["renamed"]}
                if fs is None:
                    self.assertEqual(disk["renamed"], [])
                    self.assertNotIn(b"will change", wrote.stderr)
                    continue
                self.assertEqual({r["fileSystem"] for r in disk["renamed"]}, {fs})
                # Exactly the names the disc's tree holds otherwise, each with its name there.
                held = extracted(image, reader, os.path.join(t, "tree"))
                self.assertEqual(listed, expected_changes(held))
                # One block on stderr, a line for each, before the write went on.
                lines = wrote.stderr.split(b"\n")
                head = [i for i, line in enumerate(lines) if b"will change" in line]
                self.assertEqual(len(head), 1, wrote.stderr)
                self.assertIn(b"Disk_00: the disc's file systems will change %d names"
                              % len(listed), lines[head[0]])
                block = lines[head[0] + 1:head[0] + 1 + len(listed)]
                self.assertTrue(all(line.startswith(b"  " + fs.encode() + b": src/")
                                    for line in block), block)


if __name__ == "__main__":
    unittest.main()
