"""Readiness for systemd: with NOTIFY_SOCKET set, the service sends READY=1 (with a STATUS line)
to that datagram socket once every tunnel has tried to listen, and STOPPING=1 on a stop signal.
Each test binds its own socket in a private directory and reads what ferrygate sends, with the
sender's credentials, as systemd does."""

import os
import signal
import socket
import struct
import tempfile
import unittest

from relay_fixture import WAIT, Ferrygate, ProcessCase, free_port, listening_ports, tunnel


class NotifySocket:
    """A datagram socket like systemd's notification socket, passing sender credentials."""

    def __init__(self):
        self.dir = tempfile.TemporaryDirectory(prefix="fg-notify-")
        self.path = os.path.join(self.dir.name, "notify")
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_PASSCRED, 1)
        self.sock.bind(self.path)

    def receive(self, timeout=WAIT):
        """(text, sender pid) of the next datagram, or None after TIMEOUT seconds."""
        self.sock.settimeout(timeout)
        try:
            data, ancillary, _, _ = self.sock.recvmsg(4096, socket.CMSG_SPACE(12))
        except socket.timeout:
            return None
        pid = None
        for level, kind, value in ancillary:
            if level == socket.SOL_SOCKET and kind == socket.SCM_CREDENTIALS:
                pid, _, _ = struct.unpack("iII", value[:12])
        return data.decode(), pid

    def close(self):
        self.sock.close()
        self.dir.cleanup()


class ReadinessCase(ProcessCase):
    def setUp(self):
        super().setUp()
        self.notify = NotifySocket()
        self._closers.append(self.notify.close)

    def start(self, tunnels):
        old = os.environ.get("NOTIFY_SOCKET")
        os.environ["NOTIFY_SOCKET"] = self.notify.path
        try:
            fg = Ferrygate(tunnels)
        finally:
            if old is None:
                del os.environ["NOTIFY_SOCKET"]
            else:
                os.environ["NOTIFY_SOCKET"] = old
        self._closers.append(fg.close)
        return fg


class ReadyTest(ReadinessCase):
    def test_ready_once_every_tunnel_tried_with_the_count_that_listens(self):
        backend = self.backend(lambda conn: None)
        cases = [  # (listening ports, busy ports, status)
            (1, 0, "1 of 1 tunnel listening"),
            (2, 0, "2 of 2 tunnels listening"),
            (1, 1, "1 of 2 tunnels listening"),
            (2, 1, "2 of 3 tunnels listening"),
            (0, 0, "0 of 0 tunnels listening"),
        ]
        for free_count, busy_count, status in cases:
            with self.subTest(status=status):
                ports = [free_port() for _ in range(free_count)]
                busy = [self.occupied_port() for _ in range(busy_count)]
                fg = self.start([tunnel(p, backend.port) for p in busy + ports])
                message = self.notify.receive()
                self.assertIsNotNone(message, fg.stderr())
                text, pid = message
                self.assertEqual(text, "READY=1\nSTATUS=" + status)
                # Sent by the service process itself, as NotifyAccess=main requires.
                self.assertEqual(pid, fg.pid)
                # Ready means listening already: every free port is in LISTEN state now.
                self.assertLessEqual(set(ports), listening_ports())
                self.assertIsNone(self.notify.receive(timeout=0.2))  # said once
                fg.close()

    def test_each_stop_signal_says_stopping_then_ends_with_status_0(self):
        backend = self.backend(lambda conn: None)
        for sig in (signal.SIGTERM, signal.SIGINT, signal.SIGQUIT):
            with self.subTest(signal=sig.name):
                fg = self.start([tunnel(free_port(), backend.port)])
                self.assertTrue(self.notify.receive()[0].startswith("READY=1\n"), fg.stderr())
                fg.proc.send_signal(sig)
                self.assertEqual(self.notify.receive(), ("STOPPING=1", fg.pid))
                self.assertEqual(fg.wait_exit(), 0)
                fg.close()

    def test_no_ready_when_no_tunnel_can_listen(self):
        busy = [self.occupied_port(), self.occupied_port()]
        fg = self.start([tunnel(p, 1) for p in busy])
        self.assertEqual(fg.wait_exit(), 4)
        self.assertIn(b"No tunnels were activated.", fg.stderr())
        self.assertIsNone(self.notify.receive(timeout=0.2))


class WithoutNotifySocketTest(ProcessCase):
    def test_runs_and_stops_as_before_without_notify_socket(self):
        env_had = "NOTIFY_SOCKET" in os.environ
        self.assertFalse(env_had, "the test runner itself must not set NOTIFY_SOCKET")
        backend = self.backend(lambda conn: None)
        port = free_port()
        fg = Ferrygate([tunnel(port, backend.port)])
        self._closers.append(fg.close)
        fg.wait_started([port])
        fg.proc.send_signal(signal.SIGTERM)
        self.assertEqual(fg.wait_exit(), 0)
        self.assertEqual(fg.stderr(), b"SUCCESS: Start successfully.\n")


if __name__ == "__main__":
    unittest.main()
