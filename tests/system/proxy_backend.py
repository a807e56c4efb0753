"""A loopback backend for tests of the PROXY protocol: every connection must start with a
version 1 or version 2 header, which it parses strictly and records field by field together
with every byte that follows it.

parse_header(data) reads a header from the start of DATA: a Header when it is whole, None while
more bytes are needed, HeaderError when it cannot be one. ProxyBackend serves connections on
127.0.0.1 and keeps one Received record per connection, in the order they ended."""

import ipaddress
import re
import struct
import threading
from dataclasses import dataclass, field
from typing import List, Optional, Tuple

from relay_fixture import WAIT, Backend, wait_until

V2_SIGNATURE = b"\r\n\r\n\x00\r\nQUIT\n"
V1_MAX = 107  # bytes of a version 1 line, CRLF included

V2_COMMANDS = {0x0: "LOCAL", 0x1: "PROXY"}
# family and transport byte -> (name, address class or None, bytes of the address block)
V2_FAMILIES = {
    0x00: ("UNSPEC", None, 0),
    0x11: ("TCP4", ipaddress.IPv4Address, 12),
    0x12: ("UDP4", ipaddress.IPv4Address, 12),
    0x21: ("TCP6", ipaddress.IPv6Address, 36),
    0x22: ("UDP6", ipaddress.IPv6Address, 36),
    0x31: ("UNIX_STREAM", None, 216),
    0x32: ("UNIX_DGRAM", None, 216),
}

V1_LINE = re.compile(rb"PROXY (TCP4|TCP6) ([0-9a-fA-F.:]+) ([0-9a-fA-F.:]+) "
                     rb"(0|[1-9][0-9]{0,4}) (0|[1-9][0-9]{0,4})\r\n\Z")


class HeaderError(ValueError):
    pass


@dataclass
class Header:
    version: int
    command: str             # "PROXY" or "LOCAL" (version 1 knows only PROXY)
    protocol: str            # "TCP4", "TCP6", "UNKNOWN" (v1), or a V2_FAMILIES name
    length: int              # bytes of the header
    source: Optional[ipaddress._BaseAddress] = None
    destination: Optional[ipaddress._BaseAddress] = None
    source_port: Optional[int] = None
    destination_port: Optional[int] = None
    tlvs: List[Tuple[int, bytes]] = field(default_factory=list)  # version 2: (type, value)


def _port(text):
    value = int(text)
    if value > 65535:
        raise HeaderError("port out of range: %r" % text)
    return value


def _v1(data):
    end = data.find(b"\r\n", 0, V1_MAX)
    if end < 0:
        if len(data) >= V1_MAX or b"\n" in data or b"\r" in data[:-1]:
            raise HeaderError("version 1 line without CRLF within %d bytes" % V1_MAX)
        if not (data.startswith(b"PROXY ") or b"PROXY ".startswith(data[:6])):
            raise HeaderError("not a PROXY line: %r" % data)
        return None
    line = data[:end + 2]
    if b"\r" in line[:-2] or b"\n" in line[:-2]:
        raise HeaderError("stray CR or LF in %r" % line)
    if line == b"PROXY UNKNOWN\r\n" or line.startswith(b"PROXY UNKNOWN "):
        return Header(1, "PROXY", "UNKNOWN", len(line))
    m = V1_LINE.match(line)
    if not m:
        raise HeaderError("malformed version 1 line: %r" % line)
    kind = ipaddress.IPv4Address if m.group(1) == b"TCP4" else ipaddress.IPv6Address
    try:
        src, dst = (kind(m.group(i).decode()) for i in (2, 3))
    except ValueError as e:
        raise HeaderError("bad address in %r: %s" % (line, e))
    return Header(1, "PROXY", m.group(1).decode(), len(line), src, dst,
                  _port(m.group(4)), _port(m.group(5)))


def _tlvs(block):
    tlvs, at = [], 0
    while at < len(block):
        if len(block) - at < 3:
            raise HeaderError("truncated TLV at %d" % at)
        kind, size = struct.unpack_from("!BH", block, at)
        if len(block) - at - 3 < size:
            raise HeaderError("TLV %#x of %d bytes overruns the header" % (kind, size))
        tlvs.append((kind, bytes(block[at + 3:at + 3 + size])))
        at += 3 + size
    return tlvs


def _v2(data):
    if not V2_SIGNATURE.startswith(data[:12]):
        raise HeaderError("bad version 2 signature: %r" % data[:12])
    if len(data) < 16:
        return None
    version, command = data[12] >> 4, data[12] & 0xF
    if version != 2 or command not in V2_COMMANDS:
        raise HeaderError("bad version and command byte %#x" % data[12])
    (length,) = struct.unpack_from("!H", data, 14)
    if V2_COMMANDS[command] == "LOCAL":  # family and block are ignored
        if len(data) < 16 + length:
            return None
        name = V2_FAMILIES.get(data[13], ("%#04x" % data[13],))[0]
        return Header(2, "LOCAL", name, 16 + length)
    if data[13] not in V2_FAMILIES:
        raise HeaderError("bad family and transport byte %#x" % data[13])
    name, kind, block_size = V2_FAMILIES[data[13]]
    if length < block_size:
        raise HeaderError("length %d shorter than a %s address block" % (length, name))
    if len(data) < 16 + length:
        return None
    header = Header(2, "PROXY", name, 16 + length)
    body = data[16:16 + length]
    if kind is not None:
        size = (block_size - 4) // 2  # two addresses, then two ports
        header.source = kind(bytes(body[:size]))
        header.destination = kind(bytes(body[size:2 * size]))
        header.source_port, header.destination_port = struct.unpack_from("!HH", body, 2 * size)
    header.tlvs = _tlvs(body[block_size:])
    return header


def parse_header(data):
    """The header at the start of DATA, None while it is incomplete; HeaderError when DATA
    cannot begin a header."""
    if not data:
        return None
    if data[0] == V2_SIGNATURE[0]:
        return _v2(data)
    return _v1(data)


@dataclass
class Received:
    peer: Tuple[str, int]              # who connected to the backend (the relay)
    header: Optional[Header] = None
    error: Optional[str] = None        # why the start was not a valid header
    data: bytes = b""                  # everything after the header, to the end of the stream


class ProxyBackend(Backend):
    """A Backend whose connections begin with a PROXY header. With ECHO the bytes after the
    header are sent back as they arrive."""

    def __init__(self, echo=False):
        self.echo = echo
        self.records = []
        self._lock = threading.Lock()
        super().__init__(self._receive)

    def _receive(self, conn):
        record = Received(conn.getpeername()[:2])
        try:
            seen = b""
            while record.header is None:
                chunk = conn.recv(4096)
                if not chunk:
                    raise HeaderError("stream ended after %d bytes: %r" % (len(seen), seen))
                seen += chunk
                record.header = parse_header(seen)
            rest = seen[record.header.length:]
            while True:
                record.data += rest
                if self.echo and rest:
                    conn.sendall(rest)
                rest = conn.recv(1 << 16)
                if not rest:
                    break
        except HeaderError as e:
            record.error = str(e)
        finally:
            with self._lock:
                self.records.append(record)

    def wait_records(self, count, timeout=WAIT):
        """The first COUNT records, once that many connections have ended."""
        if not wait_until(lambda: len(self.records) >= count, timeout):
            raise AssertionError("%d of %d connections ended" % (len(self.records), count))
        with self._lock:
            return list(self.records[:count])
