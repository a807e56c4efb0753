"""The example configurations that ship with ferrygate (examples/, installed under
share/doc/ferrygate/examples) are read by --showcfg as written, and each of them relays when
run: a copy of the examples in a private directory gets the certificates and keys it names
(made with the openssl command), its ports are replaced by free ones and its addresses by
127.0.0.1; nothing else of the text changes, so a broken comment, include, continuation line,
key or relative file name in an example fails here."""

import os
import re
import shutil
import socket
import ssl
import subprocess
import tempfile
import unittest
import warnings

from proxy_backend import ProxyBackend
from relay_fixture import BIN, WAIT, Ferrygate, ProcessCase, echo, free_port
from tls_fixture import (Pki, TlsBackend, accepted, client_context, round_trip, server_context,
                         tls_echo)

EXAMPLES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "examples")
# Every example but the demo, which belongs to scripts/demo; each with its number of tunnels.
SHIPPED = {"plain-relay.json": 1, "tls-termination.json": 1, "tls-origination.json": 1,
           "mutual-tls-pinning.json": 1, "includes.json": 2, "proxy-send.json": 1,
           "proxy-accept.json": 1}


def setUpModule():
    # The termination test asks Python's ssl for TLS 1.0 and 1.1 on purpose.
    warnings.filterwarnings("ignore", "ssl.TLSVersion.TLSv1", DeprecationWarning)


def shipped_examples():
    return sorted(f for f in os.listdir(EXAMPLES) if f.endswith(".json") and f != "demo.json")


def show(config):
    return subprocess.run([BIN, "--showcfg", "--mono", "--config", config],
                          stdin=subprocess.DEVNULL, capture_output=True, timeout=WAIT)


class ShowcfgTest(unittest.TestCase):
    def test_the_list_of_examples_is_the_tested_one(self):
        self.assertEqual(shipped_examples(), sorted(SHIPPED))

    def test_showcfg_reads_every_example_as_shipped(self):
        for name, tunnels in SHIPPED.items():
            with self.subTest(example=name):
                path = os.path.join(EXAMPLES, name)
                p = show(path)
                self.assertEqual(p.returncode, 0, p.stderr)
                self.assertEqual(p.stderr, b"")
                self.assertIn(b"Configuration file: " + path.encode() + b"\n", p.stdout)
                self.assertEqual(p.stdout.count(b'"listen": {'), tunnels)


class ExampleCase(ProcessCase):
    """A private copy of examples/ to run one example from."""

    def setUp(self):
        super().setUp()
        tmp = tempfile.TemporaryDirectory(prefix="fg-examples-")
        self._closers.append(tmp.cleanup)
        self.dir = os.path.join(tmp.name, "examples")
        shutil.copytree(EXAMPLES, self.dir)
        self.pki = Pki()
        self._closers.append(self.pki.close)

    def edit(self, name, replacements):
        """In example file NAME, replace each OLD of REPLACEMENTS (OLD, [NEW, ...]) occurrence by
        occurrence: the text must hold OLD exactly as many times as NEW values are given."""
        path = os.path.join(self.dir, name)
        with open(path) as f:
            text = f.read()
        for old, news in replacements:
            self.assertEqual(text.count(old), len(news), "%s in %s" % (old, name))
            for new in news:
                text = text.replace(old, new, 1)
        with open(path, "w") as f:
            f.write(text)

    def place(self, cert_name, dest, key_dest=None, passphrase=None):
        """Copies certificate CERT_NAME of the PKI to DEST (and its key to KEY_DEST, encrypted
        in PKCS #8 form, as the examples' comments make it, when PASSPHRASE is given), relative
        to the examples."""
        full = os.path.join(self.dir, dest)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        shutil.copyfile(self.pki.path(cert_name), full)
        if key_dest:
            key = os.path.join(self.dir, key_dest)
            if passphrase is None:
                shutil.copyfile(self.pki.key(cert_name), key)
            else:
                subprocess.run(["openssl", "pkey", "-in", self.pki.key(cert_name),
                                "-aes256", "-passout", "pass:" + passphrase, "-out", key],
                               check=True, timeout=WAIT, capture_output=True)
        return full

    def run_example(self, name, ports):
        fg = Ferrygate(config=os.path.join(self.dir, name))
        self._closers.append(fg.close)
        fg.wait_started(ports)
        self.assertNotIn(b"WARNING", fg.stderr())
        return fg

    def plain_round_trip(self, port, data=b"ping"):
        """Sends DATA and reads as much back; less when the relay closes (or resets) first."""
        got = b""
        with socket.create_connection(("127.0.0.1", port), timeout=WAIT) as s:
            try:
                s.sendall(data)
                while len(got) < len(data):
                    chunk = s.recv(1 << 16)
                    if not chunk:
                        break
                    got += chunk
            except ConnectionResetError:
                pass
        return got


class PlainRelayTest(ExampleCase):
    def test_relays_to_the_backend(self):
        backend = self.backend(echo)
        port = free_port()
        self.edit("plain-relay.json", [('"address": ""', ['"address": "127.0.0.1"']),
                                       ('"port": 2222', ['"port": %d' % port]),
                                       ('"address": "192.0.2.10"', ['"address": "127.0.0.1"']),
                                       ('"port": 22,', ['"port": %d,' % backend.port])])
        self.run_example("plain-relay.json", [port])
        self.assertEqual(self.plain_round_trip(port, b"SSH-2.0-test\r\n"), b"SSH-2.0-test\r\n")


class TlsTerminationTest(ExampleCase):
    def test_serves_tls_with_the_encrypted_key_and_its_configured_pass_phrase(self):
        self.pki.ca("ca", "Example CA")
        self.pki.leaf("site", "www.example.net", "ca", ["DNS:www.example.net"])
        self.place("site", "tls/site.pem", "tls/site.key", passphrase="change me")
        with open(os.path.join(self.dir, "tls/site.key")) as f:
            self.assertIn("-----BEGIN ENCRYPTED PRIVATE KEY-----", f.read())
        backend = self.backend(echo)
        port = free_port()
        self.edit("tls-termination.json", [('"address": ""', ['"address": "127.0.0.1"']),
                                           ('"port": 443', ['"port": %d' % port]),
                                           ('"port": 8080', ['"port": %d' % backend.port])])
        # No terminal: the key opens with the pass phrase of the file or not at all.
        self.run_example("tls-termination.json", [port])
        ctx = client_context(self.pki, verify=True, alpn=["h2", "http/1.1"])
        ctx.check_hostname = True
        peer, echoed = round_trip(port, ctx, server_hostname="www.example.net")
        self.assertEqual(echoed, b"ping")
        self.assertEqual(peer.obj.selected_alpn_protocol(), "http/1.1")
        peer.sock.close()
        # "minversion: tls1.2" refuses older clients.
        old = client_context(minimum_version=ssl.TLSVersion.TLSv1,
                             maximum_version=ssl.TLSVersion.TLSv1_1)
        old.set_ciphers("ALL:@SECLEVEL=0")
        self.assertFalse(accepted(port, old))


class TlsOriginationTest(ExampleCase):
    def start(self, server_cert):
        self.pki.ca("internal-ca", "Internal CA")
        self.pki.ca("other-ca", "Other CA")
        self.pki.leaf("cache", "cache.example.net", "internal-ca", ["DNS:cache.example.net"])
        self.pki.leaf("imposter", "cache.example.net", "other-ca", ["DNS:cache.example.net"])
        self.place("internal-ca", "tls/internal-ca.pem")
        backend = TlsBackend(server_context(self.pki, server_cert), tls_echo)
        self._closers.append(backend.close)
        port = free_port()
        self.edit("tls-origination.json", [('"port": 6379', ['"port": %d' % port]),
                                           ('"address": "192.0.2.20"', ['"address": "127.0.0.1"']),
                                           ('"port": 6380', ['"port": %d' % backend.port])])
        return self.run_example("tls-origination.json", [port]), port, backend

    def test_plain_clients_reach_the_tls_backend_verified_by_name_and_ca(self):
        _, port, backend = self.start("cache")
        self.assertEqual(self.plain_round_trip(port), b"ping")
        self.assertEqual(backend.server_names, ["cache.example.net"])
        self.assertEqual(backend.sessions[0]["version"], "TLSv1.3")

    def test_a_backend_of_another_ca_is_refused(self):
        fg, port, _ = self.start("imposter")
        self.assertEqual(self.plain_round_trip(port), b"")
        self.assertIn(b"WARNING: Failed to dial to backend server:", fg.stderr())


class MutualTlsPinningTest(ExampleCase):
    def test_only_pinned_clients_pass_and_the_backend_is_pinned(self):
        self.pki.ca("ca", "Relay CA")
        self.pki.leaf("relay", "relay.example.net", "ca", ["DNS:relay.example.net"])
        self.pki.leaf("alice", "alice", "ca")
        self.pki.leaf("mallory", "mallory", "ca")  # same CA, not pinned
        self.pki.self_signed("backend", "mqtt.example.net", ["DNS:mqtt.example.net"])
        self.pki.self_signed("relay-client", "relay-client", ["DNS:relay-client"])
        self.place("relay", "tls/relay.pem", "tls/relay.key")
        self.place("relay-client", "tls/relay-client.pem", "tls/relay-client.key")
        self.place("alice", "pins/clients.pem")
        self.place("backend", "pins/backend.pem")
        # The backend asks for the relay's client certificate and trusts only that one.
        backend_ctx = server_context(self.pki, "backend")
        backend_ctx.verify_mode = ssl.CERT_REQUIRED
        backend_ctx.load_verify_locations(self.pki.path("relay-client"))
        backend = TlsBackend(backend_ctx, tls_echo)
        self._closers.append(backend.close)
        port = free_port()
        self.edit("mutual-tls-pinning.json", [
            ('"address": ""', ['"address": "127.0.0.1"']),
            ('"port": 8883', ['"port": %d' % port, '"port": %d' % backend.port]),
            ('"address": "192.0.2.30"', ['"address": "127.0.0.1"'])])
        self.run_example("mutual-tls-pinning.json", [port])
        self.assertTrue(accepted(port, client_context(self.pki, cert="alice")))
        self.assertEqual(backend.sessions[0]["cert"], self.pki.der("relay-client"))
        self.assertEqual(backend.server_names, ["mqtt.example.net"])
        self.assertFalse(accepted(port, client_context(self.pki, cert="mallory")))
        self.assertFalse(accepted(port, client_context(self.pki)))


class IncludesTest(ExampleCase):
    def test_included_tunnels_relay_with_the_continued_custom_setting(self):
        self.pki.self_signed("web", "web.example.net", ["DNS:web.example.net"])
        self.pki.self_signed("mail", "mail.example.net", ["DNS:mail.example.net"])
        self.place("web", "tls/web.pem", "tls/web.key")
        self.place("mail", "tls/mail.pem", "tls/mail.key")
        web, imap = self.backend(echo), self.backend(echo)
        web_port, imap_port = free_port(), free_port()
        self.edit("tunnels.d/web.json", [('"address": ""', ['"address": "127.0.0.1"']),
                                         ('"port": 8443', ['"port": %d' % web_port]),
                                         ('"port": 8080', ['"port": %d' % web.port])])
        self.edit("tunnels.d/imap.json", [('"address": ""', ['"address": "127.0.0.1"']),
                                          ('"port": 993', ['"port": %d' % imap_port]),
                                          ('"port": 143', ['"port": %d' % imap.port])])
        self.run_example("includes.json", [web_port, imap_port])
        self.assertTrue(accepted(web_port, client_context()))
        self.assertTrue(accepted(imap_port, client_context()))
        # The cipher suite list, from the second line of the continued string, is in force.
        tls12 = dict(minimum_version=ssl.TLSVersion.TLSv1_2,
                     maximum_version=ssl.TLSVersion.TLSv1_2)
        self.assertTrue(accepted(web_port, client_context(ciphers="ECDHE-ECDSA-AES128-GCM-SHA256",
                                                          **tls12)))
        self.assertFalse(accepted(web_port, client_context(ciphers="ECDHE-ECDSA-AES256-GCM-SHA384",
                                                           **tls12)))


class ProxyChainTest(ExampleCase):
    def test_the_edge_tells_the_inner_relay_which_tells_the_backend(self):
        self.pki.self_signed("edge", "www.example.net", ["DNS:www.example.net"])
        self.place("edge", "tls/edge.pem", "tls/edge.key")
        backend = ProxyBackend(echo=True)
        self._closers.append(backend.close)
        edge_port, inner_port = free_port(), free_port()
        self.edit("proxy-send.json", [('"address": ""', ['"address": "127.0.0.1"']),
                                      ('"port": 443', ['"port": %d' % edge_port]),
                                      ('"address": "192.0.2.40"', ['"address": "127.0.0.1"']),
                                      ('"port": 8000', ['"port": %d' % inner_port])])
        self.edit("proxy-accept.json", [('"address": ""', ['"address": "127.0.0.1"']),
                                        ('"port": 8000', ['"port": %d' % inner_port]),
                                        ('"port": 8080', ['"port": %d' % backend.port])])
        self.run_example("proxy-accept.json", [inner_port])
        self.run_example("proxy-send.json", [edge_port])
        peer, echoed = round_trip(edge_port, client_context())
        client = peer.sock.getsockname()
        peer.sock.close()
        self.assertEqual(echoed, b"ping")
        (record,) = backend.wait_records(1)
        h = record.header
        self.assertEqual((h.version, h.protocol), (1, "TCP4"))
        self.assertEqual((str(h.source), h.source_port), client)
        self.assertEqual((str(h.destination), h.destination_port), ("127.0.0.1", edge_port))


if __name__ == "__main__":
    unittest.main()
