"""The metrics endpoint of the running service: a known pattern of traffic (clients with known
byte counts each way, a refused backend, failed TLS handshakes on both sides, a TLS client that
never completes its handshake, a tunnel that cannot listen) scraped afterwards gives exact values, in text a real exposition-format parser
reads; bad requests get their answers without disturbing relays; a metrics port already in use
gives a warning and the tunnels serve on. Every wait is bounded."""

import http.client
import os
import socket
import sys
import threading
import time
import unittest

from relay_fixture import WAIT, Ferrygate, ProcessCase, echo, echoed, free_port, name_of, \
    recv_all, tunnel, wait_until
from tls_fixture import client_context, pair, standard_pki, tls_connect

try:
    from prometheus_client.parser import text_string_to_metric_families
except ImportError:  # an interpreter other than Debian's: take the parser from Debian's package
    sys.path.append("/usr/lib/python3/dist-packages")
    from prometheus_client.parser import text_string_to_metric_families

EXPOSITION_TYPE = "text/plain; version=0.0.4; charset=utf-8"


def setUpModule():
    global PKI
    PKI = standard_pki()


def tearDownModule():
    PKI.close()


def http_request(port, method, path, timeout=WAIT):
    """(status, headers, body) of one request to the endpoint on 127.0.0.1:PORT."""
    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=timeout)
    try:
        conn.request(method, path)
        resp = conn.getresponse()
        return resp.status, dict(resp.getheaders()), resp.read().decode()
    finally:
        conn.close()


def raw_exchange(port, data, timeout=WAIT):
    """Sends DATA as it is and gives all the endpoint answers before it closes."""
    with socket.create_connection(("127.0.0.1", port), timeout=timeout) as s:
        s.sendall(data)
        return recv_all(s)


def samples(text):
    """{(name, frozenset(labels)): value} of every sample, through the real parser."""
    out = {}
    for family in text_string_to_metric_families(text):
        for s in family.samples:
            out[(s.name, frozenset(s.labels.items()))] = s.value
    return out


def value(parsed, name, **labels):
    return parsed[(name, frozenset(labels.items()))]


def with_metrics(port, address="127.0.0.1"):
    return {"metrics": {"address": address, "port": port}}


class MetricsCase(ProcessCase):
    def ferrygate(self, tunnels, top):
        fg = Ferrygate(tunnels, top=top)
        self._closers.append(fg.close)
        return fg

    def scrape(self, port):
        status, headers, body = http_request(port, "GET", "/metrics")
        self.assertEqual(status, 200)
        self.assertEqual(headers["Content-Type"], EXPOSITION_TYPE)
        return body


class KnownTraffic(MetricsCase):
    """One run of a known pattern; every figure of it is checked exactly."""

    def test_scraped_values_are_exact(self):
        # Request and reply sizes per client of the plain tunnel: both ways differ, so a
        # swapped direction shows.
        sizes = [(1, 7), (1000, 3), (65536, 100000), (300000, 1), (1000 * 7, 0)]
        by_size = dict(sizes)

        def reply_by_size(conn):
            """Reads until the client ends its stream, then answers as many bytes as the
            request's size asks for."""
            got = recv_all(conn)
            conn.sendall(b"r" * by_size[len(got)])
        plain_backend = self.backend(reply_by_size)

        tls_backend = self.backend(reply_by_size)
        # A plain backend that a TLS connecting side dials: its handshake fails.
        not_tls = self.backend(lambda conn: conn.sendall(b"not TLS\r\n" * 10))

        plain = tunnel(free_port(), plain_backend.port)
        refused = tunnel(free_port(), free_port())  # nothing listens there
        tls_listen = tunnel(free_port(), tls_backend.port)
        tls_listen["listen"]["certs"] = [pair(PKI, "server")]
        tls_connect_side = tunnel(free_port(), not_tls.port, timeout=5)
        tls_connect_side["connect"]["tls"] = True
        tls_connect_side["connect"]["server-verify"] = "skip"
        down = tunnel(self.occupied_port(), plain_backend.port)
        tunnels = [plain, refused, tls_listen, tls_connect_side, down]
        metrics_port = free_port()
        fg = self.ferrygate(tunnels, with_metrics(metrics_port))
        fg.wait_started([t["listen"]["port"] for t in tunnels[:4]] + [metrics_port])
        # A client of the TLS listener that never says a word: its handshake runs out of time
        # (10 s after the accept) while the rest goes on.
        silent = socket.create_connection(("127.0.0.1", tls_listen["listen"]["port"]), WAIT)
        self._closers.append(silent.close)

        for request, reply in sizes:
            with socket.create_connection(("127.0.0.1", plain["listen"]["port"]), WAIT) as c:
                c.sendall(b"q" * request)
                c.shutdown(socket.SHUT_WR)
                self.assertEqual(len(recv_all(c)), reply)

        with socket.create_connection(("127.0.0.1", refused["listen"]["port"]), WAIT) as c:
            self.assertEqual(recv_all(c), b"")

        # A client that speaks no TLS to the TLS listener, then one that completes its exchange.
        with socket.create_connection(("127.0.0.1", tls_listen["listen"]["port"]), WAIT) as c:
            c.sendall(b"GET / HTTP/1.0\r\n\r\n" + b"x" * 200)
            try:
                recv_all(c)
            except ConnectionResetError:
                pass
        peer = tls_connect(tls_listen["listen"]["port"], client_context())
        peer.send(b"t" * 1000)
        peer.close_notify()
        got = peer.recv_until(by_size[1000])
        peer.sock.close()
        self.assertEqual(len(got), by_size[1000])

        with socket.create_connection(("127.0.0.1", tls_connect_side["listen"]["port"]),
                                      WAIT) as c:
            try:
                self.assertEqual(recv_all(c), b"")
            except ConnectionResetError:
                pass

        # Every relay ends on its worker a moment after the client sees its end.
        def settled():
            parsed = samples(self.scrape(metrics_port))
            return all(value(parsed, "ferrygate_connections_active", tunnel=name_of(t)) == 0
                       for t in tunnels)
        self.assertTrue(wait_until(settled, timeout=3 * WAIT))
        silent.settimeout(WAIT)
        self.assertEqual(recv_all(silent), b"")  # closed by the listener, nothing sent
        text = self.scrape(metrics_port)
        parsed = samples(text)

        def v(name, t, **labels):
            return value(parsed, name, tunnel=name_of(t), **labels)

        want = {
            # tunnel: up, accepted, dial failures, listen/connect handshake failures,
            #         bytes client->backend, backend->client
            "plain": (plain, 1, len(sizes), 0, 0, 0, sum(q for q, _ in sizes), sum(r for _, r in sizes)),
            "refused": (refused, 1, 1, 1, 0, 0, 0, 0),
            "tls listen": (tls_listen, 1, 3, 0, 2, 0, 1000, by_size[1000]),
            "tls connect": (tls_connect_side, 1, 1, 1, 0, 1, 0, 0),
            "down": (down, 0, 0, 0, 0, 0, 0, 0),
        }
        for label, (t, up, accepted, dials, hs_listen, hs_connect, c2b, b2c) in want.items():
            with self.subTest(tunnel=label):
                self.assertEqual(v("ferrygate_tunnel_up", t), up)
                self.assertEqual(v("ferrygate_connections_accepted_total", t), accepted)
                self.assertEqual(v("ferrygate_connections_active", t), 0)
                self.assertEqual(v("ferrygate_backend_dial_failures_total", t), dials)
                self.assertEqual(v("ferrygate_tls_handshake_failures_total", t, side="listen"),
                                 hs_listen)
                self.assertEqual(v("ferrygate_tls_handshake_failures_total", t, side="connect"),
                                 hs_connect)
                self.assertEqual(v("ferrygate_bytes_total", t, direction="client_to_backend"),
                                 c2b)
                self.assertEqual(v("ferrygate_bytes_total", t, direction="backend_to_client"),
                                 b2c)
                self.assertEqual(v("ferrygate_accept_failures_total", t), 0)
                self.assertEqual(v("ferrygate_connection_duration_seconds_count", t), accepted)
                self.assertEqual(v("ferrygate_connection_duration_seconds_bucket", t, le="+Inf"),
                                 accepted)
        # Lifetimes: every relay here took well under a minute.
        self.assertEqual(v("ferrygate_connection_duration_seconds_bucket", plain, le="60"), len(sizes))
        self.assertLess(v("ferrygate_connection_duration_seconds_sum", plain), 60)

        # The process figures are this process's: its descriptors now, and while it scraped,
        # the scrape's own connection and the directory it counted them in.
        idle = len(os.listdir("/proc/%d/fd" % fg.pid))
        self.assertIn(value(parsed, "process_open_fds"), (idle, idle + 1, idle + 2))
        self.assertGreater(value(parsed, "process_resident_memory_bytes"), 0)
        build = [k for k in parsed if k[0] == "ferrygate_build_info"]
        self.assertEqual(len(build), 1)
        self.assertEqual(dict(build[0][1])["version"], "1.1")
        self.assertTrue(dict(build[0][1])["build"].isdigit())

        # Each family once, with its HELP and TYPE lines (the parser names counters without
        # their "_total").
        typed = {line.split()[2]: line.split()[3] for line in text.splitlines()
                 if line.startswith("# TYPE ")}
        helped = [line.split()[2] for line in text.splitlines() if line.startswith("# HELP ")]
        self.assertEqual(sorted(helped), sorted(typed))
        families = list(text_string_to_metric_families(text))
        self.assertEqual(len(families), len(typed))
        for f in families:
            name = f.name + "_total" if f.type == "counter" else f.name
            self.assertEqual(typed.get(name), f.type, name)

        # The warning of the tunnel that could not listen, and nothing said about metrics.
        err = fg.stderr().decode()
        self.assertIn("Failed to start tunnel: %s." % name_of(down), err)
        self.assertNotIn("metrics", err)


class Endpoint(MetricsCase):
    """The endpoint's answers to bad requests, and relays served meanwhile."""

    def setUp(self):
        super().setUp()
        self.echo = self.backend(echo)
        self.relay = tunnel(free_port(), self.echo.port)
        self.port = free_port()
        self.fg = self.ferrygate([self.relay], with_metrics(self.port))
        self.fg.wait_started([self.relay["listen"]["port"], self.port])

    def relays(self, size=100000):
        """One round trip through the tunnel; its time in seconds."""
        started = time.monotonic()
        self.assertTrue(echoed(self.relay["listen"]["port"], b"e" * size))
        return time.monotonic() - started

    def test_answers_by_method_and_path(self):
        cases = [
            ("GET", "/metrics", 200),
            ("GET", "/metrics?x=1", 200),
            ("HEAD", "/metrics", 405),
            ("POST", "/metrics", 405),
            ("GET", "/", 404),
            ("GET", "/metrics/", 404),
            ("GET", "/Metrics", 404),
            ("POST", "/other", 404),
        ]
        for method, path, status in cases:
            with self.subTest(method=method, path=path):
                got, headers, _ = http_request(self.port, method, path)
                self.assertEqual(got, status)
                if status == 405:
                    self.assertEqual(headers.get("Allow"), "GET")
        self.assertEqual(raw_exchange(self.port, b"nonsense\r\n\r\n").split(b"\r\n")[0],
                         b"HTTP/1.1 400 Bad Request")

    def test_oversized_head_gets_431_and_relays_go_on(self):
        head = b"GET /metrics HTTP/1.1\r\nX-Big: " + b"a" * (9 * 1024) + b"\r\n\r\n"
        self.assertTrue(raw_exchange(self.port, head).startswith(b"HTTP/1.1 431 "))
        # Just under the limit is served.
        fits = b"GET /metrics HTTP/1.1\r\nX-Big: " + b"a" * 7000 + b"\r\n\r\n"
        self.assertTrue(raw_exchange(self.port, fits).startswith(b"HTTP/1.1 200 OK"))
        self.relays()

    def test_slow_and_many_clients_take_no_time_from_relays(self):
        # Sixteen clients that never finish their request hold every serving slot; forty more
        # wait behind them.
        slow = []
        for _ in range(16):
            s = socket.create_connection(("127.0.0.1", self.port), WAIT)
            s.sendall(b"GET /metrics HTTP/1.1\r\n")
            slow.append(s)
        self._closers.append(lambda: [s.close() for s in slow])
        results = []

        def scrape():
            try:
                results.append(http_request(self.port, "GET", "/metrics", timeout=30)[0])
            except OSError as e:
                results.append(e)
        waiting = [threading.Thread(target=scrape) for _ in range(40)]
        for t in waiting:
            t.start()
        # Relays meanwhile, each as quick as ever (the bound is far above a normal run).
        for _ in range(5):
            self.assertLess(self.relays(), 2.0)
        for t in waiting:
            t.join(30)
        # The slow ones got 408 after the endpoint's time limit, then every waiting scrape
        # its answer.
        for s in slow:
            s.settimeout(WAIT)
            self.assertTrue(recv_all(s).startswith(b"HTTP/1.1 408 "))
        self.assertEqual(results, [200] * 40)
        self.relays()


class PortInUse(MetricsCase):
    def test_warning_and_the_tunnels_still_serve(self):
        port = self.occupied_port()
        backend = self.backend(echo)
        t = tunnel(free_port(), backend.port)
        fg = self.ferrygate([t], with_metrics(port))
        fg.wait_started([t["listen"]["port"]])
        want = ("WARNING: Failed to start metrics endpoint: 127.0.0.1:%d.\n"
                "         Error: listen tcp 127.0.0.1:%d: bind: address already in use.\n"
                % (port, port))
        self.assertTrue(wait_until(lambda: want.encode() in fg.stderr()), fg.stderr())
        self.assertTrue(echoed(t["listen"]["port"], b"still here"))
        self.assertIsNone(fg.proc.poll())

    def test_bad_addresses_warn_in_the_same_way(self):
        backend = self.backend(echo)
        for address, port, detail in [("127.0.0.1", 70000, "invalid port"),
                                      ("no.such.host.invalid", 1, "lookup no.such.host.invalid")]:
            with self.subTest(address=address, port=port):
                t = tunnel(free_port(), backend.port)
                fg = self.ferrygate([t], with_metrics(port, address))
                fg.wait_started([t["listen"]["port"]])
                self.assertTrue(wait_until(
                    lambda: b"Failed to start metrics endpoint: %s:%d." % (address.encode(), port)
                    in fg.stderr()), fg.stderr())
                self.assertIn(detail.encode(), fg.stderr())
                self.assertTrue(echoed(t["listen"]["port"], b"x"))


if __name__ == "__main__":
    unittest.main()
