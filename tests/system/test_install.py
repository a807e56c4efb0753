"""What ferrygate installs: the install tree (`cmake --install` into a private prefix), the
systemd unit (checked by systemd-analyze and run by its own command line with a notification
socket), the manual page (rendered by man with warnings on, and complete: every option, key and
custom TLS setting the program knows), and the Debian package made by cpack (dependencies,
files unpacked with dpkg-deb -x, lintian)."""

import filecmp
import gzip
import json
import os
import re
import shlex
import subprocess
import tempfile
import unittest

from relay_fixture import (BIN, WAIT, Backend, Ferrygate, echo, free_port, listening_ports,
                           tunnel)
from test_readiness import NotifySocket

SOURCE = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
BUILD = os.environ.get("FERRYGATE_BUILD", os.path.dirname(os.path.abspath(BIN)))
MAN_SOURCE = os.path.join(SOURCE, "doc", "ferrygate.1")
SLOW = 300  # seconds: cpack and lintian on a busy machine

EXAMPLES = ["includes.json", "mutual-tls-pinning.json", "plain-relay.json",
            "proxy-accept.json", "proxy-send.json", "tls-origination.json", "tls-termination.json", "tunnels.d/imap.json",
            "tunnels.d/web.json"]
INSTALLED = ["bin/ferrygate", "lib/systemd/system/ferrygate.service",
             "lib/sysusers.d/ferrygate.conf", "share/doc/ferrygate/README.md",
             "share/man/man1/ferrygate.1"] + \
            ["share/doc/ferrygate/examples/" + e for e in EXAMPLES]
# The Debian package: the same under /usr, the manual page compressed, plus Debian's own files.
PACKAGED = sorted(["usr/" + f for f in INSTALLED if not f.endswith("ferrygate.1")] +
                  ["usr/share/man/man1/ferrygate.1.gz", "usr/share/doc/ferrygate/copyright",
                   "usr/share/doc/ferrygate/changelog.Debian.gz"])


def run(args, timeout=WAIT, **kw):
    return subprocess.run(args, stdin=subprocess.DEVNULL, capture_output=True, timeout=timeout,
                          **kw)


def files_under(root):
    found = []
    for dirpath, _, names in os.walk(root):
        found += [os.path.relpath(os.path.join(dirpath, n), root) for n in names]
    return sorted(found)


def unit_settings(path):
    """The unit file as {key: [values]}, comments and section headers left out."""
    settings = {}
    with open(path) as f:
        for line in f:
            line = line.strip()
            if line and not line.startswith(("#", "[")):
                key, value = line.split("=", 1)
                settings.setdefault(key, []).append(value)
    return settings


def sanitizer_runtime_packages(binary):
    """Debian's packages of the sanitizer runtimes the binary needs (libasan.so.8: libasan8),
    read from its dynamic section; none for a build without sanitizers."""
    dynamic = run(["objdump", "-p", binary]).stdout.decode()
    return ["lib%ssan%s" % m for m in
            re.findall(r"^\s*NEEDED\s+lib(a|ub|t|l|hwa)san\.so\.(\d+)$", dynamic, re.M)]


def banner(binary):
    return run([binary, "--version", "--mono"]).stdout


class InstallTreeTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory(prefix="fg-install-")
        cls.prefix = os.path.join(cls.tmp.name, "prefix")
        p = run(["cmake", "--install", BUILD, "--prefix", cls.prefix], timeout=SLOW)
        if p.returncode != 0:
            raise AssertionError(p.stderr.decode())
        cls.unit = os.path.join(cls.prefix, "lib/systemd/system/ferrygate.service")

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def test_installs_each_file_where_documented(self):
        self.assertEqual(files_under(self.prefix), sorted(INSTALLED))
        binary = os.path.join(self.prefix, "bin/ferrygate")
        self.assertTrue(os.access(binary, os.X_OK))
        self.assertEqual(banner(binary), b"\nFerryGate (version 1.1, build 6137)\n\n\n")
        sources = [("share/man/man1/ferrygate.1", "doc/ferrygate.1"),
                   ("share/doc/ferrygate/README.md", "README.md"),
                   ("lib/sysusers.d/ferrygate.conf", "dist/systemd/ferrygate.sysusers")] + \
                  [("share/doc/ferrygate/examples/" + e, "examples/" + e) for e in EXAMPLES]
        for installed, source in sources:
            with self.subTest(file=installed):
                self.assertTrue(filecmp.cmp(os.path.join(self.prefix, installed),
                                            os.path.join(SOURCE, source), shallow=False))

    def test_unit_runs_the_installed_binary_in_the_foreground_with_hardening(self):
        s = unit_settings(self.unit)
        command = shlex.split(s["ExecStart"][0])
        self.assertEqual(command[0], os.path.join(self.prefix, "bin/ferrygate"))
        self.assertIn("--foreground", command)
        expected = {  # key: the one value the unit must give it
            "Type": "notify", "NotifyAccess": "main", "User": "ferrygate", "Group": "ferrygate",
            "Restart": "on-failure", "RestartPreventExitStatus": "1 2 3",
            "AmbientCapabilities": "CAP_NET_BIND_SERVICE",
            "CapabilityBoundingSet": "CAP_NET_BIND_SERVICE",
            "NoNewPrivileges": "yes", "ProtectSystem": "strict", "ProtectHome": "yes",
            "PrivateTmp": "yes", "PrivateDevices": "yes", "RestrictSUIDSGID": "yes",
            "MemoryDenyWriteExecute": "yes", "SystemCallArchitectures": "native",
            "RestrictAddressFamilies": "AF_INET AF_INET6 AF_UNIX",
            "Documentation": "man:ferrygate(1)", "WantedBy": "multi-user.target"}
        for key, value in expected.items():
            with self.subTest(key=key):
                self.assertEqual(s.get(key), [value])
        self.assertEqual(s["SystemCallFilter"], ["@system-service", "~@privileged"])

    def test_systemd_analyze_verify_accepts_the_unit(self):
        # verify also runs `man ferrygate(1)` for Documentation=: the installed page must be found.
        env = dict(os.environ, MANPATH=os.path.join(self.prefix, "share/man"))
        p = run(["systemd-analyze", "verify", self.unit], env=env)
        self.assertEqual((p.returncode, p.stderr, p.stdout), (0, b"", b""))

    def test_exposure_of_the_hardened_unit_is_low(self):
        p = run(["systemd-analyze", "security", "--offline=true", "--no-pager", self.unit])
        self.assertEqual(p.returncode, 0, p.stderr)
        level = re.search(rb"Overall exposure level for ferrygate.service: ([0-9.]+)", p.stdout)
        self.assertIsNotNone(level, p.stdout)
        self.assertLessEqual(float(level.group(1)), 1.5)

    def test_the_units_command_line_serves_and_says_ready(self):
        # The unit's own command line, with a test configuration in place of /etc's, as
        # systemd runs it: NOTIFY_SOCKET set, no terminal.
        backend = Backend(echo)
        self.addCleanup(backend.close)
        port = free_port()
        notify = NotifySocket()
        self.addCleanup(notify.close)
        config = os.path.join(self.tmp.name, "unit-config.json")
        with open(config, "w") as f:
            json.dump({"tunnels": [tunnel(port, backend.port)]}, f)
        command = [config if a == "/etc/ferrygate/config.json" else a
                   for a in shlex.split(unit_settings(self.unit)["ExecStart"][0])]
        self.assertIn(config, command)
        proc = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                stderr=subprocess.PIPE,
                                env=dict(os.environ, NOTIFY_SOCKET=notify.path))
        try:
            self.assertEqual(notify.receive(),
                             ("READY=1\nSTATUS=1 of 1 tunnel listening", proc.pid))
            self.assertIn(port, listening_ports())
            proc.terminate()
            self.assertEqual(notify.receive(), ("STOPPING=1", proc.pid))
            self.assertEqual(proc.wait(WAIT), 0)
            self.assertEqual(proc.stderr.read(), b"SUCCESS: Start successfully.\n")
        finally:
            if proc.poll() is None:
                proc.kill()
            proc.wait(WAIT)
            proc.stderr.close()


def render_man(path):
    env = dict(os.environ, MANWIDTH="80", MAN_KEEP_FORMATTING="", LC_ALL="C.UTF-8")
    return run(["man", "--warnings", "-l", path], env=env)


def section(text, title, next_title):
    return text[text.index("\n" + title + "\n"):text.index("\n" + next_title + "\n")]


class ManPageTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.rendered = render_man(MAN_SOURCE)
        cls.text = cls.rendered.stdout.decode()

    def test_renders_without_warnings_within_80_columns(self):
        self.assertEqual(self.rendered.returncode, 0)
        self.assertEqual(self.rendered.stderr, b"")
        self.assertGreater(len(self.text.splitlines()), 300)
        for line in self.text.splitlines():
            self.assertLessEqual(len(line), 80, line)

    def test_describes_every_option_of_the_program(self):
        listing = run([BIN, "-h"]).stderr.decode()
        options = re.findall(r"^  -(\S+)", listing, re.M)
        self.assertEqual(len(options), 9)
        options_section = section(self.text, "OPTIONS", "CONFIGURATION FILE")
        for name in options:
            with self.subTest(option=name):
                found = re.search(r"\n {7}--%s[ =\n]" % re.escape(name), options_section)
                self.assertTrue(found, "no paragraph for --" + name)

    def test_describes_every_configuration_key(self):
        # --showcfg shows every field of the configuration, set or not, but the metrics record,
        # shown when present.
        shown = run([BIN, "--showcfg", "--mono", "--config",
                     os.path.join(SOURCE, "examples", "mutual-tls-pinning.json")]).stdout.decode()
        with tempfile.TemporaryDirectory() as scratch:
            with_metrics = os.path.join(scratch, "metrics.json")
            with open(with_metrics, "w") as f:
                f.write('{"metrics": {}}')
            shown += run([BIN, "--showcfg", "--mono", "--config", with_metrics]).stdout.decode()
        keys = set(re.findall(r'^\s*"([a-z-]+)":', shown, re.M))
        self.assertEqual(len(keys), 20, keys)
        config_section = section(self.text, "CONFIGURATION FILE", "CUSTOM TLS SETTINGS")
        for key in keys - {"cert", "key", "passphrase"}:
            with self.subTest(key=key):  # a tagged paragraph, or a subsection ("listen: ...")
                found = re.search(r"\n( {7}%s(\n| )| {3}%s: )" % (key, key), config_section)
                self.assertTrue(found, "no paragraph for " + key)
        for key in ("cert", "key", "passphrase"):  # inside "certs"
            self.assertIn('"%s"' % key, config_section)

    def test_the_configuration_in_examples_is_read_as_shown(self):
        example = section(self.text, "EXAMPLES", "SEE ALSO")
        block = re.search(r"\n {7}\{\n.*?\n {7}\}\n", example, re.S).group(0)
        with tempfile.TemporaryDirectory(prefix="fg-man-") as tmp:
            config = os.path.join(tmp, "config.json")
            with open(config, "w") as f:
                f.write("\n".join(line[7:] for line in block.strip("\n").split("\n")))
            with open(os.path.join(tmp, "more-tunnels.json"), "w") as f:
                f.write(',{"listen": {"port": 9999}, "connect": {"port": 1}}')
            p = run([BIN, "--showcfg", "--mono", "--config", config])
        self.assertEqual(p.returncode, 0, p.stderr)
        self.assertEqual(p.stdout.count(b'"listen": {'), 2)
        self.assertIn(b'"custom": "minversion: tls1.2;nextprotos: http/1.1"', p.stdout)

    def test_every_custom_setting_and_value_it_names_is_accepted_by_the_program(self):
        custom = section(self.text, "CUSTOM TLS SETTINGS", "PINNING")
        keys = re.findall(r"^ {7}(\w+):", custom, re.M)
        keys += re.findall(r"^ {7}\w+: \S+, (\w+):", custom, re.M)
        self.assertEqual(sorted(keys), sorted([
            "minversion", "maxversion", "nextprotos", "ciphersuites", "curvepreferences",
            "sessionticketsdisabled", "dynamicrecordsizingdisabled"]))
        versions = re.findall(r"\b(ssl3\.0|tls1\.[0-3])\b", custom)
        ciphers = re.findall(r"^ {14}((?:rsa|ecdhe_\w+)-\w+)$", custom, re.M)
        curves = ["p256", "p384", "p521", "x25519"]
        self.assertEqual(sorted(set(versions)),
                         ["ssl3.0", "tls1.0", "tls1.1", "tls1.2", "tls1.3"])
        self.assertEqual(len(set(ciphers)), 22)
        for curve in curves:
            self.assertIn(curve, custom)
        items = ["minversion: %s; maxversion: %s" % (v, v) for v in sorted(set(versions))]
        items += ["ciphersuites: " + ", ".join(ciphers), "curvepreferences: " + ", ".join(curves),
                  "nextprotos: h2, http/1.1", "sessionticketsdisabled: true",
                  "sessionticketsdisabled: false", "dynamicrecordsizingdisabled: true",
                  "dynamicrecordsizingdisabled: false"]
        # A TLS connecting side checks its custom text when the tunnel starts: a name the
        # program does not know ends the start with status 2.
        t = tunnel(free_port(), 1)
        t["connect"].update(tls=True, custom="; ".join(items))
        fg = Ferrygate([t])
        self.addCleanup(fg.close)
        fg.wait_started()
        self.assertEqual(fg.stderr(), b"SUCCESS: Start successfully.\n")


class PackageTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory(prefix="fg-package-")
        out = os.path.join(cls.tmp.name, "out")
        p = run(["cpack", "-G", "DEB", "-B", out, "--config",
                 os.path.join(BUILD, "CPackConfig.cmake")], timeout=SLOW, cwd=BUILD)
        if p.returncode != 0:
            raise AssertionError(p.stdout.decode() + p.stderr.decode())
        debs = [f for f in os.listdir(out) if f.endswith(".deb")]
        assert len(debs) == 1, debs
        cls.deb = os.path.join(out, debs[0])
        cls.root = os.path.join(cls.tmp.name, "root")
        subprocess.run(["dpkg-deb", "-x", cls.deb, cls.root], check=True, timeout=WAIT)

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def field(self, name):
        return run(["dpkg-deb", "-f", self.deb, name]).stdout.decode().strip()

    def test_control_names_the_package_and_its_library_dependencies(self):
        self.assertEqual(os.path.basename(self.deb), "ferrygate_1.1-1_amd64.deb")
        self.assertEqual(self.field("Package"), "ferrygate")
        self.assertEqual(self.field("Version"), "1.1-1")
        depends = [d.split()[0] for d in self.field("Depends").split(", ")]
        # Every shared library the binary links against, and nothing else; a checked build also
        # needs its sanitizers' runtimes.
        self.assertEqual(sorted(depends),
                         sorted(["libc6", "libgcc-s1", "libssl3", "libstdc++6", "libsystemd0"] +
                                sanitizer_runtime_packages(BIN)))

    def test_unpacked_files_are_the_install_tree_under_usr(self):
        self.assertEqual(files_under(self.root), PACKAGED)
        binary = os.path.join(self.root, "usr/bin/ferrygate")
        self.assertEqual(banner(binary), b"\nFerryGate (version 1.1, build 6137)\n\n\n")
        self.assertNotIn(b".debug_info", run(["objdump", "-h", binary]).stdout)  # stripped
        with gzip.open(os.path.join(self.root, "usr/share/man/man1/ferrygate.1.gz")) as f, \
                open(MAN_SOURCE, "rb") as source:
            self.assertEqual(f.read(), source.read())
        command = unit_settings(os.path.join(self.root, "usr/lib/systemd/system/"
                                             "ferrygate.service"))["ExecStart"][0]
        self.assertTrue(command.startswith("/usr/bin/ferrygate --foreground "), command)

    def test_postinst_creates_the_units_account(self):
        script = run(["dpkg-deb", "--ctrl-tarfile", self.deb]).stdout
        self.assertIn(b"systemd-sysusers ferrygate.conf", script)
        with open(os.path.join(self.root, "usr/lib/sysusers.d/ferrygate.conf")) as f:
            self.assertRegex(f.read(), r"(?m)^u ferrygate ")

    def test_lintian_finds_no_error(self):
        p = run(["lintian", "--tag-display-limit", "0", self.deb], timeout=SLOW)
        errors = [l for l in p.stdout.decode().splitlines() if l.startswith("E:")]
        self.assertEqual(errors, [])
        self.assertIn(p.returncode, (0, 1), p.stderr)  # 1: warnings only


if __name__ == "__main__":
    unittest.main()
