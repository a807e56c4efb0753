"""The README's exit-status table, row by row: every situation a row names, run as a user would,
ends with that row's status and its status line.

Needs FERRYGATE_BIN; the refused pass phrase display runs as nobody (through setpriv) when the
tests run as root. Every process started here ends by itself or is stopped, within WAIT."""

import itertools
import json
import os
import pwd
import re
import shutil
import signal
import socket
import subprocess
import tempfile
import time
import unittest

from relay_fixture import free_port

BIN = os.path.abspath(os.environ.get("FERRYGATE_BIN", ""))
WAIT = 10.0
NO_USER = "fg-no-such-user-5e1d"


def setUpModule():
    if not os.environ.get("FERRYGATE_BIN"):
        raise unittest.SkipTest("FERRYGATE_BIN is not set")


def wait_for(predicate):
    deadline = time.monotonic() + WAIT
    while not predicate() and time.monotonic() < deadline:
        time.sleep(0.02)
    return predicate()


def ended(pid):
    """True once PID has exited (gone, or a zombie waiting for its new parent)."""
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().rsplit(") ", 1)[1].startswith("Z")
    except OSError:
        return True


class ExitStatusTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="fg-exit-")
        self.addCleanup(shutil.rmtree, self.dir, True)
        os.chmod(self.dir, 0o755)
        self.home = os.path.join(self.dir, "home")
        self.tmp = os.path.join(self.dir, "tmp")
        os.mkdir(self.home)
        os.mkdir(self.tmp)
        self.runs = itertools.count()

    def path(self, name):
        return os.path.join(self.dir, name)

    def write(self, name, text):
        with open(self.path(name), "w") as f:
            f.write(text)
        os.chmod(self.path(name), 0o644)
        return self.path(name)

    def config(self, name="cfg.json", port=None, listen=None, **top):
        t = {"listen": {"address": "127.0.0.1", "port": port or free_port()},
             "connect": {"address": "127.0.0.1", "port": 9}}
        t["listen"].update(listen or {})
        return self.write(name, json.dumps(dict(top, tunnels=[t])))

    def env(self):
        return {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": self.home,
                "TMPDIR": self.tmp}

    def start(self, args, prefix=(), cwd=None):
        """Starts the program with ARGS; its output goes to files (a background copy may keep
        them open). Gives the process and the paths of its standard output and error."""
        n = next(self.runs)
        out, err = self.path("%d.out" % n), self.path("%d.err" % n)
        with open(out, "wb") as o, open(err, "wb") as e:
            proc = subprocess.Popen(list(prefix) + [BIN, "--mono"] + args, stdin=subprocess.DEVNULL,
                                    stdout=o, stderr=e, env=self.env(), cwd=cwd or self.dir)
        self.addCleanup(lambda: proc.poll() is None and (proc.kill(), proc.wait()))
        return proc, out, err

    def run_fg(self, args, prefix=(), cwd=None):
        proc, _, err = self.start(args, prefix, cwd)
        try:
            status = proc.wait(timeout=WAIT)
        except subprocess.TimeoutExpired:
            self.fail("did not end: %s" % args)
        return status, self.read(err)

    @staticmethod
    def read(path):
        with open(path, "rb") as f:
            return f.read().decode(errors="replace")

    def check(self, cases):
        """CASES: (situation, arguments, status, a line the standard error must hold)."""
        for name, args, status, line in cases:
            with self.subTest(name):
                got, err = self.run_fg(args)
                self.assertEqual(got, status, err)
                self.assertIn(line, err)

    # -- 0 ----------------------------------------------------------------------------------

    def test_0_normal_ends(self):
        self.check([
            ("--version", ["--version"], 0, ""),
            ("--help", ["--help"], 0, ""),
            ("-h", ["-h"], 0, "Usage of "),
            ("--showcfg", ["--showcfg", "--config", self.config()], 0, ""),
        ])
        for sig in (signal.SIGINT, signal.SIGTERM, signal.SIGQUIT):
            with self.subTest(signal=sig.name):
                proc, _, err = self.start(["--foreground", "--config", self.config(user=self.me())])
                self.assertTrue(wait_for(lambda: "Start successfully." in self.read(err)))
                proc.send_signal(sig)
                self.assertEqual(proc.wait(timeout=WAIT), 0)

    def test_0_launcher_that_started_its_copy(self):
        proc, out, err = self.start(["--show-pid", "--config", self.config(user=self.me())])
        self.assertEqual(proc.wait(timeout=WAIT), 0, self.read(err))
        self.assertTrue(wait_for(lambda: re.search(r"PID: (\d+)", self.read(out))))
        copy = int(re.search(r"PID: (\d+)", self.read(out)).group(1))
        os.kill(copy, signal.SIGTERM)
        self.assertTrue(wait_for(lambda: ended(copy)))

    # -- 1 ----------------------------------------------------------------------------------

    def test_1_options_and_the_configuration_path(self):
        shutil.copy(self.config(), os.path.join(self.home, "ferrygate.json"))
        self.check([
            ("two mode options", ["--foreground", "--showcfg"], 1,
             "ABORTED: Option --foreground, --daemon, --showcfg, --help, and --version are "
             "mutually exclusive."),
            ("--daemon without --config, a default configuration found", ["--daemon"], 1,
             "ABORTED: The --config option is required."),
        ])
        gone = self.path("gone")
        os.mkdir(gone)
        proc, _, err = self.start(["--showcfg", "--config", "cfg.json"], cwd=gone, prefix=[
            "sh", "-c", 'cd "$0" && rmdir "$0" && exec "$@"', gone])
        self.assertEqual(proc.wait(timeout=WAIT), 1)
        self.assertIn("ABORTED: Cannot get the absolute path to configuration file: cfg.json.",
                      self.read(err))

    # -- 2 ----------------------------------------------------------------------------------

    def test_2_command_line_and_invalid_configuration(self):
        self.check([
            ("malformed command line", ["--no-such-option"], 2,
             "flag provided but not defined: -no-such-option"),
            ("no --config, no default configuration", ["--showcfg"], 2,
             "ABORTED: Cannot find configuration file."),
            ("--daemon without --config, no default configuration", ["--daemon"], 2,
             "ABORTED: Cannot find configuration file."),
            ("files that do not load", ["--foreground", "--config", self.config(
                listen={"certs": [{"cert": "missing.pem", "key": "missing.key"}]})], 2,
             "ABORTED: Failed read certiticate or private key files."),
        ])
        subprocess.run(["openssl", "req", "-x509", "-nodes", "-newkey", "ec", "-pkeyopt",
                        "ec_paramgen_curve:P-256", "-subj", "/CN=x", "-days", "2",
                        "-keyout", self.path("k.pem"), "-out", self.path("c.pem")],
                       check=True, timeout=60, capture_output=True)
        cfg = self.config(user=self.me(), listen={
            "certs": [{"cert": "c.pem", "key": "k.pem"}], "custom": "minversion: tls9"})
        status, err = self.run_fg(["--foreground", "--config", cfg])
        self.assertEqual(status, 2, err)
        self.assertRegex(err, r"ABORTED: Tunnel <.*> listen settings is invalid\.")

    # -- 3 ----------------------------------------------------------------------------------

    def test_3_configuration_that_cannot_be_read_or_shown(self):
        self.check([
            ("--config naming a missing file", ["--config", self.path("missing.json")], 3,
             "ABORTED: Failed to read configuration file: %s." % self.path("missing.json")),
            ("not preprocessable", ["--showcfg", "--config", self.write("p.json", "%missing\n")],
             3, "ABORTED: Failed to read configuration file: "),
            ("not decodable", ["--showcfg", "--config", self.write("d.json", "[")], 3,
             "ABORTED: Failed to read configuration file: "),
        ])
        cfg = self.config(listen={"certs": [{"cert": "c", "key": "k", "passphrase": "p"}]})
        as_nobody = ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"]
        proc, _, err = self.start(["--showcfg", "--passphrase", "--config", cfg],
                                  prefix=as_nobody if os.geteuid() == 0 else ())
        self.assertEqual(proc.wait(timeout=WAIT), 3, self.read(err))
        self.assertIn("ABORTED: Displaying pass phrases requires running as root.", self.read(err))

    # -- 4 ----------------------------------------------------------------------------------

    def test_4_identity_handoff_and_service_start(self):
        for mode in ([], ["--foreground"]):
            with self.subTest("unknown user", mode=mode):
                status, err = self.run_fg(mode + ["--config", self.config(user=NO_USER)])
                self.assertEqual(status, 4, err)
                self.assertIn("ABORTED: Failed to get user %s information." % NO_USER, err)
        shutil.rmtree(self.tmp)
        status, err = self.run_fg(["--config", self.config(user=self.me())])
        self.assertEqual(status, 4, err)
        self.assertIn("ABORTED: Failed to create temporary file.", err)

    def test_4_no_tunnel_could_listen_only_in_the_foreground(self):
        with socket.socket() as taken:
            taken.bind(("127.0.0.1", 0))
            taken.listen()
            cfg = self.config(user=self.me(), port=taken.getsockname()[1])
            status, err = self.run_fg(["--foreground", "--config", cfg])
            self.assertEqual(status, 4, err)
            self.assertIn("ABORTED: No tunnels were activated.", err)

            # The launcher has ended with 0 before its copy finds out; the copy says so on the
            # same terminal and ends by itself.
            proc, _, err = self.start(["--config", cfg])
            self.assertEqual(proc.wait(timeout=WAIT), 0, self.read(err))
            self.assertTrue(wait_for(lambda: "No tunnels were activated." in self.read(err)),
                            self.read(err))

    @staticmethod
    def me():
        return pwd.getpwuid(os.getuid()).pw_name


if __name__ == "__main__":
    unittest.main()
