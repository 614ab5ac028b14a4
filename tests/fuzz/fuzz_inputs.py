#!/usr/bin/env python3
"""Mutation fuzzing of what users and other programs hand us: the settings profile, BurnList
files and command lines. Every case must end by itself with exit status 0, 1 or 2 and without a
sanitizer report. Usage: fuzz_inputs.py BIN_DIR [--cases N] [--seed N] [--only KIND]
Failing inputs are kept in a folder that the summary names."""
import argparse
import os
import random
import shutil
import subprocess
import sys
import tempfile

SANITIZER_MARKS = (b"ERROR: AddressSanitizer", b"ERROR: LeakSanitizer", b"runtime error:",
                   b"SUMMARY: UndefinedBehaviorSanitizer")
WEIRD = [b"", b"-", b"--", b"=", b">", b"/", b"//", b"\\", b"..", b"\xff\xfe", b"\x1b[2J",
         b"\n", b"\r\n", b"%s%n", b"-1", b"0", b"4294967296", b"99999999999999999999",
         b"9" * 400, b"a" * 5000, b"\xc3\xa9", b"\xed\xa0\x80", b"\x00"]


def mutate(rng, data, rounds=None):
    data = bytearray(data)
    for _ in range(rounds or rng.randint(1, 8)):
        kind = rng.randrange(6)
        at = rng.randint(0, len(data))
        if kind == 0 and data:  # flip a byte
            data[rng.randrange(len(data))] = rng.randrange(256)
        elif kind == 1:  # insert something odd
            data[at:at] = rng.choice(WEIRD)
        elif kind == 2 and data:  # cut a run
            del data[at:at + rng.randint(1, 64)]
        elif kind == 3 and data:  # repeat a run
            start = rng.randrange(len(data))
            data[at:at] = data[start:start + rng.randint(1, 200)] * rng.randint(1, 50)
        elif kind == 4:  # a random line
            data[at:at] = bytes(rng.randrange(256) for _ in range(rng.randint(0, 80))) + b"\n"
        else:  # swap two lines
            lines = bytes(data).split(b"\n")
            if len(lines) > 1:
                i, j = rng.randrange(len(lines)), rng.randrange(len(lines))
                lines[i], lines[j] = lines[j], lines[i]
                data = bytearray(b"\n".join(lines))
    return bytes(data)


class Fuzzer:
    def __init__(self, bin_dir, work, keep):
        self.bin = bin_dir
        self.work = work
        self.keep = keep
        self.failures = 0
        self.env = dict(os.environ, QT_QPA_PLATFORM="offscreen", PATH="/usr/bin:/bin",
                        MAVREL_RECORDER="stdio:" + os.path.join(work, "disc.iso"),
                        KORVEX_LOCK_DIR=os.path.join(work, "locks"),
                        ASAN_OPTIONS="detect_leaks=1:abort_on_error=0",
                        UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1")

    def run(self, kind, n, argv, inputs, env_extra=None):
        env = dict(self.env, **(env_extra or {}))
        try:
            result = subprocess.run(argv, cwd=self.work, env=env, capture_output=True,
                                    timeout=60, stdin=subprocess.DEVNULL)
            problem = None
            if result.returncode not in (0, 1, 2):
                problem = "exit status %d" % result.returncode
            elif any(mark in result.stderr for mark in SANITIZER_MARKS):
                problem = "sanitizer report"
            errors = result.stderr
        except subprocess.TimeoutExpired as e:
            problem, errors = "no end within 60 s", e.stderr or b""
        if problem:
            self.failures += 1
            case = os.path.join(self.keep, "%s-%05d" % (kind, n))
            os.makedirs(case, exist_ok=True)
            for name, data in inputs.items():
                with open(os.path.join(case, name), "wb") as f:
                    f.write(data)
            with open(os.path.join(case, "argv"), "wb") as f:
                f.write(b"\0".join(a if isinstance(a, bytes) else os.fsencode(a) for a in argv))
            with open(os.path.join(case, "stderr"), "wb") as f:
                f.write(errors)
            print("%s case %d: %s (kept in %s)" % (kind, n, problem, case), flush=True)

    def sources(self):
        src = os.path.join(self.work, "src")
        if not os.path.exists(src):
            for i, size in enumerate((0, 1, 2048, 70000, 1 << 20)):
                folder = os.path.join(src, "d%d" % (i % 2))
                os.makedirs(folder, exist_ok=True)
                with open(os.path.join(folder, "f%d.bin" % i), "wb") as f:
                    f.write(os.urandom(size))
            os.makedirs(os.path.join(src, "empty"))
        return src

    def profile(self, rng, n):
        seed = (b"[Settings]\r\nMax Disk Size=4481\r\nOutput Directory=" +
                os.fsencode(self.work) + b"/out/\r\nUse ISO=1\r\nUse Joliet=1\r\n"
                b"Use UDF=0\r\nLaunch Burner=0\r\n[Other]\r\nkey = value\r\n")
        data = mutate(rng, seed)
        path = os.path.join(self.work, "mavrel.ini")
        with open(path, "wb") as f:
            f.write(data)
        os.makedirs(os.path.join(self.work, "out"), exist_ok=True)
        argv = [os.path.join(self.bin, "mavrel"), "--batch", "--json", "-", self.sources()]
        if rng.random() < 0.3:
            argv[2:2] = ["--write", "all"]
        self.run("profile", n, argv, {"mavrel.ini": data}, {"MAVREL_INI": path})

    def burnlist(self, rng, n):
        src = self.sources()
        lines = []
        for folder, _, names in os.walk(src):
            for name in names:
                path = os.path.join(folder, name)
                lines.append(os.path.relpath(path, src).encode() + b">" + path.encode())
        lines.append(b"empty>" + os.path.join(src, "empty").encode())
        data = mutate(rng, b"\r\n".join(lines) + b"\r\n")
        path = os.path.join(self.work, "list.burn")
        with open(path, "wb") as f:
            f.write(data)
        fs = rng.choice(["iso", "joliet", "udf", "iso,joliet,udf"])
        argv = [os.path.join(self.bin, "discimage"), "--fs", fs, "--out",
                os.path.join(self.work, "list.iso"), "--list", path]
        self.run("burnlist", n, argv, {"list.burn": data})

    def cmdline(self, rng, n):
        tokens = ["--batch", "--disk-size", "--pack", "in-order", "keep-folders", "flat",
                  "--tries", "--seed", "--write", "none", "all", "0", "1", "--backend",
                  "internal", "iso", "irp", "--format", "udf", "joliet", "iso1999", "--out",
                  "--launch", "--no-launch", "--json", "-", self.sources(),
                  os.path.join(self.work, "out"), os.path.join(self.work, "plan.json")]
        argv = [b"--batch"]
        for _ in range(rng.randint(0, 12)):
            token = os.fsencode(rng.choice(tokens))
            if rng.random() < 0.2:
                token = mutate(rng, token, 1)
            argv.append(token.replace(b"\0", b""))
        if rng.random() < 0.7:
            argv.append(os.fsencode(self.sources()))
        self.run("cmdline", n, [os.fsencode(os.path.join(self.bin, "mavrel"))] + argv,
                 {"argv.txt": b"\n".join(argv)},
                 {"MAVREL_INI": os.path.join(self.work, "none.ini")})


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("bin_dir")
    parser.add_argument("--cases", type=int, default=2000)
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--only", choices=["profile", "burnlist", "cmdline"])
    args = parser.parse_args()
    keep = tempfile.mkdtemp(prefix="fuzz-failures-")
    total = 0
    for kind in ["profile", "burnlist", "cmdline"]:
        if args.only and kind != args.only:
            continue
        rng = random.Random("%d-%s" % (args.seed, kind))
        work = tempfile.mkdtemp(prefix="fuzz-%s-" % kind)
        fuzzer = Fuzzer(os.path.abspath(args.bin_dir), work, keep)
        for n in range(args.cases):
            getattr(fuzzer, kind)(rng, n)
        shutil.rmtree(work, ignore_errors=True)
        print("%s: %d cases, %d failed" % (kind, args.cases, fuzzer.failures), flush=True)
        total += fuzzer.failures
    if total == 0:
        os.rmdir(keep)
    else:
        print("failing inputs are in " + keep)
    return 1 if total else 0


if __name__ == "__main__":
    sys.exit(main())
