"""The command line as a user meets it: banner, usage screen, parser errors, mode exclusion."""
import os
import re
import subprocess
import tempfile
import unittest

BIN = os.environ.get("FERRYGATE_BIN", os.path.join(os.path.dirname(__file__), "../../build/ferrygate"))
BIN = os.path.abspath(BIN)
ESC = re.compile(rb"\x1b\[[0-9;]*m")
MONO_BANNER = b"\nFerryGate (version 1.1, build 6137)\n"


def run(args, env=None, cwd=None, argv0=None):
    home = tempfile.mkdtemp()
    e = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": home}
    if env:
        e.update(env)
    p = subprocess.run([argv0 or BIN] + args, executable=BIN, env=e, cwd=cwd,
                       stdin=subprocess.DEVNULL, capture_output=True, timeout=20)
    os.rmdir(home)
    return p


class Banner(unittest.TestCase):
    def test_version_mono_is_exact(self):
        p = run(["--version", "--mono"])
        self.assertEqual(p.returncode, 0)
        self.assertEqual(p.stdout, MONO_BANNER + b"\n\n")
        self.assertEqual(p.stderr, b"")

    def test_version_colour(self):
        p = run(["-version"])
        self.assertEqual(p.returncode, 0)
        self.assertEqual(p.stdout, b"\n\x1b[38;5;13;1mFerryGate \x1b[0m(version \x1b[38;5;27m1.1\x1b[0m, "
                                   b"build \x1b[38;5;33m6137\x1b[0m)\n\n\n")

    def test_version_reads_no_configuration(self):
        p = run(["--version", "--config", "/nonexistent/file.json"])
        self.assertEqual(p.returncode, 0)
        self.assertEqual(p.stderr, b"")


class Usage(unittest.TestCase):
    def test_help_mono_banner_coloured_screen(self):
        p = run(["--help", "--mono"])
        self.assertEqual(p.returncode, 0)
        self.assertTrue(p.stdout.startswith(MONO_BANNER + b"\n\x1b[1mUsage:\x1b[0m\n\n"))
        self.assertTrue(p.stdout.endswith(b"     Disable to colorize the output.\n\n\n"))
        plain = ESC.sub(b"", p.stdout)
        self.assertIn(b"1. ferrygate --config=<CONFIG_FILE> [--mono] [--foreground] [--show-pid] [--daemon]\n\n", plain)
        self.assertIn(b"2. ferrygate --showcfg [--config=<CONFIG_FILE>] [--passphrase] [--mono]\n\n", plain)
        self.assertIn(b"   --version\n      Display version information.\n\n", plain)

    def test_directory_line_names_the_executable_directory_twice(self):
        p = run(["--help"])
        d = os.path.dirname(BIN).encode()
        line = (b"      - \x1b[38;5;27m" + d + b"/ferrygate.json\x1b[0m\n"
                b"        (directory where the command is located)\n"
                b"      - \x1b[38;5;27m~/ferrygate.json\x1b[0m\n"
                b"      - \x1b[38;5;27m/etc/ferrygate/config.json\x1b[0m\n\n")
        self.assertEqual(p.stdout.count(line), 2)

    def test_directory_line_when_the_executable_cannot_be_found(self):
        # A bare name that PATH does not lead to: the fixed variant stands in both lists.
        p = run(["--help"], env={"PATH": "/nonexistent"}, argv0="ferrygate-not-on-path")
        self.assertEqual(p.returncode, 0)
        line = (b"      - \x1b[38;5;27mferrygate.json\x1b[0m in the directory where the command is located\n")
        self.assertEqual(p.stdout.count(line), 2)

    def test_percent_in_directory_printed_as_is(self):
        with tempfile.TemporaryDirectory(prefix="a%sb%d") as d:
            exe = os.path.join(d, "ferrygate")
            os.symlink(BIN, exe)
            p = subprocess.run([exe, "--help"], capture_output=True, timeout=20, stdin=subprocess.DEVNULL)
            self.assertIn(d.encode() + b"/ferrygate.json", p.stdout)


class ParserErrors(unittest.TestCase):
    def test_errors_and_listing(self):
        cases = [
            (["-x"], 2, b"flag provided but not defined: -x\n"),
            (["--mono=maybe"], 2, b'invalid boolean value "maybe" for -mono: parse error\n'),
            (["--config"], 2, b"flag needs an argument: -config\n"),
            (["---mono"], 2, b"bad flag syntax: ---mono\n"),
            (["-h"], 0, b""),
        ]
        for args, status, first in cases:
            with self.subTest(args=args):
                p = run(args)
                self.assertEqual(p.returncode, status)
                self.assertEqual(p.stdout, b"")
                self.assertTrue(p.stderr.startswith(first + b"Usage of " + BIN.encode() + b":\n  -config string\n"))
                self.assertTrue(p.stderr.endswith(b"  -version\n    \tDisplay version information.\n"))

    def test_mode_exclusion(self):
        for args in (["--version", "--help"], ["--daemon", "--foreground"], ["--showcfg", "--help", "--version"]):
            with self.subTest(args=args):
                p = run(args + ["--mono"])
                self.assertEqual(p.returncode, 1)
                self.assertEqual(p.stdout, b"\n")
                self.assertEqual(p.stderr, b"ABORTED: Option --foreground, --daemon, --showcfg, --help, "
                                           b"and --version are mutually exclusive.\n")

    def test_mode_exclusion_colour(self):
        p = run(["--version", "--showcfg"])
        self.assertEqual(p.returncode, 1)
        self.assertEqual(p.stderr, b"\x1b[38;5;124;1mABORTED: \x1b[0;38;5;9mOption --foreground, --daemon, "
                                   b"--showcfg, --help, and --version are mutually exclusive.\x1b[0m\n")

    def test_parsing_stops_at_first_non_option(self):
        # "start --help" is the launcher with no configuration anywhere.
        p = run(["--mono", "start", "--help"])
        self.assertEqual(p.stdout, MONO_BANNER + b"\n\n")
        self.assertEqual(p.stderr, b"ABORTED: Cannot find configuration file.\n")
        self.assertEqual(p.returncode, 2)


class NoColor(unittest.TestCase):
    """A non-empty NO_COLOR acts as --mono: banner, status lines and the display are plain; the
    usage screen stays coloured as it does with --mono. An empty NO_COLOR asks for nothing."""

    def test_banner_and_status_lines(self):
        cases = [
            # (arguments, what --mono gives is what NO_COLOR gives)
            ["--version"],
            ["--help"],
            ["--version", "--showcfg"],            # a fatal line from the option check
            ["--config", "/nonexistent/f.json"],   # a fatal line after the banner
        ]
        for args in cases:
            with self.subTest(args=args):
                mono = run(args + ["--mono"])
                plain = run(args, env={"NO_COLOR": "1"})
                self.assertEqual((plain.returncode, plain.stdout, plain.stderr),
                                 (mono.returncode, mono.stdout, mono.stderr))
                coloured = run(args, env={"NO_COLOR": ""})
                self.assertIn(b"\x1b[", coloured.stdout + coloured.stderr)
                self.assertNotEqual(coloured.stdout + coloured.stderr, mono.stdout + mono.stderr)
        self.assertEqual(run(["--version"], env={"NO_COLOR": "0"}).stdout, MONO_BANNER + b"\n\n")

    def test_configuration_display(self):
        with tempfile.TemporaryDirectory() as d:
            cfg = os.path.join(d, "c.json")
            with open(cfg, "w") as f:
                f.write('{"user": "u", "tunnels": [{"listen": {"port": 1}}]}')
            mono = run(["--showcfg", "--mono", "--config", cfg])
            plain = run(["--showcfg", "--config", cfg], env={"NO_COLOR": "yes"})
            self.assertEqual(mono.returncode, 0, mono.stderr)
            self.assertEqual((plain.returncode, plain.stdout, plain.stderr),
                             (mono.returncode, mono.stdout, mono.stderr))
            self.assertNotIn(b"\x1b", plain.stdout)
            self.assertIn(b'"port": 1', plain.stdout)


if __name__ == "__main__":
    unittest.main()
