"""ferrygate against hostile clients and faulty backends, run as a user would (--foreground
--mono) on 127.0.0.1: silent and half-finished TLS clients, clients that leave while their
backend is being dialled, resets while a relay waits to write, backends that reset, never read,
never answer or never complete a connect, a slow reader behind a fast sender, and a stop signal
under a thousand relays. Every wait is bounded."""

import getpass
import hashlib
import os
import selectors
import signal
import socket
import ssl
import struct
import threading
import time
import unittest

from relay_fixture import (WAIT, Ferrygate, ProcessCase, echo, free_port, name_of, recv_all,
                           tunnel, wait_until)
from tls_fixture import accepted, client_context, client_hello, pair, standard_pki, tls_connect

PKI = None

# The listening side's handshake limit, and the connecting side's when "timeout" is 0.
CLIENT_HANDSHAKE_LIMIT = 10
BACKEND_HANDSHAKE_LIMIT = 30


def setUpModule():
    global PKI
    PKI = standard_pki()


def tearDownModule():
    PKI.close()


def tls_listening(t):
    t["listen"]["certs"] = [pair(PKI, "server")]
    return t


def tls_connecting(t):
    t["connect"].update({"tls": True, "server-verify": "skip"})
    return t


def reset(sock):
    """Closes SOCK with a reset instead of an orderly end."""
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
    sock.close()


def fill(sock, seconds=0.5):
    """Sends on SOCK until nothing more is taken for SECONDS; gives the bytes sent."""
    sock.setblocking(False)
    sent, idle_since = 0, time.monotonic()
    while time.monotonic() - idle_since < seconds:
        try:
            sent += sock.send(b"x" * 65536)
            idle_since = time.monotonic()
        except BlockingIOError:
            time.sleep(0.01)
    return sent


class BlackHole:
    """A listener on 127.0.0.1 whose accept queue is full: connects to it never complete."""

    def __init__(self):
        self.sock = socket.socket()
        self.sock.bind(("127.0.0.1", 0))
        self.sock.listen(0)
        self.port = self.sock.getsockname()[1]
        self.fillers = []
        for _ in range(4):
            f = socket.socket()
            f.setblocking(False)
            f.connect_ex(("127.0.0.1", self.port))
            self.fillers.append(f)

    def close(self):
        for f in self.fillers:
            f.close()
        self.sock.close()


class FaultCase(ProcessCase):

    def ferrygate(self, tunnels, fd_limit=None):
        fg = Ferrygate(tunnels, fd_limit=fd_limit, top={"user": getpass.getuser()})
        self._closers.append(fg.close)
        fg.wait_started([t["listen"]["port"] for t in tunnels])
        return fg

    def connect(self, port):
        s = socket.create_connection(("127.0.0.1", port), timeout=WAIT)
        self._closers.append(s.close)
        return s

    def relay_to(self, handler, listening="plain"):
        """A backend running HANDLER behind one tunnel (a TLS listener when LISTENING is "tls");
        gives (ferrygate, tunnel, backend)."""
        b = self.backend(handler)
        t = tunnel(free_port(), b.port)
        if listening == "tls":
            tls_listening(t)
        return self.ferrygate([t]), t, b

    def held(self, event):
        """A backend handler that neither reads nor writes until EVENT (or the test's end)."""
        self._closers.append(event.set)
        return lambda conn: event.wait(6 * WAIT)

    def assert_descriptors_return(self, fg, baseline, timeout=WAIT):
        self.assertTrue(wait_until(lambda: fg.descriptors() == baseline, timeout),
                        "%d descriptors, %d before" % (fg.descriptors(), baseline))


class SilentTlsClientsTest(FaultCase):
    def test_a_thousand_silent_clients_never_reach_the_backend_nor_delay_others(self):
        b = self.backend(echo)
        t = tls_listening(tunnel(free_port(), b.port))
        fg = self.ferrygate([t])
        port = t["listen"]["port"]
        baseline = fg.descriptors()
        hello = client_hello(client_context())
        half = hello[:len(hello) // 2]
        sel = selectors.DefaultSelector()
        self._closers.append(sel.close)
        opened = time.monotonic()
        for i in range(1000):  # half say nothing, half stop in the middle of their hello
            s = self.connect(port)
            if i % 2:
                s.sendall(half)
            s.setblocking(False)
            sel.register(s, selectors.EVENT_READ)
        self.assertTrue(wait_until(lambda: fg.descriptors() >= baseline + 1000),
                        "%d descriptors" % fg.descriptors())

        started = time.monotonic()
        self.assertTrue(accepted(port, client_context()))
        self.assertLess(time.monotonic() - started, 2.0)  # no queue behind the silent ones
        self.assertEqual(b.accepted, 1)

        # Every silent client is closed once the handshake limit has passed since its accept.
        open_left = 1000
        deadline = opened + CLIENT_HANDSHAKE_LIMIT + 5
        while open_left and time.monotonic() < deadline:
            for key, _ in sel.select(timeout=0.5):
                try:
                    data = key.fileobj.recv(1024)
                except ConnectionResetError:
                    data = b""
                self.assertIn(data[:1], (b"", b"\x15"))  # the end, or at most an alert
                if not data:
                    sel.unregister(key.fileobj)
                    open_left -= 1
        self.assertEqual(open_left, 0)
        self.assertGreater(time.monotonic() - opened, CLIENT_HANDSHAKE_LIMIT - 1)
        self.assertEqual(b.accepted, 1)
        self.assert_descriptors_return(fg, baseline)
        self.assertEqual(fg.stderr(), b"SUCCESS: Start successfully.\n")


class FailedDialAfterHandshakeTest(FaultCase):
    def test_the_client_is_closed_without_close_notify(self):
        t = tls_listening(tunnel(free_port(), free_port()))
        fg = self.ferrygate([t])
        peer = tls_connect(t["listen"]["port"], client_context())  # the handshake completes
        self._closers.append(peer.sock.close)
        self.assertEqual(peer.recv_until(1), b"")
        self.assertTrue(peer.tcp_eof)
        self.assertFalse(peer.tls_eof)  # no close-notify came before the end
        with self.assertRaises(ssl.SSLEOFError):
            peer.obj.read(1)
        self.assertTrue(wait_until(lambda: b"connect: connection refused.\n" in fg.stderr()))


class ClientLeavesDuringDialTest(FaultCase):
    def test_a_client_that_leaves_while_its_backend_is_dialled_ends_the_attempt(self):
        hole = BlackHole()
        self._closers.append(hole.close)
        silent = self.backend(self.held(threading.Event()))
        cases = [
            ("connect that never completes", lambda: tunnel(free_port(), hole.port)),
            ("TLS backend that never answers",
             lambda: tls_connecting(tunnel(free_port(), silent.port))),
        ]
        for label, make in cases:
            for leave in ("close", "request then reset"):
                with self.subTest(label, leave=leave):
                    t = make()
                    fg = self.ferrygate([t])
                    baseline = fg.descriptors()
                    clients = [self.connect(t["listen"]["port"]) for _ in range(50)]
                    self.assertTrue(wait_until(lambda: fg.descriptors() >= baseline + 100),
                                    "%d descriptors" % fg.descriptors())
                    for c in clients:
                        if leave == "close":
                            c.close()
                        else:
                            c.sendall(b"GET / HTTP/1.0\r\n\r\n")
                            reset(c)
                    self.assert_descriptors_return(fg, baseline, timeout=5)
                    self.assertEqual(fg.stderr(), b"SUCCESS: Start successfully.\n")
                    fg.close()

    def test_a_client_that_half_closes_after_its_request_still_gets_the_answer(self):
        def slow_answer(conn):
            time.sleep(0.5)  # well after the client's end arrived
            conn.sendall(hashlib.sha256(recv_all(conn)).digest())

        b = self.backend(slow_answer)
        t = tunnel(free_port(), b.port)
        fg = self.ferrygate([t])
        c = self.connect(t["listen"]["port"])
        c.sendall(b"question")
        c.shutdown(socket.SHUT_WR)
        self.assertEqual(recv_all(c), hashlib.sha256(b"question").digest())


class BlockedWriterTest(FaultCase):
    def test_a_relay_blocked_writing_notices_a_reset_of_the_other_side(self):
        for resetter in ("client", "backend"):
            with self.subTest(resetter=resetter):
                backend_side = {}
                release = threading.Event()

                def backend(conn):
                    backend_side["conn"] = conn
                    if resetter == "backend":
                        fill(conn)  # the client never reads: the relay's write to it blocks
                        reset(conn)
                    release.wait(6 * WAIT)

                self._closers.append(release.set)
                fg, t, b = self.relay_to(backend)
                baseline = fg.descriptors()
                c = self.connect(t["listen"]["port"])
                self.assertTrue(wait_until(lambda: "conn" in backend_side))
                if resetter == "client":
                    fill(c)  # the backend never reads: the relay's write to it blocks
                    reset(c)
                self.assert_descriptors_return(fg, baseline)
                release.set()
                fg.close()


class BackendFaultsTest(FaultCase):
    def test_a_backend_that_resets_mid_stream_ends_the_relay(self):
        def reset_mid_stream(conn):
            conn.recv(100)
            conn.sendall(os.urandom(1 << 20))
            reset(conn)

        for listening in ("plain", "tls"):
            with self.subTest(listening=listening):
                fg, t, b = self.relay_to(reset_mid_stream, listening)
                baseline = fg.descriptors()
                if listening == "tls":
                    peer = tls_connect(t["listen"]["port"], client_context())
                    self._closers.append(peer.sock.close)
                    peer.send(b"go")
                    try:
                        got = peer.recv_until(2 << 20)
                    except ssl.SSLError:
                        got = b""
                else:
                    c = self.connect(t["listen"]["port"])
                    c.sendall(b"go")
                    try:
                        got = recv_all(c)
                    except ConnectionResetError:
                        got = b""
                self.assertLessEqual(len(got), 1 << 20)
                self.assert_descriptors_return(fg, baseline)
                self.assertIsNone(fg.proc.poll())

    def test_a_backend_that_never_completes_the_tls_handshake_is_given_up_on(self):
        silent = self.backend(self.held(threading.Event()))
        t = tls_connecting(tunnel(free_port(), silent.port))  # "timeout": 0
        fg = self.ferrygate([t])
        c = socket.create_connection(("127.0.0.1", t["listen"]["port"]),
                                     timeout=BACKEND_HANDSHAKE_LIMIT + WAIT)
        self._closers.append(c.close)
        started = time.monotonic()
        self.assertEqual(recv_all(c), b"")
        elapsed = time.monotonic() - started
        self.assertGreater(elapsed, BACKEND_HANDSHAKE_LIMIT - 1)
        self.assertLess(elapsed, BACKEND_HANDSHAKE_LIMIT + 5)
        want = ("WARNING: Failed to dial to backend server: %s.\n"
                "         Error: dial tcp 127.0.0.1:%d: i/o timeout.\n"
                % (name_of(t), silent.port)).encode()
        self.assertTrue(wait_until(lambda: want in fg.stderr()), fg.stderr())


class SlowReaderTest(FaultCase):
    def test_memory_stays_bounded_behind_a_slow_reader(self):
        payload = os.urandom(64 << 20)
        for listening in ("plain", "tls"):
            with self.subTest(listening=listening):
                start_reading = threading.Event()
                got = {}

                def slow_reader(conn):
                    start_reading.wait(WAIT)
                    got["digest"] = hashlib.sha256(recv_all(conn)).hexdigest()

                fg, t, b = self.relay_to(slow_reader, listening)
                before = fg.resident_bytes()
                sock = self.connect(t["listen"]["port"])
                if listening == "tls":
                    sock = client_context().wrap_socket(sock)
                    self._closers.append(sock.close)

                def send():
                    sock.sendall(payload)
                    if listening == "tls":
                        sock.unwrap()  # close-notify
                    else:
                        sock.shutdown(socket.SHUT_WR)

                sender = threading.Thread(target=send)
                sender.start()
                peak = before
                until = time.monotonic() + 2.0  # the sender pushes, nobody reads
                while time.monotonic() < until:
                    peak = max(peak, fg.resident_bytes())
                    time.sleep(0.05)
                start_reading.set()
                sender.join(3 * WAIT)
                self.assertFalse(sender.is_alive())
                self.assertTrue(wait_until(lambda: "digest" in got, 3 * WAIT))
                self.assertEqual(got["digest"], hashlib.sha256(payload).hexdigest())
                self.assertLess(peak - before, 16 << 20, "resident memory grew by %d bytes"
                                % (peak - before))
                fg.close()


class StopUnderLoadTest(FaultCase):
    def test_sigterm_under_a_thousand_active_relays_exits_at_once_with_0(self):
        # The backend's queue completes the connections; nobody needs to accept them.
        backlog = socket.socket()
        self._closers.append(backlog.close)
        backlog.bind(("127.0.0.1", 0))
        backlog.listen(2048)
        t = tunnel(free_port(), backlog.getsockname()[1])
        fg = self.ferrygate([t])
        baseline = fg.descriptors()
        for _ in range(1000):
            self.connect(t["listen"]["port"]).sendall(b"busy")
        self.assertTrue(wait_until(lambda: fg.descriptors() >= baseline + 2000),
                        "%d descriptors" % fg.descriptors())
        started = time.monotonic()
        fg.proc.send_signal(signal.SIGTERM)
        self.assertEqual(fg.wait_exit(), 0)
        self.assertLess(time.monotonic() - started, 2.0)
        self.assertTrue(fg.stdout().endswith(b"\n"))


if __name__ == "__main__":
    unittest.main()
