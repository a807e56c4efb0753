"""ferrygate with TLS on either side, run as a user would (--foreground --mono), against real
peers on 127.0.0.1: Python's ssl module, openssl s_client and s_server. Certificates are made
with the openssl command for this run.

Listening side: client-authentication policies, pinning, certificate choice by server name,
protocol names, versions, cipher suites, curves, session tickets, failed handshakes. Connecting
side: name and address verification, skipping, root pools, client certificates, pinning,
versions, failed handshakes and the time limit. Both sides: bulk data and half-close. Start-up:
invalid custom settings and listeners without a usable certificate."""

import getpass
import hashlib
import json
import os
import re
import socket
import ssl
import subprocess
import tempfile
import threading
import time
import unittest
import warnings

from relay_fixture import (BIN, WAIT, Backend, Ferrygate, ProcessCase, echo, free_port, listening_ports,
                           name_of, recv_all, tunnel, wait_until)
from tls_fixture import (TlsBackend, TlsPeer, accepted, client_context, client_hello, pair, round_trip,
                         s_client, server_context, standard_pki, tls_connect, tls_echo)

PKI = None


def setUpModule():
    global PKI
    # The version tests ask Python's ssl for TLS 1.0 and 1.1 on purpose.
    warnings.filterwarnings("ignore", "ssl.TLSVersion.TLSv1", DeprecationWarning)
    PKI = standard_pki()


def tearDownModule():
    PKI.close()


def tls_tunnel(listen_port, connect_port, listen=None, connect=None):
    t = tunnel(listen_port, connect_port)
    t["listen"].update(listen or {})
    t["connect"].update(connect or {})
    return t


def serving(certs=("server",), **listen):
    """A TLS listening side presenting CERTS (names in the test PKI), with LISTEN's keys."""
    side = {"certs": [pair(PKI, c) for c in certs]}
    for key, value in listen.items():
        side[key.replace("_", "-")] = value
    return side


def cas(*names):
    return [PKI.path(n) for n in names]


def dial_warning(t, error):
    return ("WARNING: Failed to dial to backend server: %s.\n"
            "         Error: %s.\n" % (name_of(t), error))


class TlsCase(ProcessCase):

    def tls_backend(self, ctx, handler=tls_echo):
        b = TlsBackend(ctx, handler)
        self._closers.append(b.close)
        return b

    def ferrygate(self, tunnels):
        """ferrygate serving TUNNELS, run as the current user, once every port listens."""
        fg = Ferrygate(tunnels, top={"user": getpass.getuser()})
        self._closers.append(fg.close)
        fg.wait_started([t["listen"]["port"] for t in tunnels])
        return fg

    def listeners(self, sides, backend_port):
        """One tunnel per listening side in SIDES (a dict name -> side) to BACKEND_PORT; gives
        the ports by name and the process."""
        ports = {name: free_port() for name in sides}
        fg = self.ferrygate([tls_tunnel(ports[n], backend_port, sides[n]) for n in sides])
        return ports, fg

    def connect(self, port):
        s = socket.create_connection(("127.0.0.1", port), timeout=WAIT)
        self._closers.append(s.close)
        return s

    def assert_quiet(self, fg, warnings=()):
        """Nothing but the start-up WARNINGS (texts) and the start line was printed."""
        want = "".join(f"WARNING: {w}\n" for w in warnings) + "SUCCESS: Start successfully.\n"
        self.assertEqual(fg.stderr(), want.encode())


# -- listening side -----------------------------------------------------------------------------

class ClientAuthTest(TlsCase):
    # policy -> accepted with (no certificate, one by the trusted CA, one by another CA)
    POLICIES = {
        "no": (True, True, True),
        "request": (True, True, True),
        "any": (False, True, True),
        "optional": (True, True, False),
        "Required": (False, True, False),   # the word is not case-sensitive
        " required": (True, True, True),    # ... but blanks count: policy "no"
    }

    def test_each_policy_with_no_trusted_and_untrusted_client_certificates(self):
        b = self.backend(echo)
        sides = {p: serving(client_auth=p, ca=cas("ca")) for p in self.POLICIES}
        ports, fg = self.listeners(sides, b.port)
        for version in (ssl.TLSVersion.TLSv1_2, ssl.TLSVersion.TLSv1_3):
            for policy, expected in self.POLICIES.items():
                for cert, want in zip((None, "client", "stranger"), expected):
                    with self.subTest(version=version.name, policy=policy, cert=cert):
                        ctx = client_context(PKI, cert, maximum_version=version)
                        self.assertEqual(accepted(ports[policy], ctx), want)
        self.assert_quiet(fg, ['Unknown client-auth word " required" in tunnels[5].listen, '
                               'no client certificate is asked for.'])

    def test_a_turned_away_client_never_reaches_the_backend(self):
        b = self.backend(echo)
        ports, fg = self.listeners({"required": serving(client_auth="required",
                                                        ca=cas("ca"))}, b.port)
        for cert in (None, "stranger"):
            with self.subTest(cert=cert):
                self.assertFalse(accepted(ports["required"], client_context(PKI, cert)))
        self.assertTrue(accepted(ports["required"], client_context(PKI, "client")))
        self.assertEqual(b.accepted, 1)  # the trusted client's alone
        self.assert_quiet(fg)


class ListenPinningTest(TlsCase):
    def test_pinned_client_certificates(self):
        b = self.backend(echo)
        sides = {
            # the chain is verified: the issuer's block matches when the client sends it along
            "required/ca": serving(client_auth="required", client_verify="cert", ca=cas("ca")),
            "required/ca+leaf": serving(client_auth="required", client_verify="cert",
                                        ca=cas("ca", "client")),
            # no chain verification: only the client's own certificate can match
            "request/ca": serving(client_auth="request", client_verify="cert", ca=cas("ca")),
            "request/leaf": serving(client_auth="request", client_verify="cert",
                                    ca=cas("client")),
            "optional/leaf": serving(client_auth="optional", client_verify="cert",
                                     ca=cas("client")),
            # no certificate requested: the check never runs
            "no/ca": serving(client_auth="no", client_verify="cert", ca=cas("other_ca")),
            # "Cert" installs no check
            "required/Cert": serving(client_auth="required", client_verify="Cert",
                                     ca=cas("ca")),
        }
        cases = [
            ("required/ca", "client", False),
            ("required/ca", "client_chain", True),
            ("required/ca+leaf", "client", True),
            ("request/ca", "client_chain", False),
            ("request/ca", None, False),
            ("request/leaf", "client", True),
            ("request/leaf", "stranger", False),
            ("optional/leaf", None, False),
            ("no/ca", None, True),
            ("no/ca", "stranger", True),
            ("required/Cert", "client", True),
        ]
        ports, fg = self.listeners(sides, b.port)
        for side, cert, want in cases:
            with self.subTest(side=side, cert=cert):
                self.assertEqual(accepted(ports[side], client_context(PKI, cert)), want)
        self.assert_quiet(fg, ['Unknown client-verify word "Cert" in tunnels[6].listen, '
                               'no pin check is made.'])


class NegotiationTest(TlsCase):
    def test_certificate_chosen_by_server_name(self):
        b = self.backend(echo)
        ports, fg = self.listeners({"two": serving(certs=("server", "server_b"))}, b.port)
        for sni, want in [("b.test", "server_b"), ("server.test", "server"),
                          ("unknown.test", "server"), (None, "server")]:
            with self.subTest(sni=sni):
                peer, echoed = round_trip(ports["two"], client_context(), server_hostname=sni)
                peer.sock.close()
                self.assertEqual(echoed, b"ping")
                self.assertEqual(peer.obj.getpeercert(binary_form=True), PKI.der(want))

    def test_protocol_name_is_the_servers_first_choice_the_client_offers(self):
        b = self.backend(echo)
        ports, fg = self.listeners({"alpn": serving(custom="nextprotos: h2, http/1.1")}, b.port)
        for offered, want in [(["http/1.1", "h2"], "h2"), (["http/1.1", "x"], "http/1.1"),
                              (["spdy/3"], None), (None, None)]:
            with self.subTest(offered=offered):
                opts = {"alpn": offered} if offered else {}
                peer, echoed = round_trip(ports["alpn"], client_context(**opts))
                peer.sock.close()
                self.assertEqual(echoed, b"ping")
                self.assertEqual(peer.obj.selected_alpn_protocol(), want)

    def test_versions(self):
        b = self.backend(echo)
        ports, fg = self.listeners({
            "default": serving(),
            "min1.2": serving(custom="minversion: tls1.2"),
            "max1.2": serving(custom="maxversion: TLS1.2"),
        }, b.port)
        legacy = {"ciphers": "DEFAULT@SECLEVEL=0"}
        TV = ssl.TLSVersion
        cases = [  # listener, client's lowest and highest version, negotiated (None: refused)
            ("default", TV.TLSv1, TV.TLSv1, "TLSv1"),
            ("default", TV.TLSv1_1, TV.TLSv1_1, "TLSv1.1"),
            ("default", TV.TLSv1, TV.TLSv1_3, "TLSv1.3"),
            ("min1.2", TV.TLSv1, TV.TLSv1_1, None),
            ("min1.2", TV.TLSv1, TV.TLSv1_3, "TLSv1.3"),
            ("max1.2", TV.TLSv1, TV.TLSv1_3, "TLSv1.2"),
            ("max1.2", TV.TLSv1_3, TV.TLSv1_3, None),
        ]
        for listener, low, high, want in cases:
            with self.subTest(listener=listener, low=low.name, high=high.name):
                ctx = client_context(minimum_version=low, maximum_version=high, **legacy)
                try:
                    peer, echoed = round_trip(ports[listener], ctx)
                except (ssl.SSLError, OSError):
                    self.assertIsNone(want)
                    continue
                peer.sock.close()
                self.assertEqual((peer.obj.version(), echoed), (want, b"ping"))
        self.assert_quiet(fg)

    def test_cipher_suite_and_curve_restrictions_show_in_the_negotiation(self):
        b = self.backend(echo)
        ports, fg = self.listeners({
            "suite": serving(custom="maxversion: tls1.2; "
                                    "ciphersuites: ecdhe_ecdsa-aes_256_gcm_sha384"),
            "curve": serving(custom="curvepreferences: p384"),
        }, b.port)
        out = s_client(ports["suite"], ["-brief"], b"x")
        self.assertIn("Ciphersuite: ECDHE-ECDSA-AES256-GCM-SHA384", out)
        out = s_client(ports["suite"], ["-brief", "-cipher", "ECDHE-ECDSA-AES128-GCM-SHA256"],
                       b"x")
        self.assertNotIn("CONNECTION ESTABLISHED", out)
        self.assertIn("handshake failure", out)
        for version in ("-tls1_2", "-tls1_3"):
            with self.subTest(version=version):
                out = s_client(ports["curve"], ["-brief", version], b"x")
                self.assertIn("Server Temp Key: ECDH, secp384r1, 384 bits", out)
                out = s_client(ports["curve"], ["-brief", version, "-groups", "X25519:P-256"],
                               b"x")
                self.assertNotIn("CONNECTION ESTABLISHED", out)

    def test_session_tickets_on_by_default_and_off_by_setting(self):
        b = self.backend(echo)
        ports, fg = self.listeners({
            "default": serving(),
            "off": serving(custom="sessionticketsdisabled: true"),
        }, b.port)
        for listener, want in [("default", True), ("off", False)]:
            for version in (ssl.TLSVersion.TLSv1_2, ssl.TLSVersion.TLSv1_3):
                with self.subTest(listener=listener, version=version.name):
                    peer, echoed = round_trip(ports[listener],
                                              client_context(maximum_version=version))
                    peer.sock.close()
                    self.assertEqual(echoed, b"ping")
                    self.assertEqual(peer.obj.session.has_ticket, want)


class FailedHandshakeTest(TlsCase):
    """A client that fails the handshake is closed without a word and never reaches the
    backend; the tunnel keeps serving."""

    def check(self, misbehave):
        b = self.backend(echo)
        ports, fg = self.listeners({"tls": serving()}, b.port)
        got = misbehave(ports["tls"])
        self.assertTrue(got == b"" or got.startswith(b"\x15"), got)  # nothing, or an alert
        self.assert_quiet(fg)
        self.assertTrue(accepted(ports["tls"], client_context()))
        self.assertEqual(b.accepted, 1)  # the good client's alone
        return fg

    def test_plain_text_instead_of_a_client_hello(self):
        def plain_http(port):
            s = self.connect(port)
            s.sendall(b"GET / HTTP/1.0\r\n\r\n")
            try:
                return recv_all(s)
            except ConnectionResetError:  # closed with the request still unread
                return b""

        self.check(plain_http)

    def test_client_that_stops_halfway_through_its_hello(self):
        def half_hello(port):
            s = self.connect(port)
            hello = client_hello(client_context())
            s.sendall(hello[:len(hello) // 2])
            time.sleep(0.2)
            s.shutdown(socket.SHUT_WR)
            return recv_all(s)
        self.check(half_hello)


# -- connecting side ----------------------------------------------------------------------------

class ConnectSideTest(TlsCase):
    def test_verification_of_the_backend(self):
        # name, backend certificate, connecting side, error text (None: relays)
        cases = [
            ("name", "server", {"server-name": "server.test", "ca": cas("ca")}, None),
            ("wrong name", "server", {"server-name": "wrong.test", "ca": cas("ca")},
             "certificate verify failed: hostname mismatch"),
            ("IP address", "server", {"ca": cas("ca")}, None),
            ("no IP in the certificate", "server_dns", {"ca": cas("ca")},
             "certificate verify failed: IP address mismatch"),
            ("skip", "stranger", {"server-verify": "skip", "ca": cas("ca")}, None),
            ("Skip verifies", "stranger", {"server-verify": "Skip", "ca": cas("ca")},
             "certificate verify failed: unable to get local issuer certificate"),
            ("other root pool", "server", {"ca": cas("other_ca")},
             "certificate verify failed: unable to get local issuer certificate"),
            ("system roots", "server", {},
             "certificate verify failed: unable to get local issuer certificate"),
            ("pin on the issuer, leaf sent", "server",
             {"server-verify": "cert", "ca": cas("ca")}, "Failed to verify server certificate"),
            ("pin on the leaf", "server", {"server-verify": "cert", "ca": cas("ca_and_server")},
             None),
            ("pin on the issuer, chain sent", "server_chain",
             {"server-verify": "cert", "ca": cas("ca")}, None),
            ("pin on a self-signed leaf", "self",
             {"server-verify": "cert", "server-name": "server.test", "ca": cas("self")}, None),
        ]
        tunnels, backends = [], []
        for _, cert, connect, _ in cases:
            b = self.tls_backend(server_context(PKI, cert))
            backends.append(b)
            tunnels.append(tls_tunnel(free_port(), b.port, {},
                                      dict(connect, tls=True, timeout=5)))
        fg = self.ferrygate(tunnels)
        want_err = (b'WARNING: Unknown server-verify word "Skip" in tunnels[5].connect, '
                    b'verification stays on and no pin check is made.\n'
                    b"SUCCESS: Start successfully.\n")
        for (name, _, _, error), t, b in zip(cases, tunnels, backends):
            with self.subTest(name):
                c = self.connect(t["listen"]["port"])
                if error is None:
                    c.sendall(b"ping")
                    self.assertEqual(c.recv(4), b"ping")
                else:
                    self.assertEqual(recv_all(c), b"")
                    want_err += dial_warning(t, error).encode()
                    self.assertTrue(wait_until(lambda: fg.stderr() == want_err), fg.stderr())
        # server name indication: the name, never an IP address
        self.assertEqual(backends[0].server_names, ["server.test"])
        self.assertEqual(backends[2].server_names, [None])
        self.assertEqual(fg.stderr(), want_err)

    def test_every_client_handshakes_in_full_with_the_backend(self):
        # Backends that would resume (session cache and tickets), one per version, requiring a
        # client certificate: each client of the tunnel presents it in a handshake of its own.
        t_cases = []
        for version in (ssl.TLSVersion.TLSv1_2, ssl.TLSVersion.TLSv1_3):
            b = self.tls_backend(server_context(PKI, "server", require_client=True,
                                                minimum_version=version, maximum_version=version))
            t_cases.append((tls_tunnel(free_port(), b.port, {},
                                       {"tls": True, "ca": cas("ca"),
                                        "certs": [pair(PKI, "client")]}), b))
        fg = self.ferrygate([t for t, _ in t_cases])
        for t, b in t_cases:
            with self.subTest(name_of(t)):
                for _ in range(3):
                    c = self.connect(t["listen"]["port"])
                    c.sendall(b"ping")
                    self.assertEqual(c.recv(4), b"ping")
                    c.close()
                self.assertEqual([s["reused"] for s in b.sessions], [False] * 3)
                self.assertEqual([s["cert"] for s in b.sessions], [PKI.der("client")] * 3)
        self.assert_quiet(fg)

    def test_client_certificates_presented_to_a_backend_that_requires_them(self):
        port = free_port()
        server = subprocess.Popen(
            ["openssl", "s_server", "-accept", "127.0.0.1:%d" % port, "-rev",
             "-cert", PKI.path("server"), "-key", PKI.key("server"),
             "-Verify", "1", "-verify_return_error", "-CAfile", PKI.path("ca")],
            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self._closers.append(lambda: (server.kill(), server.wait(WAIT)))
        self.assertTrue(wait_until(lambda: port in listening_ports()))
        connect = {"tls": True, "ca": cas("ca"), "timeout": 5}
        with_cert = tls_tunnel(free_port(), port, {}, dict(connect, certs=[pair(PKI, "client")]))
        untrusted = tls_tunnel(free_port(), port, {},
                               dict(connect, certs=[pair(PKI, "stranger")]))
        without = tls_tunnel(free_port(), port, {}, connect)
        self.ferrygate([with_cert, untrusted, without])
        c = self.connect(with_cert["listen"]["port"])
        c.sendall(b"hello\n")
        self.assertEqual(c.recv(6), b"olleh\n")
        c.close()
        for t in (untrusted, without):
            with self.subTest(name_of(t)):
                c = self.connect(t["listen"]["port"])
                try:
                    c.sendall(b"hello\n")
                    self.assertEqual(recv_all(c), b"")
                except ConnectionResetError:
                    pass

    def test_encrypted_pkcs8_keys_on_both_sides(self):
        # The listener's key (scrypt) and the client key it presents to the backend (PBKDF2 and
        # AES-256, as `openssl pkey -aes256` writes) are encrypted PKCS #8; each opens with its
        # configured pass phrase, in the tunnels as in the loading.
        phrase = "pkcs8 phrase"
        server_key, client_key = PKI.path("server-scrypt", "key"), PKI.path("client-p8", "key")
        for args in (["pkcs8", "-topk8", "-scrypt", "-in", PKI.key("server"), "-out", server_key],
                     ["pkey", "-aes256", "-in", PKI.key("client"), "-out", client_key]):
            subprocess.run(["openssl"] + args + ["-passout", "pass:" + phrase], check=True,
                           timeout=60, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        backend = self.tls_backend(server_context(PKI, "server", require_client=True))
        t = tls_tunnel(free_port(), backend.port,
                       {"certs": [{"cert": PKI.path("server"), "key": server_key,
                                   "passphrase": phrase}]},
                       {"tls": True, "ca": cas("ca"),
                        "certs": [{"cert": PKI.path("client"), "key": client_key,
                                   "passphrase": phrase}]})
        fg = self.ferrygate([t])
        peer, echoed = round_trip(t["listen"]["port"], client_context(PKI, verify=True))
        peer.sock.close()
        self.assertEqual(echoed, b"ping")
        self.assertEqual([s["cert"] for s in backend.sessions], [PKI.der("client")])
        self.assert_quiet(fg)

    def test_a_tls_1_1_backend_is_refused_unless_allowed(self):
        ctx = server_context(PKI, "server", minimum_version=ssl.TLSVersion.TLSv1_1,
                             maximum_version=ssl.TLSVersion.TLSv1_1, ciphers="DEFAULT@SECLEVEL=0")
        b = self.tls_backend(ctx)
        refused = tls_tunnel(free_port(), b.port, {}, {"tls": True, "ca": cas("ca")})
        allowed = tls_tunnel(free_port(), b.port, {}, {"tls": True, "ca": cas("ca"),
                                                       "custom": "minversion: tls1.1"})
        fg = self.ferrygate([refused, allowed])
        c = self.connect(refused["listen"]["port"])
        self.assertEqual(recv_all(c), b"")
        self.assertTrue(wait_until(lambda: b"Error: " in fg.stderr()))
        warning = re.escape("WARNING: Failed to dial to backend server: %s.\n" % name_of(refused))
        self.assertRegex(fg.stderr().decode(), "^SUCCESS: Start successfully.\n" + warning +
                         r"         Error: [^\n]*version[^\n]*\.\n$")
        c = self.connect(allowed["listen"]["port"])
        c.sendall(b"ping")
        self.assertEqual(c.recv(4), b"ping")
        self.assertEqual(b.sessions[-1]["version"], "TLSv1.1")

    def test_failed_dials(self):
        def garbage(conn):
            conn.sendall(b"HTTP/1.0 400 Bad Request\r\n\r\n")
            recv_all(conn)

        def silent(conn):
            recv_all(conn)

        not_tls = self.backend(garbage)
        hangs = self.backend(silent)
        echoes = self.tls_backend(server_context(PKI, "server"))
        cases = [  # tunnel, error text
            (tls_tunnel(free_port(), not_tls.port, {},
                        {"tls": True, "server-verify": "skip", "timeout": 5}),
             "wrong version number"),
            (tls_tunnel(free_port(), hangs.port, {},
                        {"tls": True, "server-verify": "skip", "timeout": 1}),
             "dial tcp 127.0.0.1:%d: i/o timeout" % hangs.port),
            (tls_tunnel(free_port(), echoes.port, {},
                        {"tls": True, "server-verify": "skip", "custom": "nextprotos: h2,"}),
             "invalid application protocol name (empty or over 255 bytes)"),
        ]
        fg = self.ferrygate([t for t, _ in cases])
        want = b"SUCCESS: Start successfully.\n"
        for t, error in cases:
            with self.subTest(error):
                c = self.connect(t["listen"]["port"])
                started = time.monotonic()
                self.assertEqual(recv_all(c), b"")
                want += dial_warning(t, error).encode()
                self.assertTrue(wait_until(lambda: fg.stderr() == want), fg.stderr())
                if "timeout" in error:
                    self.assertGreater(time.monotonic() - started, 0.9)
        self.assertEqual(echoes.accepted, 0, "nothing is dialled when the settings cannot work")


# -- both sides -----------------------------------------------------------------------------------

class BothSidesTest(TlsCase):
    def test_megabytes_both_ways_through_tls_on_both_sides(self):
        to_backend = os.urandom(6 << 20)
        to_client = os.urandom(5 << 20)
        got = {}

        def source_and_sink(conn):
            peer = TlsPeer(conn, server_context(PKI, "server"), server_side=True)
            peer.handshake()
            got["backend"] = hashlib.sha256(peer.exchange(to_client, timeout=60)).hexdigest()

        b = self.backend(source_and_sink)
        t = tls_tunnel(free_port(), b.port, serving(),
                       {"tls": True, "server-name": "server.test", "ca": cas("ca")})
        fg = self.ferrygate([t])
        peer = tls_connect(t["listen"]["port"], client_context(PKI, verify=True),
                           server_hostname="server.test")
        self._closers.append(peer.sock.close)
        received = peer.exchange(to_backend, timeout=60)
        self.assertEqual(len(received), len(to_client))
        self.assertEqual(hashlib.sha256(received).digest(), hashlib.sha256(to_client).digest())
        self.assertTrue(wait_until(lambda: "backend" in got))
        self.assertEqual(got["backend"], hashlib.sha256(to_backend).hexdigest())
        self.assertEqual(b.errors, [])
        self.assert_quiet(fg)

    def test_half_close_over_tls_still_delivers_the_whole_reply(self):
        reply = os.urandom(3 << 20)

        def answer_after_request(conn):
            request = recv_all(conn)          # until the client's end of stream arrives
            conn.sendall(hashlib.sha256(request).digest() + reply)

        b = self.backend(answer_after_request)
        t = tls_tunnel(free_port(), b.port, serving())
        self.ferrygate([t])
        request = os.urandom(100000)
        peer = tls_connect(t["listen"]["port"], client_context())
        self._closers.append(peer.sock.close)
        got = peer.exchange(request)  # request, close-notify, then the reply until its end
        self.assertEqual(got[:32], hashlib.sha256(request).digest())
        self.assertEqual(len(got) - 32, len(reply))
        self.assertTrue(got[32:] == reply)
        self.assertEqual(b.errors, [])

    def test_backend_end_of_stream_reaches_a_tls_client_as_close_notify(self):
        b = self.backend(lambda conn: (conn.sendall(b"bye"), conn.shutdown(socket.SHUT_WR),
                                       conn.recv(1)))
        t = tls_tunnel(free_port(), b.port, serving())
        self.ferrygate([t])
        peer = tls_connect(t["listen"]["port"], client_context())
        self._closers.append(peer.sock.close)  # before the backend closes: it waits for this
        self.assertEqual(peer.recv_until(10), b"bye")
        self.assertTrue(peer.tls_eof)


# -- start-up -------------------------------------------------------------------------------------

class StartupTest(TlsCase):
    def run_config(self, tunnels, mode="--foreground"):
        """Runs ferrygate on TUNNELS until it ends (it must); gives (status, stderr)."""
        with tempfile.TemporaryDirectory() as d:
            path = os.path.join(d, "ferrygate.json")
            with open(path, "w") as f:
                json.dump({"user": getpass.getuser(), "tunnels": tunnels}, f)
            p = subprocess.run([BIN, mode, "--mono", "--config", path],
                               stdin=subprocess.DEVNULL, capture_output=True, timeout=WAIT)
        return p.returncode, p.stderr.decode()

    def test_invalid_custom_settings_end_the_process(self):
        bad_listen = serving(custom="minversion: tls1.2; bogus: 1")
        bad_connect = {"tls": True, "custom": "maxversion: TLS1.4"}
        listen_error = ("ABORTED: Tunnel %s listen settings is invalid.\n"
                        "         Error: Unknown custom setting: \"bogus\".\n")
        connect_error = ("ABORTED: Tunnel %s connect settings is invalid.\n"
                         "         Error: Invalid custom setting: \"maxVersion: TLS1.4\".\n")
        cases = [
            ("listen", bad_listen, {}, listen_error),
            ("connect", {}, bad_connect, connect_error),
            ("both: connect first", bad_listen, bad_connect, connect_error),
        ]
        for name, listen, connect, error in cases:
            with self.subTest(name):
                t = tls_tunnel(free_port(), free_port(), listen, connect)
                status, err = self.run_config([t])
                self.assertEqual(status, 2, err)
                self.assertEqual(err, "SUCCESS: Start successfully.\n" + error % name_of(t))

    def test_custom_settings_of_a_plain_side_are_never_read(self):
        b = self.backend(echo)
        t = tls_tunnel(free_port(), b.port, {"custom": "bogus"},
                       {"tls": False, "custom": "bogus: 1"})
        fg = self.ferrygate([t])
        c = self.connect(t["listen"]["port"])
        c.sendall(b"ping")
        self.assertEqual(c.recv(4), b"ping")
        self.assert_quiet(fg, ['Custom TLS item "bogus" in tunnels[0].listen has no ":" and is '
                               'ignored.'])

    def test_listener_without_a_usable_certificate_fails_to_start(self):
        # Texts carried in the configuration itself (as in the hand-off file): nothing checks
        # them before the tunnel starts.
        broken = [{"cert": "a.pem", "cert_pem": PKI.pem("server"), "key": "b.key",
                   "key_pem": PKI.pem("client", "key")},
                  {"cert": "c.pem", "cert_pem": "not a certificate", "key": "c.key",
                   "key_pem": "not a key"}]
        bad = tls_tunnel(free_port(), free_port(), {"certs": broken})
        status, err = self.run_config([bad], mode="--daemon")
        self.assertEqual(status, 4, err)
        self.assertRegex(err, "^SUCCESS: Start successfully.\n"
                              "WARNING: Failed to load server certificate: a.pem.\n"
                              "         Error: [^\n]+\n"
                              "WARNING: Failed to load server certificate: c.pem.\n"
                              "         Error: [^\n]+\n" +
                         re.escape("WARNING: Failed to start tunnel: %s.\n" % name_of(bad)) +
                         "         Error: no certificate is set for the TLS listener.\n"
                         "ABORTED: No tunnels were activated.\n$")


if __name__ == "__main__":
    unittest.main()
