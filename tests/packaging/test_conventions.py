#!/usr/bin/env python3
"""The four programs' entry points and the package agree on conventions: --version prints the
project's version (which the changelog, the manual pages and the software-centre files name
too), -h is --help, an unknown option is exit status 2 with the usage and never opens a window,
and the package depends on every program its data scripts run."""
import argparse
import os
import re
import subprocess
import sys
import tempfile
import unittest

ARGS = None
PROGRAMS = ["mavrel", "korvex", "discimage", "discburn"]


def run(program, *args):
    with tempfile.TemporaryDirectory() as home:
        env = dict(os.environ, HOME=home, QT_QPA_PLATFORM="offscreen",
                   MAVREL_INI=os.path.join(home, "mavrel.ini"),
                   KORVEX_INI=os.path.join(home, "korvex.ini"),
                   KORVEX_LOCK_DIR=os.path.join(home, "locks"))
        # A window that opened would wait for a click: the timeout reports it.
        return subprocess.run([os.path.join(ARGS.bin, program), *args], env=env,
                              stdin=subprocess.DEVNULL, capture_output=True, text=True,
                              timeout=30)


class ProgramConventions(unittest.TestCase):
    def test_version(self):
        for program in PROGRAMS:
            with self.subTest(program=program):
                result = run(program, "--version")
                self.assertEqual((result.returncode, result.stdout),
                                 (0, "%s %s\n" % (program, ARGS.version)))

    def test_short_help_is_help(self):
        for program in PROGRAMS:
            with self.subTest(program=program):
                long_help, short_help = run(program, "--help"), run(program, "-h")
                self.assertEqual(long_help.returncode, 0)
                self.assertIn("usage", long_help.stdout)
                self.assertEqual((short_help.returncode, short_help.stdout),
                                 (0, long_help.stdout))

    def test_unknown_option_is_exit_2_with_the_usage(self):
        cases = [(program, ["--no-such-option"]) for program in PROGRAMS]
        cases += [
            ("mavrel", ["--disk-size", "700"]),  # a batch option without --batch
            ("mavrel", ["--batch", "--no-such-option", "/tmp"]),
            ("korvex", ["--udf", "--verbose"]),
            ("korvex", ["--batch", "--verbose"]),
        ]
        for program, args in cases:
            with self.subTest(program=program, args=args):
                try:
                    result = run(program, *args)
                except subprocess.TimeoutExpired:
                    self.fail("%s %s opened its window" % (program, " ".join(args)))
                self.assertEqual(result.returncode, 2, result.stderr)
                self.assertIn("usage", result.stderr)
                self.assertEqual(result.stdout, "")

    def test_help_after_a_command(self):
        for args in (["--verify", "--help"], ["--find", "-h"], ["--batch", "--help"]):
            with self.subTest(args=args):
                result = run("mavrel", *args)
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertIn("mavrel --verify PATH", result.stdout)

    def test_help_after_double_dash_is_an_operand(self):
        # "--" ends the options: a file called -h is looked for, not the help.
        result = run("mavrel", "--verify", "--", "-h")
        self.assertEqual(result.returncode, 2)
        self.assertNotIn("usage", result.stdout)


class PackageConventions(unittest.TestCase):
    def source(self, *parts):
        with open(os.path.join(ARGS.source, *parts), encoding="utf-8") as f:
            return f.read()

    def test_every_place_names_the_project_version(self):
        version = re.escape(ARGS.version)
        self.assertRegex(self.source("packaging", "changelog").splitlines()[0],
                         r"^mavrel \(%s\) " % version)
        for program in PROGRAMS:
            self.assertRegex(self.source("data", "man", program + ".1").splitlines()[0],
                             r'"Mavrel %s"' % version)
        for program in ("mavrel", "korvex"):
            xml = self.source("data", "desktop", program + ".metainfo.xml")
            self.assertRegex(xml, r'<release version="%s"' % version)
            first = re.search(r'<release version="([^"]+)"', xml).group(1)
            self.assertEqual(first, ARGS.version, "the newest release comes first")

    def test_package_depends_on_what_the_scripts_run(self):
        with open(ARGS.cpack, encoding="utf-8") as f:
            match = re.search(r'set\(CPACK_DEBIAN_PACKAGE_DEPENDS "([^"]*)"\)', f.read())
        self.assertIsNotNone(match)
        depends = {word.strip().split(" ")[0] for word in match.group(1).split(",")}
        # The programs a script may start, and the Debian package that has each.
        packages = {"python3": "python3", "xorriso": "xorriso", "xorrisofs": "xorriso",
                    "genisoimage": "genisoimage", "mkisofs": "genisoimage",
                    "iconv": "libc-bin", "perl": "perl"}
        data = os.path.join(ARGS.source, "data")
        for name in sorted(os.listdir(data)):
            if not name.endswith(".sh"):
                continue
            code = "\n".join(line for line in self.source("data", name).splitlines()
                             if not line.lstrip().startswith("#"))
            for program, package in packages.items():
                if re.search(r"(?<![\w.-])%s(?![\w.-])" % re.escape(program), code):
                    with self.subTest(script=name, program=program):
                        self.assertIn(package, depends)


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--bin", required=True)
    parser.add_argument("--source", required=True)
    parser.add_argument("--version", required=True)
    parser.add_argument("--cpack", required=True)
    ARGS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0], *rest])
