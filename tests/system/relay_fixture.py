"""Shared pieces of the relay tests: free ports, small backends on 127.0.0.1 and a running
ferrygate process (--foreground) with its configuration written to a temporary file.

Every wait is bounded; every process and thread started here is stopped by its close()."""

import json
import os
import resource
import signal
import socket
import subprocess
import tempfile
import threading
import time
import unittest

BIN = os.environ.get("FERRYGATE_BIN", os.path.join(os.path.dirname(__file__), "..", "..",
                                                    "build", "ferrygate"))
WAIT = 10.0  # seconds: the bound of every wait in these tests


def free_port(family=socket.AF_INET, host="127.0.0.1"):
    """A port on HOST that no one listens on, kept from other tests for about a minute.

    Tests run in parallel: a port merely found free is soon handed out again by the kernel (to
    another test's bind to port 0 or to an outgoing connection) before the program under test
    binds it, which then fails to start. So the port is left holding a connection in TIME_WAIT
    (the side on the port closes first): until that ends the kernel picks the port for no other
    bind or connection, while a bind that sets SO_REUSEADDR, as the program's does, succeeds."""
    with socket.socket(family, socket.SOCK_STREAM) as server:
        server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        server.bind((host, 0))
        server.listen(1)
        port = server.getsockname()[1]
        with socket.create_connection((host, port), timeout=WAIT) as client:
            accepted, _ = server.accept()
            accepted.close()
    return port


def wait_until(predicate, timeout=WAIT, step=0.02):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if predicate():
            return True
        time.sleep(step)
    return predicate()


def listening_ports():
    """Ports in LISTEN state on this host, from /proc (no connection made)."""
    ports = set()
    for name in ("/proc/net/tcp", "/proc/net/tcp6"):
        try:
            with open(name) as f:
                next(f)
                for line in f:
                    fields = line.split()
                    if fields[3] == "0A":
                        ports.add(int(fields[1].rsplit(":", 1)[1], 16))
        except OSError:
            pass
    return ports


def echoed(port, payload, timeout=WAIT, opened=lambda: None):
    """True when PAYLOAD, sent through 127.0.0.1:PORT and followed by the end of our sending
    side, comes back whole before the end; OPENED runs once the connection is made."""
    with socket.create_connection(("127.0.0.1", port), timeout=timeout) as s:
        opened()
        s.sendall(payload)
        s.shutdown(socket.SHUT_WR)
        return recv_all(s) == payload


def recv_all(sock, limit=1 << 30):
    chunks, total = [], 0
    while total < limit:
        data = sock.recv(1 << 20)
        if not data:
            break
        chunks.append(data)
        total += len(data)
    return b"".join(chunks)


class Backend:
    """A TCP server on 127.0.0.1 that runs HANDLER(conn) in a thread per connection."""

    def __init__(self, handler):
        self.handler = handler
        self.sock = socket.socket()
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.sock.bind(("127.0.0.1", 0))
        self.sock.listen(512)
        self.sock.settimeout(0.1)
        self.port = self.sock.getsockname()[1]
        self.accepted = 0
        self.errors = []
        self._stop = threading.Event()
        self._threads = []
        self._loop = threading.Thread(target=self._serve, daemon=True)
        self._loop.start()

    def _serve(self):
        while not self._stop.is_set():
            try:
                conn, _ = self.sock.accept()
            except (socket.timeout, OSError):
                continue
            self.accepted += 1
            conn.settimeout(WAIT)
            t = threading.Thread(target=self._run, args=(conn,), daemon=True)
            t.start()
            self._threads.append(t)

    def _run(self, conn):
        try:
            self.handler(conn)
        except Exception as e:  # recorded for the test to look at
            self.errors.append(e)
        finally:
            conn.close()

    def close(self):
        self._stop.set()
        self._loop.join(WAIT)
        self.sock.close()
        for t in self._threads:
            t.join(WAIT)


def echo(conn):
    while True:
        data = conn.recv(1 << 16)
        if not data:
            return
        conn.sendall(data)


def tunnel(listen_port, connect_port, listen_addr="127.0.0.1", connect_addr="127.0.0.1",
           timeout=0):
    return {"listen": {"address": listen_addr, "port": listen_port},
            "connect": {"address": connect_addr, "port": connect_port, "timeout": timeout}}


def name_of(t):
    return "<%s:%d -> %s:%d>" % (t["listen"]["address"], t["listen"]["port"],
                                 t["connect"]["address"], t["connect"]["port"])


class Ferrygate:
    """ferrygate --foreground --mono on a configuration of TUNNELS (and the top-level keys of
    TOP, like "user"), or on the file CONFIG when given; output goes to files."""

    def __init__(self, tunnels=(), extra_args=(), mono=True, fd_limit=None, top=None,
                 config=None):
        self.dir = tempfile.TemporaryDirectory()
        self.config = config or os.path.join(self.dir.name, "ferrygate.json")
        if config is None:
            with open(self.config, "w") as f:
                json.dump(dict(top or {}, tunnels=tunnels), f)
        self.out_path = os.path.join(self.dir.name, "stdout")
        self.err_path = os.path.join(self.dir.name, "stderr")
        args = [BIN, "--foreground", "--config", self.config] + list(extra_args)
        if mono:
            args.append("--mono")
        with open(self.out_path, "wb") as out, open(self.err_path, "wb") as err:
            limit = None
            if fd_limit is not None:
                def limit():
                    resource.setrlimit(resource.RLIMIT_NOFILE, (fd_limit, fd_limit))
            self.proc = subprocess.Popen(args, stdin=subprocess.DEVNULL, stdout=out, stderr=err,
                                         preexec_fn=limit)

    @property
    def pid(self):
        return self.proc.pid

    def stdout(self):
        with open(self.out_path, "rb") as f:
            return f.read()

    def stderr(self):
        with open(self.err_path, "rb") as f:
            return f.read()

    def wait_started(self, ports=()):
        """Until the success line is written and every port in PORTS listens."""
        ok = wait_until(lambda: b"Start successfully." in self.stderr()
                        or self.proc.poll() is not None)
        if not ok or self.proc.poll() is not None:
            raise AssertionError("ferrygate did not start: %r" % self.stderr())
        if not wait_until(lambda: set(ports) <= listening_ports()):
            raise AssertionError("ports %r never listened: %r" % (ports, self.stderr()))

    def wait_exit(self, timeout=WAIT):
        return self.proc.wait(timeout)

    def descriptors(self):
        return len(os.listdir("/proc/%d/fd" % self.pid))

    def cpu_seconds(self):
        """User and system time the process has used so far."""
        with open("/proc/%d/stat" % self.pid) as f:
            fields = f.read().rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")

    def resident_bytes(self):
        with open("/proc/%d/status" % self.pid) as f:
            for line in f:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1]) * 1024
        return 0

    def close(self):
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGKILL)
        self.proc.wait(WAIT)
        self.dir.cleanup()


class ProcessCase(unittest.TestCase):
    """Starts backends, peers and ferrygate processes and stops them all in tearDown."""

    def setUp(self):
        self._closers = []

    def tearDown(self):
        for close in reversed(self._closers):
            close()

    def backend(self, handler):
        b = Backend(handler)
        self._closers.append(b.close)
        return b

    def occupied_port(self):
        """A port on 127.0.0.1 that this test holds in LISTEN state until it ends, so a tunnel
        on it cannot listen."""
        taken = socket.socket()
        self._closers.append(taken.close)
        taken.bind(("127.0.0.1", 0))
        taken.listen(1)
        return taken.getsockname()[1]
