"""The launcher and its background copy, run as a user would: identity of the copy, its command
line, the hand-off file, and the failures that end the launcher with status 4.

Needs root (throw-away users and groups are created) and FERRYGATE_BIN. Every copy started here
is found (this process is made the child subreaper, so orphaned copies become our children),
stopped and reaped."""

import ctypes
import json
import os
import re
import secrets
import shutil
import signal
import socket
import stat
import subprocess
import tempfile
import threading
import time
import unittest
import urllib.request

from relay_fixture import free_port

BIN = os.environ.get("FERRYGATE_BIN", "")
EXE = os.path.normpath(os.path.abspath(BIN)) if BIN else ""
WAIT = 10.0  # seconds for anything to happen
PR_SET_CHILD_SUBREAPER = 36


def setUpModule():
    if not BIN:
        raise unittest.SkipTest("FERRYGATE_BIN is not set")
    if os.geteuid() != 0:
        raise unittest.SkipTest("needs root to create users and groups")
    if ctypes.CDLL(None, use_errno=True).prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) != 0:
        raise unittest.SkipTest("cannot become the child subreaper")


def wait_for(predicate, timeout=WAIT):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = predicate()
        if value:
            return value
        time.sleep(0.02)
    return predicate()


def run(cmd):
    """Runs a user or group command. The user database is locked while any such command runs,
    here or in another test run on the machine, and a locked database fails the command at once:
    that is retried for a bounded time."""
    deadline = time.monotonic() + WAIT
    while True:
        done = subprocess.run(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, timeout=30)
        if done.returncode == 0:
            return
        if b"lock" not in done.stderr or time.monotonic() > deadline:
            raise subprocess.CalledProcessError(done.returncode, cmd, stderr=done.stderr)
        time.sleep(0.05)


def proc_status(pid):
    """Uid, Gid (each real, effective, saved, fs) and Groups of a process."""
    fields = {}
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            key, _, value = line.partition(":")
            if key in ("Uid", "Gid", "Groups"):
                fields[key] = [int(v) for v in value.split()]
    return fields


def proc_cmdline(pid):
    with open(f"/proc/{pid}/cmdline", "rb") as f:
        return [a.decode() for a in f.read().split(b"\0")[:-1]]


def daemon_children():
    """Our children (orphaned copies land here) that run with --daemon."""
    me = os.getpid()
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
            if fields[0] != "Z" and int(fields[1]) == me and "--daemon" in proc_cmdline(entry):
                found.append(int(entry))
        except (OSError, IndexError, ValueError):
            continue
    return found


def stop(pid):
    """SIGTERM, then SIGKILL after a bounded wait, and reap. Only a child of ours that has not
    been reaped yet is signalled, so a pid that was already reaped (and maybe reused) is left."""
    def reaped(flags=os.WNOHANG):
        try:
            return os.waitpid(pid, flags)[0] == pid
        except ChildProcessError:
            return True
    if reaped():
        return
    os.kill(pid, signal.SIGTERM)
    if not wait_for(reaped):
        os.kill(pid, signal.SIGKILL)
        reaped(0)


class EchoBackend:
    """A backend on 127.0.0.1 that answers every chunk with b"echo:" + chunk."""

    def __init__(self):
        self.sock = socket.socket()
        self.sock.bind(("127.0.0.1", 0))
        self.sock.listen(16)
        self.sock.settimeout(0.2)
        self.port = self.sock.getsockname()[1]
        self.done = threading.Event()
        self.thread = threading.Thread(target=self._serve, daemon=True)
        self.thread.start()

    def _serve(self):
        while not self.done.is_set():
            try:
                conn, _ = self.sock.accept()
            except (socket.timeout, OSError):
                continue
            threading.Thread(target=self._echo, args=(conn,), daemon=True).start()

    @staticmethod
    def _echo(conn):
        with conn:
            conn.settimeout(WAIT)
            try:
                while data := conn.recv(4096):
                    conn.sendall(b"echo:" + data)
            except OSError:
                pass

    def close(self):
        self.done.set()
        self.thread.join(WAIT)
        self.sock.close()


def relays(port):
    """True when a client on PORT gets the backend's answer (retried while the tunnel binds)."""
    def attempt():
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=2) as c:
                c.sendall(b"ping")
                got = b""
                while len(got) < len(b"echo:ping"):
                    chunk = c.recv(64)
                    if not chunk:
                        break
                    got += chunk
                return got == b"echo:ping"
        except OSError:
            return False
    return wait_for(attempt)


class LauncherTest(unittest.TestCase):
    def setUp(self):
        self.scratch = tempfile.mkdtemp(prefix="fg-launch-")
        self.addCleanup(shutil.rmtree, self.scratch, True)
        os.chmod(self.scratch, 0o755)
        self.tmpdir = self.mkdir("tmp", 0o1777)
        self.backend = EchoBackend()
        self.addCleanup(self.backend.close)
        self.port = free_port()

    # -- fixtures ---------------------------------------------------------------------------

    def mkdir(self, name, mode):
        path = os.path.join(self.scratch, name)
        os.mkdir(path)
        os.chmod(path, mode)
        return path

    def group(self):
        name = "fgg" + secrets.token_hex(4)
        run(["groupadd", name])
        self.addCleanup(subprocess.run, ["groupdel", name], stderr=subprocess.DEVNULL, timeout=30)
        return name, int(subprocess.check_output(["getent", "group", name]).split(b":")[2])

    def user(self, primary, supplementary=None):
        name = "fgu" + secrets.token_hex(4)
        cmd = ["useradd", "-M", "-N", "-s", "/usr/sbin/nologin", "-g", primary]
        if supplementary:
            cmd += ["-G", supplementary]
        run(cmd + [name])
        self.addCleanup(subprocess.run, ["userdel", name], stderr=subprocess.DEVNULL, timeout=30)
        return name, int(subprocess.check_output(["id", "-u", name]))

    def config(self, **top):
        top["tunnels"] = [{"listen": {"address": "127.0.0.1", "port": self.port},
                           "connect": {"address": "127.0.0.1", "port": self.backend.port}}]
        path = os.path.join(self.scratch, "config.json")
        with open(path, "w") as f:
            json.dump(top, f)
        os.chmod(path, 0o644)
        return path

    def launch(self, args, tmpdir=None, prefix=(), argv0=None):
        """Runs the launcher to its end; gives (status, stdout, stderr). Output goes to files so
        that a copy holding our streams cannot keep us waiting."""
        env = dict(os.environ, TMPDIR=self.tmpdir if tmpdir is None else tmpdir)
        self.out = os.path.join(self.scratch, secrets.token_hex(4) + ".out")
        self.err = self.out[:-4] + ".err"
        with open(self.out, "wb") as out, open(self.err, "wb") as err:
            cmd = list(prefix) + [argv0 or BIN] + args
            proc = subprocess.Popen(cmd, stdin=subprocess.DEVNULL, stdout=out, stderr=err, env=env,
                                    executable=BIN if argv0 and not prefix else None)
            try:
                status = proc.wait(timeout=WAIT * 2)
            except subprocess.TimeoutExpired:
                proc.kill()
                proc.wait()
                self.fail("launcher did not end")
        return status, self.read(self.out), self.read(self.err)

    @staticmethod
    def read(path):
        with open(path, "rb") as f:
            return f.read().decode(errors="replace")

    def the_copy(self):
        """The one copy started by the last launch, stopped again at clean-up."""
        pids = wait_for(daemon_children)
        for pid in pids:
            self.addCleanup(stop, pid)
        self.assertEqual(len(pids), 1, "exactly one background copy")
        return pids[0]

    def started(self):
        return wait_for(lambda: "Start successfully." in self.read(self.err))

    def handoff_files(self):
        return [n for n in os.listdir(self.tmpdir) if n.startswith("ferrygate-")]

    def assert_nothing_left(self):
        self.assertEqual(self.handoff_files(), [])
        time.sleep(0.1)
        self.assertEqual(daemon_children(), [])

    # -- the copy under the configured identity ----------------------------------------------

    def test_copy_runs_as_configured_user_with_its_command_line(self):
        g1, gid1 = self.group()
        g2, gid2 = self.group()
        g3, gid3 = self.group()
        user, uid = self.user(g1, supplementary=g3)
        # The launcher (root) holds a supplementary group of its own that the copy must not keep.
        with_group = ["setpriv", f"--groups={gid3}", "--"]
        cases = [
            # (name, configured group, expected gid, TMPDIR, extra launcher options)
            ("configured group, --mono --show-pid", g2, gid2, self.tmpdir, ["--mono", "--show-pid"]),
            ("primary group, TMPDIR with slash", None, gid1, self.tmpdir + "/", []),
        ]
        for name, group, gid, tmpdir, extra in cases:
            with self.subTest(name):
                cfg = self.config(user=user, **({"group": group} if group else {}))
                status, _, err = self.launch(["--config", cfg] + extra, tmpdir=tmpdir,
                                             prefix=with_group)
                self.assertEqual(status, 0, err)
                pid = self.the_copy()
                try:
                    self.check_copy(pid, uid, gid, extra)
                finally:
                    stop(pid)

    def check_copy(self, pid, uid, gid, extra):
        ids = proc_status(pid)
        self.assertEqual(ids["Uid"], [uid] * 4)
        self.assertEqual(ids["Gid"], [gid] * 4)
        self.assertEqual(ids["Groups"], [], "the superuser's groups are dropped")

        argv = proc_cmdline(pid)
        self.assertEqual(argv[:3], [EXE, "--daemon", "--config"])
        self.assertRegex(argv[3], "^" + re.escape(self.tmpdir) + r"/ferrygate-\d+$")
        self.assertEqual(argv[4:], extra)

        self.assertTrue(self.started(), self.read(self.err))
        self.assertTrue(relays(self.port))
        self.assertFalse(os.path.exists(argv[3]), "the copy removes the hand-off file")
        self.assertNotIn("Failed to delete", self.read(self.err))
        if "--show-pid" in extra:
            self.assertIn(f"FerryGate PID: {pid}\n", self.read(self.out))

    def test_handoff_file_is_private_to_the_user_while_it_exists(self):
        # The copy is started through a wrapper (the launcher's own name), which looks at the
        # file as the copy's user before the real program reads and removes it.
        g1, gid1 = self.group()
        user, uid = self.user(g1)
        logs = self.mkdir("log", 0o777)
        wrapper = os.path.join(self.scratch, "ferrygate-wrapper")
        with open(wrapper, "w") as f:
            f.write("#!/bin/sh\n"
                    f"stat -c '%a %u %g' \"$3\" > {logs}/stat\n"
                    f"cat \"$3\" > {logs}/content\n"
                    f"exec {EXE} \"$@\"\n")
        os.chmod(wrapper, 0o755)
        old = os.umask(0o277)  # the launcher's mask must not change the file's mode
        try:
            status, _, err = self.launch(["--config", self.config(user=user), "--mono"],
                                         argv0=wrapper)
        finally:
            os.umask(old)
        self.assertEqual(status, 0, err)
        pid = self.the_copy()
        self.assertTrue(self.started(), self.read(self.err))
        self.assertEqual(self.read(os.path.join(logs, "stat")).split(), ["600", str(uid), str(gid1)])
        handed = json.loads(self.read(os.path.join(logs, "content")))
        self.assertEqual(handed["user"], user)
        self.assertEqual(handed["tunnels"][0]["connect"]["port"], self.backend.port)
        self.assertTrue(relays(self.port))
        self.assertEqual(self.handoff_files(), [])
        stop(pid)

    def test_metrics_record_reaches_the_copy(self):
        metrics_port = free_port()
        cfg = self.config(metrics={"address": "127.0.0.1", "port": metrics_port})
        status, _, err = self.launch(["--config", cfg, "--mono"])
        self.assertEqual(status, 0, err)
        pid = self.the_copy()
        self.assertTrue(self.started(), self.read(self.err))
        self.assertTrue(relays(self.port))

        def scrape():
            try:
                with urllib.request.urlopen("http://127.0.0.1:%d/metrics" % metrics_port,
                                            timeout=2) as r:
                    return r.read().decode()
            except OSError:
                return None
        body = wait_for(scrape)
        self.assertIn('ferrygate_tunnel_up{tunnel="<127.0.0.1:%d -> 127.0.0.1:%d>"} 1\n'
                      % (self.port, self.backend.port), body or "")
        stop(pid)

    def test_non_root_launcher_starts_the_copy_as_itself_keeping_its_groups(self):
        g1, gid1 = self.group()
        g3, gid3 = self.group()
        user, uid = self.user(g1, supplementary=g3)
        as_user = ["setpriv", f"--reuid={uid}", f"--regid={gid1}", f"--groups={gid3}", "--"]
        status, _, err = self.launch(["--config", self.config(), "--mono"], prefix=as_user)
        self.assertEqual(status, 0, err)
        pid = self.the_copy()
        ids = proc_status(pid)
        self.assertEqual(ids["Uid"], [uid] * 4)
        self.assertEqual(ids["Gid"], [gid1] * 4)
        self.assertEqual(ids["Groups"], [gid3], "an unprivileged launcher's groups stay")
        self.assertTrue(self.started(), self.read(self.err))
        self.assertTrue(relays(self.port))
        self.assertEqual(self.handoff_files(), [])
        stop(pid)

    # -- a hand-written --daemon run ---------------------------------------------------------

    def test_daemon_removes_only_a_file_named_as_the_launcher_names_them(self):
        # (name, where the configuration lies, removed by the copy)
        cases = [
            ("outside the temporary directory", self.scratch, "config.json", False),
            ("a user's file in the temporary directory", self.tmpdir, "config.json", False),
            ("a user's file with the prefix", self.tmpdir, "ferrygate-1.json", False),
            ("in a subdirectory", os.path.join(self.tmpdir, "sub"), "ferrygate-123", False),
            ("a hand-off name", self.tmpdir, "ferrygate-123", True),
        ]
        for name, where, base, removed in cases:
            with self.subTest(name):
                os.makedirs(where, exist_ok=True)
                self.port = free_port()
                cfg = os.path.join(where, base)
                if cfg != self.config():
                    shutil.copy(self.config(), cfg)
                self.daemon_serves(cfg)
                self.assertEqual(not os.path.exists(cfg), removed)
                self.assertNotIn("WARNING", self.read(self.err))

    def daemon_serves(self, cfg):
        """Runs a hand-written --daemon with CFG (a tunnel on self.port) until it relays, then
        stops it."""
        env = dict(os.environ, TMPDIR=self.tmpdir)
        self.err = os.path.join(self.scratch, secrets.token_hex(4) + ".err")
        with open(os.path.join(self.scratch, "d.out"), "wb") as out, open(self.err, "wb") as err:
            proc = subprocess.Popen([BIN, "--daemon", "--config", cfg, "--mono"],
                                    stdin=subprocess.DEVNULL, stdout=out, stderr=err, env=env)
        try:
            self.assertTrue(self.started(), self.read(self.err))
            self.assertTrue(relays(self.port))
        finally:
            stop(proc.pid)
            proc.wait(WAIT)

    # -- failures: status 4, nothing left behind ---------------------------------------------

    def test_unknown_user_or_group_is_fatal_also_in_the_foreground(self):
        g1, _ = self.group()
        user, _ = self.user(g1)
        ghost = "fgn" + secrets.token_hex(4)
        for name, top in [("unknown user", {"user": ghost}),
                          ("unknown group", {"user": user, "group": ghost})]:
            for mode in ([], ["--foreground"]):
                with self.subTest(name, mode=mode):
                    status, _, err = self.launch(["--config", self.config(**top), "--mono"] + mode)
                    self.assertEqual(status, 4, err)
                    self.assertIn(f"ABORTED: Failed to get user {top['user']} information.\n", err)
                    self.assert_nothing_left()

    def test_failed_start_is_fatal_and_cleans_up(self):
        g1, gid1 = self.group()
        user, uid = self.user(g1)
        other, _ = self.user(g1)
        cases = [
            # (name, config user, TMPDIR, command prefix, status line, error detail)
            ("TMPDIR missing", user, os.path.join(self.scratch, "missing"), [],
             "Failed to create temporary file.", "no such file or directory"),
            ("non-root launcher giving the file away", other, None,
             ["setpriv", f"--reuid={uid}", f"--regid={gid1}", "--clear-groups", "--"],
             "Failed to create temporary file.", "operation not permitted"),
            ("user change refused", user, None, ["setpriv", "--bounding-set=-setuid", "--"],
             "Failed to start daemon process.", "setuid: operation not permitted"),
        ]
        for name, cfg_user, tmpdir, prefix, line, detail in cases:
            with self.subTest(name):
                status, _, err = self.launch(["--config", self.config(user=cfg_user), "--mono"],
                                             tmpdir=tmpdir, prefix=prefix)
                self.assertEqual(status, 4, err)
                self.assertIn(f"ABORTED: {line}\n", err)
                self.assertRegex(err, r"Error: .*" + re.escape(detail))
                self.assertNotIn("WARNING", err)
                self.assert_nothing_left()


if __name__ == "__main__":
    unittest.main()
