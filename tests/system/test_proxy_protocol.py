"""The PROXY protocol through ferrygate, run as a user would: the header a tunnel sends to its
backend (both versions, IPv4 and IPv6 listeners, a dual-stack listener, a TLS backend), the header
a listener requires (both versions, split over segments, with data behind it, in front of a TLS
handshake, LOCAL and UNKNOWN, and every way it can be refused), a chain of two processes, and the
"proxy-protocol" keys in the configuration, --showcfg and the hand-off to the background copy.

Every backend here parses headers strictly (proxy_backend.py) and records each field."""

import ctypes
import ipaddress
import json
import os
import socket
import ssl
import struct
import subprocess
import tempfile
import time
import unittest

from proxy_backend import V2_SIGNATURE, ProxyBackend, parse_header
from relay_fixture import (BIN, WAIT, Ferrygate, ProcessCase, free_port, listening_ports,
                           name_of, recv_all, tunnel, wait_until)
from tls_fixture import Pki, TlsPeer, client_context, pair, server_context

PR_SET_CHILD_SUBREAPER = 36


def has_ipv6_loopback():
    try:
        with socket.socket(socket.AF_INET6) as s:
            s.bind(("::1", 0))
        return True
    except OSError:
        return False


# -- headers made by hand, the way a load balancer or another relay sends them ------------------

def v1_header(src, dst):
    """SRC and DST are (address text, port)."""
    family = "TCP4" if ipaddress.ip_address(src[0]).version == 4 else "TCP6"
    return ("PROXY %s %s %s %d %d\r\n" % (family, src[0], dst[0], src[1], dst[1])).encode()


def v2_header(src, dst, command=0x21, tlvs=b""):
    a, b = ipaddress.ip_address(src[0]), ipaddress.ip_address(dst[0])
    family = 0x11 if a.version == 4 else 0x21
    block = a.packed + b.packed + struct.pack("!HH", src[1], dst[1]) + tlvs
    return V2_SIGNATURE + bytes([command, family]) + struct.pack("!H", len(block)) + block


ORIGIN4 = (("192.0.2.1", 56324), ("198.51.100.7", 443))
ORIGIN6 = (("2001:db8::1", 40000), ("2001:db8::443", 8443))


class ProxyCase(ProcessCase):
    def proxy_backend(self, echo=False):
        b = ProxyBackend(echo)
        self._closers.append(b.close)
        return b

    def server_pki(self):
        """A PKI with the self-signed certificate "server" of 127.0.0.1."""
        pki = Pki()
        self._closers.append(pki.close)
        pki.self_signed("server", "server.test", ["IP:127.0.0.1"])
        return pki

    def ferrygate(self, tunnels):
        fg = Ferrygate(tunnels)
        self._closers.append(fg.close)
        fg.wait_started([t["listen"]["port"] for t in tunnels])
        return fg

    def relay(self, listen, send=0, take=False, backend_port=None, listen_extra=None):
        """A ferrygate with one tunnel LISTEN (address, port) -> a ProxyBackend (or
        BACKEND_PORT), sending header version SEND, requiring one when TAKE."""
        backend = None
        if backend_port is None:
            backend = self.proxy_backend(echo=True)
            backend_port = backend.port
        t = tunnel(listen[1], backend_port, listen_addr=listen[0])
        if send:
            t["connect"]["proxy-protocol"] = send
        if take:
            t["listen"]["proxy-protocol"] = True
        t["listen"].update(listen_extra or {})
        return self.ferrygate([t]), backend

    def exchange(self, address, pieces, family=socket.AF_INET, pause=0.0):
        """Connects to ADDRESS, sends PIECES (PAUSE seconds apart), ends its side and reads to
        the end. Gives (the client's own address, what came back)."""
        with socket.socket(family, socket.SOCK_STREAM) as s:
            s.settimeout(WAIT)
            s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
            s.connect(address)
            for piece in pieces:
                s.sendall(piece)
                time.sleep(pause)
            s.shutdown(socket.SHUT_WR)
            return s.getsockname()[:2], recv_all(s)

    def closed_unanswered(self, sock):
        """True when the relay ends SOCK with nothing sent: an end of stream, or a reset (a
        connection closed with our bytes unread)."""
        try:
            return sock.recv(1) == b""
        except ConnectionResetError:
            return True

    def refused(self, port, pieces):
        """Sends PIECES (10 ms apart) to PORT; true when the relay closes the connection with
        nothing sent back. Sending may already meet the closed connection."""
        with socket.create_connection(("127.0.0.1", port), timeout=WAIT) as s:
            s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
            try:
                for piece in pieces:
                    s.sendall(piece)
                    time.sleep(0.01)
            except (BrokenPipeError, ConnectionResetError):
                return True
            return self.closed_unanswered(s)

    def assert_header(self, record, version, protocol, source, destination):
        """SOURCE and DESTINATION are (address text, port)."""
        h = record.header
        self.assertIsNone(record.error)
        self.assertEqual((h.version, h.command, h.protocol), (version, "PROXY", protocol))
        self.assertEqual((h.source, h.source_port),
                         (ipaddress.ip_address(source[0]), source[1]))
        self.assertEqual((h.destination, h.destination_port),
                         (ipaddress.ip_address(destination[0]), destination[1]))
        self.assertEqual(h.tlvs, [])
        self.assertEqual(h.length, {1: len(v1_header(source, destination)),
                                    2: len(v2_header(source, destination))}[version])


class SendingTest(ProxyCase):
    """"connect": {"proxy-protocol": 1 or 2}: the client's address and the listener's side."""

    def test_each_version_from_ipv4_and_ipv6_listeners(self):
        cases = [("127.0.0.1", socket.AF_INET, "TCP4")]
        if has_ipv6_loopback():
            cases.append(("::1", socket.AF_INET6, "TCP6"))
        for host, family, protocol in cases:
            for version in (1, 2):
                with self.subTest(host=host, version=version):
                    port = free_port(family, host)
                    _, backend = self.relay((host, port), send=version)
                    me, echoed = self.exchange((host, port), [b"hello", b" backend"], family)
                    self.assertEqual(echoed, b"hello backend")
                    (record,) = backend.wait_records(1)
                    self.assertEqual(record.data, b"hello backend")
                    self.assert_header(record, version, protocol, me, (host, port))

    def test_an_ipv4_client_of_a_dual_stack_listener_is_sent_as_tcp4(self):
        if not has_ipv6_loopback():
            self.skipTest("no IPv6 loopback")
        port = free_port(socket.AF_INET6, "::")
        for version in (1, 2):
            with self.subTest(version=version):
                fg, backend = self.relay(("", port), send=version)
                me, echoed = self.exchange(("127.0.0.1", port), [b"x"])
                self.assertEqual(echoed, b"x")
                (record,) = backend.wait_records(1)
                self.assert_header(record, version, "TCP4", me, ("127.0.0.1", port))
                fg.close()

    def test_the_header_goes_before_the_tls_handshake_of_a_tls_backend(self):
        seen = []
        backend_ctx = server_context(self.server_pki(), "server")

        def proxy_then_tls(conn):
            # Peeked, so that the handshake starts on untouched bytes.
            deadline = time.monotonic() + WAIT
            while (header := parse_header(conn.recv(4096, socket.MSG_PEEK))) is None:
                self.assertLess(time.monotonic(), deadline, "no whole header")
                time.sleep(0.01)
            conn.recv(header.length)
            with backend_ctx.wrap_socket(conn, server_side=True) as tls:
                seen.append((header, tls.version()))
                while True:
                    chunk = tls.recv(4096)
                    if not chunk:
                        return
                    tls.sendall(chunk)

        backend = self.backend(proxy_then_tls)
        port = free_port()
        t = tunnel(port, backend.port)
        t["connect"].update({"tls": True, "server-verify": "skip", "proxy-protocol": 2})
        self.ferrygate([t])
        me, echoed = self.exchange(("127.0.0.1", port), [b"over tls"])
        self.assertEqual(echoed, b"over tls")
        self.assertEqual(backend.errors, [])
        ((header, version),) = seen
        self.assertEqual((header.version, header.protocol), (2, "TCP4"))
        self.assertEqual((str(header.source), header.source_port), me)
        self.assertEqual((str(header.destination), header.destination_port), ("127.0.0.1", port))
        self.assertTrue(version.startswith("TLSv1."))

    def test_without_the_key_or_with_0_the_backend_sees_only_the_client_bytes(self):
        for setting in ({}, {"proxy-protocol": 0}):
            with self.subTest(setting=setting):
                got = []
                backend = self.backend(lambda conn: got.append(recv_all(conn)))
                port = free_port()
                t = tunnel(port, backend.port)
                t["connect"].update(setting)
                fg = self.ferrygate([t])
                self.exchange(("127.0.0.1", port), [b"PROXY-less"])
                self.assertTrue(wait_until(lambda: got))
                self.assertEqual(got, [b"PROXY-less"])
                fg.close()


class AcceptingTest(ProxyCase):
    """"listen": {"proxy-protocol": true}: the header is taken off and its addresses forwarded."""

    def test_each_version_and_family_with_data_in_the_same_segment(self):
        for version, make in ((1, v1_header), (2, v2_header)):
            for (src, dst), protocol in ((ORIGIN4, "TCP4"), (ORIGIN6, "TCP6")):
                for send in (1, 2):
                    with self.subTest(received=version, origin=protocol, sent=send):
                        port = free_port()
                        fg, backend = self.relay(("127.0.0.1", port), send=send, take=True)
                        _, echoed = self.exchange(("127.0.0.1", port),
                                                  [make(src, dst) + b"first bytes"])
                        self.assertEqual(echoed, b"first bytes")
                        (record,) = backend.wait_records(1)
                        self.assertEqual(record.data, b"first bytes")
                        self.assert_header(record, send, protocol, src, dst)
                        fg.close()

    def test_a_header_split_over_several_segments(self):
        port = free_port()
        _, backend = self.relay(("127.0.0.1", port), send=1, take=True)
        v2 = v2_header(*ORIGIN6, tlvs=b"\x02\x00\x0bexample.net")
        v1 = v1_header(*ORIGIN4)
        pieces = {
            "v2 byte by byte": [v2[i:i + 1] for i in range(len(v2))] + [b"after"],
            "v1 in three": [v1[:5], v1[5:20], v1[20:-1], v1[-1:] + b"after"],
        }
        for n, (name, parts) in enumerate(pieces.items(), 1):
            with self.subTest(name):
                _, echoed = self.exchange(("127.0.0.1", port), parts, pause=0.01)
                self.assertEqual(echoed, b"after")
                record = backend.wait_records(n)[-1]
                src, dst = ORIGIN6 if name.startswith("v2") else ORIGIN4
                self.assert_header(record, 1, "TCP6" if src == ORIGIN6[0] else "TCP4", src, dst)

    def test_local_and_unknown_keep_the_connections_own_addresses(self):
        port = free_port()
        _, backend = self.relay(("127.0.0.1", port), send=2, take=True)
        headers = [("v2 LOCAL", v2_header(*ORIGIN4, command=0x20)),
                   ("v2 LOCAL, empty", V2_SIGNATURE + b"\x20\x00\x00\x00"),
                   ("v1 UNKNOWN", b"PROXY UNKNOWN\r\n"),
                   ("v1 UNKNOWN with addresses", b"PROXY UNKNOWN ::1 ::2 1 2\r\n")]
        for n, (name, header) in enumerate(headers, 1):
            with self.subTest(name):
                me, echoed = self.exchange(("127.0.0.1", port), [header + b"own"])
                self.assertEqual(echoed, b"own")
                record = backend.wait_records(n)[-1]
                self.assert_header(record, 2, "TCP4", me, ("127.0.0.1", port))

    def test_a_tls_listener_reads_the_header_before_the_client_hello(self):
        port = free_port()
        _, backend = self.relay(("127.0.0.1", port), send=1, take=True,
                                listen_extra={"certs": [pair(self.server_pki(), "server")]})
        sock = socket.create_connection(("127.0.0.1", port), timeout=WAIT)
        sock.sendall(v2_header(*ORIGIN4))
        peer = TlsPeer(sock, client_context())
        try:
            peer.handshake()
            peer.send(b"secret")
            self.assertEqual(peer.recv_until(6), b"secret")
        finally:
            sock.close()
        (record,) = backend.wait_records(1)
        self.assertEqual(record.data, b"secret")
        self.assert_header(record, 1, "TCP4", *ORIGIN4)

    def test_a_listener_that_sends_none_relays_only_what_follows_the_header(self):
        got = []
        backend = self.backend(lambda conn: got.append(recv_all(conn)))
        port = free_port()
        self.relay(("127.0.0.1", port), take=True, backend_port=backend.port)
        self.exchange(("127.0.0.1", port), [v1_header(*ORIGIN4) + b"payload"])
        self.assertTrue(wait_until(lambda: got))
        self.assertEqual(got, [b"payload"])

    def test_refused_headers_close_the_client_without_a_dial_or_a_message(self):
        backend = self.proxy_backend()
        port = free_port()
        fg, _ = self.relay(("127.0.0.1", port), send=1, take=True, backend_port=backend.port)
        over_long = b"PROXY UNKNOWN " + b"f" * 92 + b"\r\n"  # 108 bytes
        refused = [
            ("garbage", [b"GET / HTTP/1.1\r\nHost: x\r\n\r\n"]),
            ("TLS hello without a header", [b"\x16\x03\x01\x00\xc8\x01"]),
            ("over-long version 1 line", [over_long[:60], over_long[60:]]),
            ("version 1 line without CR", [b"PROXY TCP4 192.0.2.1 198.51.100.7 1 2\n"]),
            ("version 2 length out of range", [V2_SIGNATURE + b"\x21\x11\xff\xff" + bytes(64)]),
            ("version 2 block shorter than its family", [V2_SIGNATURE + b"\x21\x21\x00\x0c"]),
            ("stream ends inside the header", [v1_header(*ORIGIN4)[:20]]),
        ]
        for name, pieces in refused:
            with self.subTest(name):
                self.assertTrue(self.refused(port, pieces))
        time.sleep(0.2)
        self.assertEqual(backend.accepted, 0)
        self.assertEqual(fg.stderr().count(b"\n"), 1, fg.stderr())  # the start line only
        self.assertIsNone(fg.proc.poll())

    def test_a_header_that_never_comes_is_given_up_after_the_limit(self):
        backend = self.proxy_backend()
        port = free_port()
        fg, _ = self.relay(("127.0.0.1", port), send=1, take=True, backend_port=backend.port)
        with socket.create_connection(("127.0.0.1", port), timeout=WAIT * 2) as silent, \
                socket.create_connection(("127.0.0.1", port), timeout=WAIT * 2) as partial:
            partial.sendall(v1_header(*ORIGIN4)[:10])
            started = time.monotonic()
            self.assertTrue(self.closed_unanswered(silent))
            self.assertTrue(self.closed_unanswered(partial))
            waited = time.monotonic() - started
        self.assertGreater(waited, 8.0)
        self.assertLess(waited, 15.0)
        self.assertEqual(backend.accepted, 0)
        self.assertNotIn(b"WARNING", fg.stderr())


class ChainTest(ProxyCase):
    def test_two_instances_deliver_the_original_clients_address(self):
        """client -> first (sends version 2) -> second (takes it, sends version 1) -> backend."""
        backend = self.proxy_backend(echo=True)
        first_port, second_port = free_port(), free_port()
        second = tunnel(second_port, backend.port)
        second["listen"]["proxy-protocol"] = True
        second["connect"]["proxy-protocol"] = 1
        first = tunnel(first_port, second_port)
        first["connect"]["proxy-protocol"] = 2
        self.ferrygate([second])
        self.ferrygate([first])
        me, echoed = self.exchange(("127.0.0.1", first_port), [b"through two"])
        self.assertEqual(echoed, b"through two")
        (record,) = backend.wait_records(1)
        self.assertEqual(record.data, b"through two")
        self.assert_header(record, 1, "TCP4", me, ("127.0.0.1", first_port))
        self.assertEqual(record.peer[0], "127.0.0.1")
        self.assertNotEqual(record.peer[1], me[1])  # the backend's peer is the second relay


class ConfigurationTest(unittest.TestCase):
    def run_with(self, connect=None, listen=None, args=("--showcfg",)):
        with tempfile.TemporaryDirectory() as d:
            path = os.path.join(d, "c.json")
            t = tunnel(8443, 9)
            t["connect"].update(connect or {})
            t["listen"].update(listen or {})
            with open(path, "w") as f:
                json.dump({"tunnels": [t]}, f)
            p = subprocess.run([BIN, "--mono", "--config", path] + list(args),
                               stdin=subprocess.DEVNULL, capture_output=True, timeout=WAIT)
            return p, name_of(t)

    def test_showcfg_shows_the_keys_only_when_set(self):
        cases = [({}, {}, []),
                 ({"proxy-protocol": 0}, {"proxy-protocol": False}, []),
                 ({"proxy-protocol": 2}, {},
                  [b'"custom": "",\n                "proxy-protocol": 2\n            }\n        }']),
                 ({}, {"Proxy-Protocol": True},
                  [b'"custom": "",\n                "proxy-protocol": true\n            },']),
                 ({"proxy-protocol": 1}, {"proxy-protocol": True},
                  [b'"proxy-protocol": true\n            },', b'"proxy-protocol": 1\n'])]
        plain, _ = self.run_with()
        for connect, listen, shown in cases:
            with self.subTest(connect=connect, listen=listen):
                p, _ = self.run_with(connect, listen)
                self.assertEqual(p.returncode, 0, p.stderr)
                self.assertEqual(p.stdout.count(b"proxy-protocol"), len(shown), p.stdout)
                for text in shown:
                    self.assertIn(text, p.stdout)
                if not shown:  # byte for byte the display of a file without the keys
                    self.assertEqual(p.stdout.split(b"\n")[4:], plain.stdout.split(b"\n")[4:])

    def test_a_version_other_than_0_1_2_ends_the_start(self):
        for value in (3, -1, 2147483647):
            with self.subTest(value=value):
                p, name = self.run_with({"proxy-protocol": value}, args=("--foreground",))
                self.assertEqual(p.returncode, 2)
                self.assertEqual(
                    p.stderr.decode(),
                    'ABORTED: Invalid "proxy-protocol" of "connect": 0:%s - %d; allowed values '
                    'are 0, 1 and 2.\n' % (name, value))

    def test_values_of_the_wrong_kind_fail_the_read(self):
        cases = [({"proxy-protocol": "1"}, {}, 'wrong value "1" for tunnels[0].connect.'
                  'proxy-protocol: expected a 32-bit integer'),
                 ({"proxy-protocol": True}, {}, "wrong value true for tunnels[0].connect."
                  "proxy-protocol: expected a 32-bit integer"),
                 ({}, {"proxy-protocol": 1}, "wrong value 1 for tunnels[0].listen."
                  "proxy-protocol: expected true or false")]
        for connect, listen, detail in cases:
            with self.subTest(detail):
                p, _ = self.run_with(connect, listen, args=("--foreground",))
                self.assertEqual(p.returncode, 3)
                self.assertIn(detail, p.stderr.decode())


class HandOffTest(ProxyCase):
    """The background copy gets both keys through the hand-off file."""

    def setUp(self):
        super().setUp()
        if ctypes.CDLL(None, use_errno=True).prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) != 0:
            self.skipTest("cannot become the child subreaper")

    def test_the_background_copy_takes_and_sends_headers(self):
        from test_launcher import daemon_children, stop
        backend = self.proxy_backend(echo=True)
        port = free_port()
        t = tunnel(port, backend.port)
        t["listen"]["proxy-protocol"] = True
        t["connect"]["proxy-protocol"] = 2
        with tempfile.TemporaryDirectory() as d:
            path = os.path.join(d, "c.json")
            with open(path, "w") as f:
                json.dump({"tunnels": [t]}, f)
            # Output to a file: the copy keeps the launcher's streams open.
            with open(os.path.join(d, "out"), "wb") as out:
                status = subprocess.run([BIN, "--mono", "--config", path],
                                        env=dict(os.environ, TMPDIR=d), stdin=subprocess.DEVNULL,
                                        stdout=out, stderr=out, timeout=WAIT).returncode
            self.assertEqual(status, 0)
            self.assertTrue(wait_until(daemon_children))
            for pid in daemon_children():
                self._closers.append(lambda pid=pid: stop(pid))
            self.assertTrue(wait_until(lambda: port in listening_ports()))
            _, echoed = self.exchange(("127.0.0.1", port), [v1_header(*ORIGIN6) + b"bg"])
            self.assertEqual(echoed, b"bg")
            (record,) = backend.wait_records(1)
            self.assert_header(record, 2, "TCP6", *ORIGIN6)


if __name__ == "__main__":
    unittest.main()
