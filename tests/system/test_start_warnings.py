"""Start-up warnings for mistakes in the configuration, as a user meets them: each mistaken
configuration gives its exact warning lines before "Start successfully.", in the foreground and
through the launcher (printed once, by the launcher; its copy reads the hand-off file and prints
none again); the same configuration without the mistake gives none; --showcfg prints none.
NO_COLOR makes the launcher and its copy print plain lines."""

import getpass
import json
import os
import re
import signal
import subprocess
import tempfile
import time
import unittest

from relay_fixture import BIN, WAIT, free_port, wait_until
from tls_fixture import Pki

PKI = None
START = "SUCCESS: Start successfully.\n"


def setUpModule():
    global PKI
    PKI = Pki()
    PKI.self_signed("server", "server.test", ["IP:127.0.0.1"])


def tearDownModule():
    PKI.close()


def pair(**extra):
    return dict({"cert": PKI.path("server"), "key": PKI.key("server")}, **extra)


def tls(**extra):
    """A TLS listening side trusting its own certificate for client checks."""
    return dict({"certs": [pair()], "ca": [PKI.path("server")]}, **extra)


def cases():
    """(name, mistaken (top, listen, connect), the same without the mistake, warning texts);
    a value None removes the key from the base tunnel."""
    return [
        ("cert for certs", ({}, {"cert": [pair()]}, {}), ({}, {"Certs": [pair()]}, {}),
         ['Unknown key "cert" in tunnels[0].listen is ignored.']),
        ("prot for port", ({}, {"port": None, "prot": 0}, {}), ({}, {}, {}),
         ['Unknown key "prot" in tunnels[0].listen is ignored.']),
        ("a key of a certificate pair", ({}, {"certs": [pair(keyfile="x")]}, {}),
         ({}, {"certs": [pair()]}, {}),
         ['Unknown key "keyfile" in tunnels[0].listen.certs[0] is ignored.']),
        ("a key at the top", ({"usr": "nobody"}, {}, {}), ({"USER": getpass.getuser()}, {}, {}),
         ['Unknown key "usr" at the top level is ignored.']),
        ("client-auth misspelt", ({}, tls(**{"client-auth": "requierd"}), {}),
         ({}, tls(**{"client-auth": "Required"}), {}),
         ['Unknown client-auth word "requierd" in tunnels[0].listen, no client certificate is '
          'asked for.']),
        ("client-verify in another case",
         ({}, tls(**{"client-auth": "any", "client-verify": "Cert"}), {}),
         ({}, tls(**{"client-auth": "any", "client-verify": "cert"}), {}),
         ['Unknown client-verify word "Cert" in tunnels[0].listen, no pin check is made.']),
        ("server-verify in another case", ({}, {}, {"tls": True, "server-verify": "Skip"}),
         ({}, {}, {"tls": True, "server-verify": "skip"}),
         ['Unknown server-verify word "Skip" in tunnels[0].connect, verification stays on and no '
          'pin check is made.']),
        ("custom item without a colon",
         ({}, tls(custom="minversion tls1.2; maxversion: tls1.3"), {}),
         ({}, tls(custom="minversion: tls1.2; maxversion: tls1.3;"), {}),
         ['Custom TLS item "minversion tls1.2" in tunnels[0].listen has no ":" and is ignored.']),
        ("no tunnels", ({"tunnels": []}, {}, {}), ({}, {}, {}),
         ["The configuration has no tunnels, nothing is relayed."]),
        ("several mistakes", ({"grup": "x"}, {"prot": 1, "client-auth": "yes"}, {"timout": 3}),
         ({"group": ""}, {"client-auth": "no"}, {"timeout": 3}),
         ['Unknown key "prot" in tunnels[0].listen is ignored.',
          'Unknown key "timout" in tunnels[0].connect is ignored.',
          'Unknown key "grup" at the top level is ignored.',
          'Unknown client-auth word "yes" in tunnels[0].listen, no client certificate is asked '
          'for.']),
    ]


def configuration(top, listen, connect):
    sides = [{"address": "127.0.0.1", "port": free_port()},
             {"address": "127.0.0.1", "port": free_port()}]
    for side, extra in zip(sides, (listen, connect)):
        for key, value in extra.items():
            if value is None:
                side.pop(key, None)
            else:
                side[key] = value
    cfg = {"tunnels": [{"listen": sides[0], "connect": sides[1]}]}
    cfg.update(top)
    return cfg


def gone(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0] == "Z"
    except OSError:
        return True


class StartWarningsTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory(prefix="fg-warn-")
        self.addCleanup(self.dir.cleanup)

    def path(self, name):
        return os.path.join(self.dir.name, name)

    def write(self, cfg):
        with open(self.path("config.json"), "w") as f:
            json.dump(cfg, f)
        return self.path("config.json")

    def run_until_started(self, args, env=None):
        """Runs ferrygate with ARGS until "Start successfully." is written; stops it (and a
        background copy, found by its --show-pid line) and gives (stdout, stderr)."""
        out_path, err_path = self.path("out"), self.path("err")

        def read(p):
            with open(p, "rb") as f:
                return f.read().decode(errors="replace")

        env = dict(os.environ, **(env or {}))
        with open(out_path, "wb") as out, open(err_path, "wb") as err:
            proc = subprocess.Popen([BIN] + args, stdin=subprocess.DEVNULL, stdout=out,
                                    stderr=err, env=env)
        copy = None
        try:
            started = wait_until(lambda: "Start successfully." in read(err_path)
                                 or (proc.poll() not in (None, 0)))
            self.assertTrue(started and proc.poll() in (None, 0), read(err_path))
            if "--foreground" not in args:
                self.assertEqual(proc.wait(WAIT), 0, read(err_path))
                found = wait_until(lambda: re.search(r"FerryGate PID: (\d+)\n", read(out_path)))
                self.assertTrue(found, read(out_path))
                copy = int(re.search(r"FerryGate PID: (\d+)\n", read(out_path)).group(1))
        finally:
            if copy is not None:
                os.kill(copy, signal.SIGTERM)
                self.assertTrue(wait_until(lambda: gone(copy)), "the copy did not stop")
            if proc.poll() is None:
                proc.send_signal(signal.SIGTERM)
            proc.wait(WAIT)
        return read(out_path), read(err_path)

    def check_runs(self, cfg, warnings):
        want = "".join(f"WARNING: {w}\n" for w in warnings) + START
        config = self.write(cfg)
        for mode in (["--foreground"], ["--show-pid"]):
            with self.subTest(mode=mode[0]):
                _, err = self.run_until_started(mode + ["--mono", "--config", config])
                self.assertEqual(err, want)

    def test_each_mistake_warns_and_the_same_run_without_it_does_not(self):
        for name, mistaken, corrected, warnings in cases():
            with self.subTest(name):
                self.check_runs(configuration(*mistaken), warnings)
            with self.subTest(name + ", corrected"):
                self.check_runs(configuration(*corrected), [])

    def test_warnings_stand_above_the_fatal_line_a_mistake_leads_to(self):
        cases = [
            # (configuration, fatal line, exit status)
            (configuration({}, {"cert": [pair()], "certs": [{"cert": PKI.path("server")}]}, {}),
             "ABORTED: Failed read certiticate or private key files.\n", 2),
            (configuration({}, {"prot": 1}, {"proxy-protocol": 7}), None, 2),
        ]
        for cfg, fatal, status in cases:
            for mode in (["--foreground"], []):
                with self.subTest(fatal=fatal, mode=mode):
                    p = subprocess.run([BIN, "--mono", "--config", self.write(cfg)] + mode,
                                       capture_output=True, stdin=subprocess.DEVNULL,
                                       timeout=WAIT)
                    lines = p.stderr.decode().splitlines(keepends=True)
                    self.assertEqual(p.returncode, status, p.stderr)
                    self.assertTrue(lines[0].startswith("WARNING: Unknown key "), lines)
                    self.assertTrue(lines[-1].startswith("ABORTED: "), lines)
                    if fatal:
                        self.assertEqual(lines[-1], fatal)

    def test_showcfg_prints_no_warning(self):
        for name, mistaken, _, _ in cases():
            with self.subTest(name):
                config = self.write(configuration(*mistaken))
                p = subprocess.run([BIN, "--showcfg", "--mono", "--config", config],
                                   capture_output=True, stdin=subprocess.DEVNULL, timeout=WAIT)
                self.assertEqual((p.returncode, p.stderr), (0, b""))
                self.assertTrue(p.stdout.startswith(b"\nFerryGate (version "), p.stdout)
                self.assertNotIn(b"WARNING", p.stdout)
                self.assertNotIn(b"Unknown", p.stdout)

    def test_no_color_makes_the_launcher_and_its_copy_plain(self):
        config = self.write(configuration({"usr": "x"}, {}, {}))
        out, err = self.run_until_started(["--show-pid", "--config", config],
                                          env={"NO_COLOR": "1"})
        self.assertEqual(err, 'WARNING: Unknown key "usr" at the top level is ignored.\n' + START)
        self.assertNotIn("\x1b", out)
        self.assertIn("\nFerryGate PID: ", out)


if __name__ == "__main__":
    unittest.main()
