"""The PROXY protocol backend the relay tests use, against hand-made headers: every field of
both versions, truncations, faults, and the bytes after the header over a real connection."""

import ipaddress
import socket
import unittest

from proxy_backend import HeaderError, ProxyBackend, parse_header
from relay_fixture import WAIT, ProcessCase, recv_all

SIG = b"\r\n\r\n\x00\r\nQUIT\n"
V4_BLOCK = bytes([192, 0, 2, 1, 198, 51, 100, 7, 0xDC, 0x04, 0x01, 0xBB])  # ports 56324, 443
V6_BLOCK = (ipaddress.IPv6Address("2001:db8::1").packed + ipaddress.IPv6Address("::1").packed
            + b"\x00\x01\xff\xff")
UNKNOWN_107 = (b"PROXY UNKNOWN ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff "
               b"ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff 65535 65535\r\n")

# (name, header bytes, command, protocol, source, destination, ports, tlvs)
VALID = [
    ("v1 TCP4", b"PROXY TCP4 192.0.2.1 198.51.100.7 56324 443\r\n", "PROXY", "TCP4",
     "192.0.2.1", "198.51.100.7", (56324, 443), []),
    ("v1 TCP6", b"PROXY TCP6 2001:db8::1 ::ffff:127.0.0.1 0 65535\r\n", "PROXY", "TCP6",
     "2001:db8::1", "::ffff:127.0.0.1", (0, 65535), []),
    ("v1 UNKNOWN", b"PROXY UNKNOWN\r\n", "PROXY", "UNKNOWN", None, None, (None, None), []),
    ("v1 UNKNOWN, 107 bytes", UNKNOWN_107, "PROXY", "UNKNOWN", None, None, (None, None), []),
    ("v2 TCP4", SIG + b"\x21\x11\x00\x0c" + V4_BLOCK, "PROXY", "TCP4",
     "192.0.2.1", "198.51.100.7", (56324, 443), []),
    ("v2 TCP6", SIG + b"\x21\x21\x00\x24" + V6_BLOCK, "PROXY", "TCP6",
     "2001:db8::1", "::1", (1, 65535), []),
    ("v2 TCP4 with TLVs", SIG + b"\x21\x11\x00\x1b" + V4_BLOCK + b"\x02\x00\x08example." +
     b"\x04\x00\x01\x00", "PROXY", "TCP4", "192.0.2.1", "198.51.100.7", (56324, 443),
     [(0x02, b"example."), (0x04, b"\x00")]),
    ("v2 LOCAL", SIG + b"\x20\x00\x00\x00", "LOCAL", "UNSPEC", None, None, (None, None), []),
    ("v2 UNIX", SIG + b"\x21\x31\x00\xd8" + bytes(216), "PROXY", "UNIX_STREAM", None, None,
     (None, None), []),
]

INVALID = [
    ("http", b"GET / HTTP/1.1\r\n\r\n"),
    ("double space", b"PROXY  TCP4 192.0.2.1 198.51.100.7 1 2\r\n"),
    ("TCP4 with IPv6", b"PROXY TCP4 ::1 ::1 1 2\r\n"),
    ("leading zero octet", b"PROXY TCP4 192.0.2.01 198.51.100.7 1 2\r\n"),
    ("leading zero port", b"PROXY TCP4 192.0.2.1 198.51.100.7 01 2\r\n"),
    ("port 65536", b"PROXY TCP4 192.0.2.1 198.51.100.7 65536 2\r\n"),
    ("LF only", b"PROXY TCP4 192.0.2.1 198.51.100.7 1 2\n"),
    ("108 bytes", UNKNOWN_107[:14] + b"f" + UNKNOWN_107[14:]),
    ("v2 bad signature", SIG[:-1] + b"\x0b\x21\x11\x00\x0c" + V4_BLOCK),
    ("v2 version 1", SIG + b"\x11\x11\x00\x0c" + V4_BLOCK),
    ("v2 command 2", SIG + b"\x22\x11\x00\x0c" + V4_BLOCK),
    ("v2 family 4", SIG + b"\x21\x41\x00\x0c" + V4_BLOCK),
    ("v2 short TCP6 block", SIG + b"\x21\x21\x00\x0c" + V4_BLOCK),
    ("v2 TLV overruns", SIG + b"\x21\x11\x00\x10" + V4_BLOCK + b"\x02\x00\x09abc" + bytes(6)),
]


class ParseHeaderTest(unittest.TestCase):
    def test_valid_headers_give_every_field(self):
        for name, raw, command, protocol, src, dst, ports, tlvs in VALID:
            with self.subTest(name):
                h = parse_header(raw + b"after")
                self.assertIsNotNone(h)
                self.assertEqual(h.version, 1 if raw.startswith(b"PROXY") else 2)
                self.assertEqual(h.length, len(raw))
                self.assertEqual((h.command, h.protocol), (command, protocol))
                self.assertEqual(h.source, src and ipaddress.ip_address(src))
                self.assertEqual(h.destination, dst and ipaddress.ip_address(dst))
                self.assertEqual((h.source_port, h.destination_port), ports)
                self.assertEqual(h.tlvs, tlvs)

    def test_every_truncation_needs_more(self):
        for name, raw, *_ in VALID:
            for n in range(len(raw)):
                with self.subTest(name, cut=n):
                    self.assertIsNone(parse_header(raw[:n]))

    def test_faults_are_refused(self):
        for name, raw in INVALID:
            with self.subTest(name):
                with self.assertRaises(HeaderError):
                    parse_header(raw + b"\r\nmore")


class ProxyBackendTest(ProcessCase):
    def proxy_backend(self, echo=False):
        b = ProxyBackend(echo)
        self._closers.append(b.close)
        return b

    def send(self, port, pieces, reply=False):
        with socket.create_connection(("127.0.0.1", port), timeout=WAIT) as s:
            s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
            for piece in pieces:
                s.sendall(piece)
            s.shutdown(socket.SHUT_WR)
            return recv_all(s) if reply else None

    def test_records_the_header_and_the_bytes_after_it(self):
        b = self.proxy_backend()
        v1 = VALID[0][1]
        v2 = VALID[6][1]
        self.send(b.port, [v1[:7], v1[7:30], v1[30:] + b"first", b" second"])
        self.send(b.port, [v2 + b"data right behind"])
        self.send(b.port, [v1])
        r1, r2, r3 = sorted(b.wait_records(3), key=lambda r: r.data)
        self.assertEqual((r1.header.protocol, r1.data), ("TCP4", b""))
        self.assertEqual((r2.header.version, r2.data), (2, b"data right behind"))
        self.assertEqual(r2.header.tlvs, VALID[6][7])
        self.assertEqual(r3.data, b"first second")
        self.assertEqual(str(r3.header.source), "192.0.2.1")
        self.assertEqual(r3.header.destination_port, 443)
        for r in (r1, r2, r3):
            self.assertIsNone(r.error)
            self.assertEqual(r.peer[0], "127.0.0.1")
        self.assertEqual(b.errors, [])

    def test_echo_returns_only_what_follows_the_header(self):
        b = self.proxy_backend(echo=True)
        reply = self.send(b.port, [VALID[5][1] + b"ping", b"pong"], reply=True)
        self.assertEqual(reply, b"pingpong")
        (r,) = b.wait_records(1)
        self.assertEqual(r.header.source, ipaddress.ip_address("2001:db8::1"))

    def test_a_bad_or_missing_header_is_recorded_as_an_error(self):
        b = self.proxy_backend()
        self.send(b.port, [INVALID[4][1] + b"data"])
        self.send(b.port, [b"PROXY TCP4 192.0.2.1"])
        records = b.wait_records(2)
        for r in records:
            self.assertIsNone(r.header)
            self.assertEqual(r.data, b"")
        errors = sorted(r.error for r in records)
        self.assertIn("malformed version 1 line", errors[0])
        self.assertIn("stream ended after 20 bytes", errors[1])


if __name__ == "__main__":
    unittest.main()
