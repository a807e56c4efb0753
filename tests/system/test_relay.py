"""ferrygate relaying plain TCP, run as a user would (--foreground --mono), against backends on
127.0.0.1: bytes, half-close, close propagation, dial failures, listen failures, stop signals,
the process ID line and descriptor hygiene."""

import concurrent.futures
import hashlib
import os
import re
import signal
import socket
import struct
import threading
import time
import unittest

from relay_fixture import (WAIT, Backend, Ferrygate, ProcessCase, echo, echoed, free_port, name_of,
                           recv_all, tunnel, wait_until)


class RelayCase(ProcessCase):

    def ferrygate(self, tunnels, extra_args=(), mono=True, ports=None, fd_limit=None):
        fg = Ferrygate(tunnels, extra_args, mono, fd_limit)
        self._closers.append(fg.close)
        if ports is not None:
            fg.wait_started(ports)
        return fg

    def relay(self, handler, timeout=0):
        """A backend with HANDLER behind one running tunnel; gives (ferrygate, port, backend)."""
        b = self.backend(handler)
        port = free_port()
        fg = self.ferrygate([tunnel(port, b.port, timeout=timeout)], ports=[port])
        return fg, port, b

    def connect(self, port, host="127.0.0.1"):
        s = socket.create_connection((host, port), timeout=WAIT)
        self._closers.append(s.close)
        return s


class BytesTest(RelayCase):
    def test_megabytes_both_ways_at_once_arrive_unchanged(self):
        to_backend = os.urandom(6 << 20)
        to_client = os.urandom(5 << 20)
        got = {}

        def source_and_sink(conn):
            sender = threading.Thread(target=lambda: (conn.sendall(to_client),
                                                      conn.shutdown(socket.SHUT_WR)))
            sender.start()
            got["backend"] = hashlib.sha256(recv_all(conn)).hexdigest()
            sender.join(WAIT)

        fg, port, b = self.relay(source_and_sink)
        c = self.connect(port)
        sender = threading.Thread(target=lambda: (c.sendall(to_backend),
                                                  c.shutdown(socket.SHUT_WR)))
        sender.start()
        received = recv_all(c)
        sender.join(WAIT)
        self.assertTrue(wait_until(lambda: "backend" in got))
        self.assertEqual(len(received), len(to_client))
        self.assertEqual(hashlib.sha256(received).hexdigest(),
                         hashlib.sha256(to_client).hexdigest())
        self.assertEqual(got["backend"], hashlib.sha256(to_backend).hexdigest())
        self.assertEqual(b.errors, [])

    def test_many_concurrent_clients_each_get_their_own_bytes(self):
        fg, port, b = self.relay(echo)
        barrier = threading.Barrier(100, timeout=WAIT)

        def one_client(i):
            # 64 KiB, different for every client; all 100 connections are open at the same time
            return echoed(port, struct.pack("!I", i) * 16384, opened=barrier.wait)

        with concurrent.futures.ThreadPoolExecutor(100) as pool:
            results = list(pool.map(one_client, range(100), timeout=4 * WAIT))
        self.assertEqual(results.count(True), 100)
        self.assertEqual(b.accepted, 100)

    def test_empty_listen_address_serves_ipv4_and_ipv6(self):
        b = self.backend(echo)
        port = free_port()
        self.ferrygate([tunnel(port, b.port, listen_addr="")], ports=[port])
        hosts = ["127.0.0.1"]
        if socket.has_ipv6:
            try:
                socket.create_connection(("::1", free_port(socket.AF_INET6, "::1")), 0.1)
            except ConnectionRefusedError:
                hosts.append("::1")  # a refused connect shows that ::1 exists
            except OSError:
                pass
        for host in hosts:
            with self.subTest(host=host):
                c = self.connect(port, host)
                c.sendall(b"ping " + host.encode())
                self.assertEqual(c.recv(100), b"ping " + host.encode())


class CloseTest(RelayCase):
    def test_client_half_close_still_gets_the_whole_reply(self):
        reply = os.urandom(3 << 20)

        def answer_after_end(conn):
            request = recv_all(conn)
            time.sleep(0.2)  # the client's end has reached us well before the reply leaves
            conn.sendall(hashlib.sha256(request).digest() + reply)

        fg, port, b = self.relay(answer_after_end)
        c = self.connect(port)
        c.sendall(b"request " * 1000)
        c.shutdown(socket.SHUT_WR)
        got = recv_all(c)
        self.assertEqual(got[:32], hashlib.sha256(b"request " * 1000).digest())
        self.assertEqual(got[32:], reply)

    def test_backend_closing_first_ends_the_client_after_its_bytes(self):
        def greet_and_close(conn):
            conn.sendall(b"bye")

        fg, port, b = self.relay(greet_and_close)
        c = self.connect(port)
        self.assertEqual(recv_all(c), b"bye")  # then end of stream, within the socket timeout

    def test_a_reset_on_either_side_closes_the_other_side(self):
        for resetter in ("client", "backend"):
            with self.subTest(resetter=resetter):
                seen = {}
                started = threading.Event()

                def backend(conn):
                    started.set()
                    if resetter == "backend":
                        conn.recv(10)
                        conn.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER,
                                        struct.pack("ii", 1, 0))
                        return
                    try:
                        # Keep sending until the relay closes us: SIGPIPE must not end ferrygate.
                        while True:
                            conn.sendall(b"x" * 65536)
                    except OSError as e:
                        seen["backend"] = e
                    seen.setdefault("backend", "closed")

                fg, port, b = self.relay(backend)
                c = self.connect(port)
                self.assertTrue(started.wait(WAIT))
                if resetter == "client":
                    c.recv(1000)
                    c.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
                    c.close()
                    self.assertTrue(wait_until(lambda: "backend" in seen))
                else:
                    c.sendall(b"go")
                    try:
                        self.assertEqual(recv_all(c), b"")
                    except ConnectionResetError:
                        pass
                self.assertIsNone(fg.proc.poll())

    def test_descriptors_return_to_their_count_once_clients_are_gone(self):
        fg, port, b = self.relay(echo)
        baseline = fg.descriptors()
        clients = [self.connect(port) for _ in range(200)]
        for i, c in enumerate(clients):
            c.sendall(b"%d" % i * 5000)
        for i, c in enumerate(clients):
            want = b"%d" % i * 5000
            got = b""
            while len(got) < len(want):
                got += c.recv(1 << 16)
            self.assertEqual(got, want)
        self.assertTrue(wait_until(lambda: fg.descriptors() >= baseline + 400))
        for c in clients[:100]:
            c.close()
        for c in clients[100:]:  # the other half vanishes with a reset
            c.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
            c.close()
        self.assertTrue(wait_until(lambda: fg.descriptors() == baseline),
                        "%d descriptors, %d before" % (fg.descriptors(), baseline))


class DialTest(RelayCase):
    def assert_closed_at_once(self, port):
        c = self.connect(port)
        try:
            self.assertEqual(c.recv(10), b"")
        except ConnectionResetError:
            pass

    def test_refused_dial_warns_and_closes_the_client(self):
        port, dead = free_port(), free_port()
        t = tunnel(port, dead)
        fg = self.ferrygate([t], ports=[port])
        self.assert_closed_at_once(port)
        want = ("WARNING: Failed to dial to backend server: %s.\n"
                "         Error: dial tcp 127.0.0.1:%d: connect: connection refused.\n"
                % (name_of(t), dead)).encode()
        self.assertTrue(wait_until(lambda: want in fg.stderr()), fg.stderr())

    def test_negative_timeout_fails_every_dial_at_once(self):
        b = self.backend(echo)
        port = free_port()
        t = tunnel(port, b.port, timeout=-1)
        fg = self.ferrygate([t], ports=[port])
        self.assert_closed_at_once(port)
        want = ("WARNING: Failed to dial to backend server: %s.\n"
                "         Error: dial tcp 127.0.0.1:%d: i/o timeout.\n"
                % (name_of(t), b.port)).encode()
        self.assertTrue(wait_until(lambda: want in fg.stderr()), fg.stderr())
        self.assertEqual(b.accepted, 0)

    def test_positive_timeout_gives_up_on_a_backend_that_never_answers(self):
        # A listener whose queue is full drops new connection attempts: the dial hangs.
        silent = socket.socket()
        self._closers.append(silent.close)
        silent.bind(("127.0.0.1", 0))
        silent.listen(0)
        fillers = []
        for _ in range(4):
            f = socket.socket()
            self._closers.append(f.close)
            f.setblocking(False)
            f.connect_ex(silent.getsockname())
            fillers.append(f)
        port = free_port()
        t = tunnel(port, silent.getsockname()[1], timeout=1)
        fg = self.ferrygate([t], ports=[port])
        self.assert_closed_at_once(port)
        self.assertIn(b"i/o timeout.\n", fg.stderr())


class ListenTest(RelayCase):
    def test_one_listener_failing_leaves_the_other_serving(self):
        b = self.backend(echo)
        busy, good = self.occupied_port(), free_port()
        bad = tunnel(busy, b.port)
        fg = self.ferrygate([bad, tunnel(good, b.port)], ports=[good])
        want = ("WARNING: Failed to start tunnel: %s.\n"
                "         Error: listen tcp 127.0.0.1:%d: bind: address already in use.\n"
                % (name_of(bad), busy)).encode()
        self.assertTrue(wait_until(lambda: want in fg.stderr()), fg.stderr())
        c = self.connect(good)
        c.sendall(b"still here")
        self.assertEqual(c.recv(100), b"still here")
        self.assertIsNone(fg.proc.poll())
        self.assertNotIn(b"No tunnels were activated.", fg.stderr())

    def test_every_listener_failing_ends_with_exit_4(self):
        busy = self.occupied_port()
        cases = [
            ("port in use", tunnel(busy, 1), "bind: address already in use"),
            ("port too large", tunnel(70000, 1), "invalid port"),
            ("negative port", tunnel(-1, 1), "invalid port"),
            ("bracketed host", tunnel(free_port(), 1, listen_addr="[::1]"), "address [[::1]]"),
        ]
        fg = self.ferrygate([t for _, t, _ in cases])
        self.assertEqual(fg.wait_exit(), 4)
        err = fg.stderr().decode()
        for label, t, reason in cases:
            with self.subTest(label):
                self.assertRegex(err, re.escape("WARNING: Failed to start tunnel: %s.\n"
                                                % name_of(t)) + r"         Error: [^\n]*"
                                 + re.escape(reason))
        self.assertTrue(err.endswith("ABORTED: No tunnels were activated.\n"), err)
        self.assertEqual(err.count("No tunnels were activated."), 1)
        self.assertTrue(fg.stdout().endswith(b"\n"))


class AcceptTest(RelayCase):
    FD_LIMIT = 64

    def test_out_of_descriptors_clients_wait_in_the_backlog_and_all_get_served(self):
        b = self.backend(echo)
        port = free_port()
        fg = self.ferrygate([tunnel(port, b.port)], ports=[port], fd_limit=self.FD_LIMIT)

        def one_client(i):
            return echoed(port, b"%d " % i * 1000, timeout=4 * WAIT)

        with concurrent.futures.ThreadPoolExecutor(200) as pool:
            results = list(pool.map(one_client, range(200), timeout=6 * WAIT))
        self.assertEqual(results.count(True), 200)
        self.assertEqual(b.accepted, 200)
        self.assertNotIn(b"WARNING", fg.stderr())  # no dial or accept failed
        self.assertIsNone(fg.proc.poll())

    def test_out_of_descriptors_the_cpu_stays_idle_and_accepting_resumes_at_once(self):
        b = self.backend(echo)
        port = free_port()
        fg = self.ferrygate([tunnel(port, b.port)], ports=[port], fd_limit=self.FD_LIMIT)
        # Far more than the descriptors allow (a few relays fit in 64 beside the pooled pipes),
        # yet few enough that the backlog left to drain once they close, every queued client
        # accepted, dialled for and closed in turn, stays short even on a slow (checked) build.
        held = [self.connect(port) for _ in range(20)]
        held[0].sendall(b"first")  # the first client always gets through
        self.assertEqual(held[0].recv(10), b"first")
        busy = fg.cpu_seconds()
        time.sleep(1.0)
        self.assertLess(fg.cpu_seconds() - busy, 0.2)
        for c in held:
            c.close()
        start = time.monotonic()
        with socket.create_connection(("127.0.0.1", port), timeout=WAIT) as c:
            c.sendall(b"back")
            self.assertEqual(c.recv(10), b"back")
        # Not a back-off pause of up to a second: the next client after the pressure is served
        # as soon as descriptors are free (the bound is loose for a busy machine).
        self.assertLess(time.monotonic() - start, 0.5)
        self.assertNotIn(b"WARNING", fg.stderr())
        self.assertIsNone(fg.proc.poll())


    def test_a_stop_signal_with_clients_queued_ends_with_status_0_and_every_connection(self):
        b = self.backend(echo)
        port = free_port()
        fg = self.ferrygate([tunnel(port, b.port)], ports=[port], fd_limit=self.FD_LIMIT)
        held = [self.connect(port) for _ in range(100)]  # most of them wait in the backlog
        held[0].sendall(b"first")
        self.assertEqual(held[0].recv(10), b"first")
        before_out, before_err = fg.stdout(), fg.stderr()
        fg.proc.send_signal(signal.SIGTERM)
        self.assertEqual(fg.wait_exit(), 0)
        self.assertEqual(fg.stdout(), before_out + b"\n")
        self.assertEqual(fg.stderr(), before_err)
        for c in held:
            c.settimeout(WAIT)
            try:
                self.assertEqual(c.recv(10), b"")
            except ConnectionResetError:
                pass


class ServiceLoopTest(RelayCase):
    def test_each_stop_signal_ends_with_status_0_and_a_newline(self):
        for sig in (signal.SIGINT, signal.SIGTERM, signal.SIGQUIT):
            with self.subTest(signal=sig.name):
                b = self.backend(echo)
                port = free_port()
                fg = self.ferrygate([tunnel(port, b.port)], ports=[port])
                before_out, before_err = fg.stdout(), fg.stderr()
                fg.proc.send_signal(sig)
                self.assertEqual(fg.wait_exit(), 0)
                self.assertEqual(fg.stdout(), before_out + b"\n")
                self.assertEqual(fg.stderr(), before_err)

    def test_no_tunnels_still_starts_and_waits_for_a_signal(self):
        fg = self.ferrygate([], ports=[])
        time.sleep(0.2)
        self.assertIsNone(fg.proc.poll())
        fg.proc.send_signal(signal.SIGTERM)
        self.assertEqual(fg.wait_exit(), 0)
        self.assertNotIn(b"No tunnels were activated.", fg.stderr())

    def test_show_pid_line_in_both_forms(self):
        for mono, form in ((True, "\nFerryGate PID: %d\n"),
                           (False, "\n\x1b[38;5;27;1mFerryGate PID: \x1b[0m"
                                   "\x1b[38;5;13m%d\x1b[0m\n")):
            with self.subTest(mono=mono):
                fg = self.ferrygate([], extra_args=["--show-pid"], mono=mono, ports=[])
                self.assertIn((form % fg.pid).encode(), fg.stdout())
                # No tunnels: the start-up warning comes before the success line.
                success = (b"WARNING: The configuration has no tunnels, nothing is relayed.\n"
                           b"SUCCESS: Start successfully.\n" if mono else
                           b"\x1b[38;5;166;1mWARNING: \x1b[0;38;5;208mThe configuration has no "
                           b"tunnels, nothing is relayed.\x1b[0m\n"
                           b"\x1b[38;5;22;1mSUCCESS: \x1b[0;38;5;28mStart successfully."
                           b"\x1b[0m\n")
                self.assertEqual(fg.stderr(), success)


if __name__ == "__main__":
    unittest.main()
