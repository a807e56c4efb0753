"""Shared pieces of the TLS tests: certificates made with the openssl command, Python TLS peers
driven through memory BIOs (so one thread sends and receives at once, and close-notify can be
sent on its own as a half-close), TLS backends, and openssl s_client / s_server runs.

Every wait is bounded by WAIT; processes are stopped by the closers the tests register."""

import os
import select
import socket
import ssl
import subprocess
import tempfile
import time

from relay_fixture import WAIT, Backend


# -- certificates -------------------------------------------------------------------------------

def _run(args, cwd):
    subprocess.run(args, cwd=cwd, check=True, timeout=60, stdin=subprocess.DEVNULL,
                   stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)


class Pki:
    """Certificates in a temporary directory. Every name NAME has NAME.pem (certificate) and
    NAME.key (unencrypted key); path(NAME) gives the certificate's absolute path."""

    KEYS = {"ec": ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256"],
            "rsa": ["-newkey", "rsa:2048"]}

    def __init__(self):
        self._dir = tempfile.TemporaryDirectory(prefix="fg-pki-")
        self.dir = self._dir.name

    def close(self):
        self._dir.cleanup()

    def path(self, name, ext="pem"):
        return os.path.join(self.dir, "%s.%s" % (name, ext))

    def key(self, name):
        return self.path(name, "key")

    def pem(self, name, ext="pem"):
        with open(self.path(name, ext)) as f:
            return f.read()

    def der(self, name):
        return ssl.PEM_cert_to_DER_cert(self.pem(name))

    def ca(self, name, cn):
        _run(["openssl", "req", "-x509", "-nodes", "-days", "30", "-subj", "/CN=" + cn,
              "-keyout", self.key(name), "-out", self.path(name),
              "-addext", "basicConstraints=critical,CA:TRUE",
              "-addext", "keyUsage=critical,keyCertSign,cRLSign"] + self.KEYS["ec"], self.dir)

    def self_signed(self, name, cn, sans):
        _run(["openssl", "req", "-x509", "-nodes", "-days", "30", "-subj", "/CN=" + cn,
              "-keyout", self.key(name), "-out", self.path(name),
              "-addext", "subjectAltName=" + ",".join(sans)] + self.KEYS["ec"], self.dir)

    def leaf(self, name, cn, issuer, sans=(), key="ec"):
        """A certificate for CN (and SANS, like "DNS:a.test" or "IP:127.0.0.1") by ISSUER."""
        ext = self.path(name, "ext")
        with open(ext, "w") as f:
            f.write("basicConstraints=CA:FALSE\n"
                    "keyUsage=critical,digitalSignature,keyEncipherment\n"
                    "extendedKeyUsage=serverAuth,clientAuth\n")
            if sans:
                f.write("subjectAltName=%s\n" % ",".join(sans))
        csr = self.path(name, "csr")
        _run(["openssl", "req", "-new", "-nodes", "-subj", "/CN=" + cn, "-keyout", self.key(name),
              "-out", csr] + self.KEYS[key], self.dir)
        _run(["openssl", "x509", "-req", "-in", csr, "-CA", self.path(issuer),
              "-CAkey", self.key(issuer), "-set_serial", str(int.from_bytes(os.urandom(8), "big")),
              "-days", "30", "-extfile", ext, "-out", self.path(name)], self.dir)

    def bundle(self, name, *parts):
        """NAME.pem holds the certificates of PARTS in order, NAME.key the key of the first."""
        with open(self.path(name), "w") as f:
            f.write("".join(self.pem(p) for p in parts))
        with open(self.key(parts[0])) as src, open(self.key(name), "w") as dst:
            dst.write(src.read())


def standard_pki():
    """The certificates the TLS tests share."""
    pki = Pki()
    pki.ca("ca", "Test CA")
    pki.ca("other_ca", "Other CA")
    pki.leaf("server", "server.test", "ca", ["DNS:server.test", "IP:127.0.0.1"])
    pki.leaf("server_dns", "server.test", "ca", ["DNS:server.test"])
    pki.leaf("server_b", "b.test", "ca", ["DNS:b.test"])
    pki.leaf("client", "Test Client", "ca")
    pki.leaf("stranger", "Stranger", "other_ca", ["DNS:server.test", "IP:127.0.0.1"])
    pki.self_signed("self", "server.test", ["DNS:server.test", "IP:127.0.0.1"])
    pki.bundle("server_chain", "server", "ca")
    pki.bundle("client_chain", "client", "ca")
    pki.bundle("ca_and_server", "ca", "server")
    return pki


def pair(pki, name):
    return {"cert": pki.path(name), "key": pki.key(name)}


# -- Python TLS peers ---------------------------------------------------------------------------

def client_context(pki=None, cert=None, verify=False, **opts):
    """A client context: no verification unless VERIFY (then against PKI's "ca"); CERT is a
    name in PKI presented when the server asks; OPTS set attributes (minimum_version, ...)."""
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
    ctx.check_hostname = False
    ctx.verify_mode = ssl.CERT_NONE
    if verify:
        ctx.verify_mode = ssl.CERT_REQUIRED
        ctx.load_verify_locations(pki.path("ca"))
    if cert:
        ctx.load_cert_chain(pki.path(cert), pki.key(cert))
    for key, value in opts.items():
        if key == "ciphers":
            ctx.set_ciphers(value)
        elif key == "alpn":
            ctx.set_alpn_protocols(value)
        else:
            setattr(ctx, key, value)
    return ctx


def server_context(pki, cert, require_client=False, **opts):
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.load_cert_chain(pki.path(cert), pki.key(cert))
    if require_client:
        ctx.verify_mode = ssl.CERT_REQUIRED
        ctx.load_verify_locations(pki.path("ca"))
    for key, value in opts.items():
        if key == "ciphers":
            ctx.set_ciphers(value)
        else:
            setattr(ctx, key, value)
    return ctx


class TlsPeer:
    """One TLS connection over a non-blocking socket, its records moved by hand through memory
    BIOs. Errors of the TLS layer are raised as ssl.SSLError; a bounded wait that runs out raises
    TimeoutError."""

    def __init__(self, sock, ctx, server_side=False, server_hostname=None):
        self.sock = sock
        sock.setblocking(False)
        self.incoming = ssl.MemoryBIO()
        self.outgoing = ssl.MemoryBIO()
        self.obj = ctx.wrap_bio(self.incoming, self.outgoing, server_side=server_side,
                                server_hostname=server_hostname)
        self.unsent = b""
        self.tcp_eof = False
        self.tls_eof = False   # the peer's close-notify (or end of stream) was read

    def _flush(self):
        self.unsent += self.outgoing.read()
        while self.unsent:
            try:
                n = self.sock.send(self.unsent)
            except (BlockingIOError, InterruptedError):
                return
            self.unsent = self.unsent[n:]

    def _pump(self, deadline, want_write=False):
        """Sends what is queued and waits (until DEADLINE) for the socket, then feeds input."""
        self._flush()
        left = deadline - time.monotonic()
        if left <= 0:
            raise TimeoutError("TLS peer waited too long")
        writers = [self.sock] if self.unsent or want_write else []
        readers = [] if self.tcp_eof else [self.sock]
        # poll, not select: a test holding a thousand sockets has descriptors above 1023.
        poller = select.poll()
        events = (select.POLLIN if readers else 0) | (select.POLLOUT if writers else 0)
        if events:
            poller.register(self.sock, events)
        ready = poller.poll(min(left, 0.2) * 1000)
        if ready and readers and ready[0][1] & (select.POLLIN | select.POLLERR | select.POLLHUP):
            try:
                data = self.sock.recv(1 << 18)
            except (BlockingIOError, InterruptedError):
                return
            except ConnectionResetError:
                data = b""
            if data:
                self.incoming.write(data)
            else:
                self.tcp_eof = True
                self.incoming.write_eof()

    def handshake(self, timeout=WAIT):
        deadline = time.monotonic() + timeout
        while True:
            try:
                self.obj.do_handshake()
                self._flush()
                return
            except ssl.SSLWantReadError:
                self._pump(deadline)

    def _read_available(self, into):
        try:
            while True:
                data = self.obj.read(1 << 16)
                if not data:
                    self.tls_eof = True
                    return
                into.append(data)
        except ssl.SSLWantReadError:
            return
        except ssl.SSLZeroReturnError:
            self.tls_eof = True

    def close_notify(self):
        """Ends our sending side only: close-notify goes out, reading goes on."""
        try:
            self.obj.unwrap()
        except ssl.SSLWantReadError:
            pass
        self._flush()

    def exchange(self, payload, timeout=WAIT, half_close=True):
        """Sends PAYLOAD while reading, then (HALF_CLOSE) close-notify; reads until the peer's
        close-notify or the end of the connection. Gives what was read."""
        deadline = time.monotonic() + timeout
        got, sent, notified = [], 0, not half_close
        while True:
            while sent < len(payload) and len(self.unsent) + self.outgoing.pending < (1 << 20):
                sent += self.obj.write(payload[sent:sent + (1 << 14)])
            if sent == len(payload) and not notified:
                self._read_available(got)  # the BIO must hold no records while close-notify goes
                self.close_notify()
                notified = True
            self._read_available(got)
            if self.tls_eof or (self.tcp_eof and self.incoming.pending == 0):
                if sent == len(payload):
                    self._flush()
                    return b"".join(got)
            self._pump(deadline)

    def send(self, data, timeout=WAIT):
        self.obj.write(data)
        deadline = time.monotonic() + timeout
        while self.unsent or self.outgoing.pending:
            self._pump(deadline, want_write=True)

    def recv_until(self, size, timeout=WAIT):
        """Reads until SIZE bytes arrived or the stream ended."""
        deadline = time.monotonic() + timeout
        got = []
        while sum(map(len, got)) < size and not self.tls_eof and not (
                self.tcp_eof and self.incoming.pending == 0):
            self._read_available(got)
            if sum(map(len, got)) >= size or self.tls_eof:
                break
            self._pump(deadline)
        return b"".join(got)


def client_hello(ctx):
    """The first flight (the ClientHello) a client of CTX sends."""
    a, b = socket.socketpair()
    try:
        peer = TlsPeer(a, ctx)
        try:
            peer.obj.do_handshake()
        except ssl.SSLWantReadError:
            pass
        return peer.outgoing.read()
    finally:
        a.close()
        b.close()


def tls_connect(port, ctx, server_hostname=None, timeout=WAIT):
    sock = socket.create_connection(("127.0.0.1", port), timeout=timeout)
    peer = TlsPeer(sock, ctx, server_hostname=server_hostname)
    try:
        peer.handshake(timeout)
    except BaseException:
        sock.close()
        raise
    return peer


def round_trip(port, ctx, data=b"ping", server_hostname=None):
    """Connects, sends DATA and reads the echo. Gives (peer, echoed bytes); the echo is short
    or empty when the server turned the client away (TLS 1.3 rejects client certificates after
    the client's side of the handshake is done)."""
    peer = tls_connect(port, ctx, server_hostname)
    try:
        peer.send(data)
        return peer, peer.recv_until(len(data))
    except (ssl.SSLError, OSError):
        return peer, b""


def accepted(port, ctx, server_hostname=None):
    """True when a TLS client of CTX gets through the listener and its echo comes back."""
    try:
        peer, echoed = round_trip(port, ctx, server_hostname=server_hostname)
    except (ssl.SSLError, OSError):
        return False
    peer.sock.close()
    return echoed == b"ping"


class TlsBackend(Backend):
    """A TLS server on 127.0.0.1: each connection is wrapped with CTX (a blocking handshake);
    HANDLER(tls_socket) then runs. What each handshake saw is kept in .sessions."""

    def __init__(self, ctx, handler):
        self.sessions = []
        self.server_names = []
        ctx.sni_callback = lambda _obj, name, _ctx: self.server_names.append(name)

        def wrapped(conn):
            with ctx.wrap_socket(conn, server_side=True) as tls:
                self.sessions.append({"cert": tls.getpeercert(binary_form=True),
                                      "version": tls.version(),
                                      "reused": tls.session_reused})
                handler(tls)
        super().__init__(wrapped)


def tls_echo(tls):
    while True:
        data = tls.recv(1 << 16)
        if not data:
            return
        tls.sendall(data)


# -- openssl command peers ----------------------------------------------------------------------

def s_client(port, args=(), data=b"", timeout=WAIT):
    """openssl s_client to 127.0.0.1:PORT with ARGS; DATA on its input. Gives its output."""
    p = subprocess.run(["openssl", "s_client", "-connect", "127.0.0.1:%d" % port] + list(args),
                       input=data, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                       timeout=timeout)
    return p.stdout.decode("utf-8", "replace")
