"""The metrics endpoint's text read by a real exposition-format parser (python3-prometheus-client),
served by tests/tools/metrics_probe: a registry with a fixed pattern of counts from two writer
threads, behind the endpoint on 127.0.0.1. Every wait is bounded."""

import http.client
import os
import subprocess
import sys
import unittest

try:
    from prometheus_client.parser import text_string_to_metric_families
except ImportError:  # an interpreter other than Debian's: take the parser from Debian's package
    sys.path.append("/usr/lib/python3/dist-packages")
    from prometheus_client.parser import text_string_to_metric_families

PROBE = os.environ.get("METRICS_PROBE_BIN", os.path.join(os.path.dirname(__file__), "..", "..",
                                                         "build", "metrics_probe"))
WAIT = 10.0

PLAIN = "<127.0.0.1:8080 -> 127.0.0.1:80>"
ODD = 'quo"te\\back\nslash'


class MetricsFormat(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.probe = subprocess.Popen([PROBE], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE)
        line = cls.probe.stdout.readline()
        if not line.strip().isdigit():
            cls.tearDownClass()
            raise RuntimeError("metrics_probe did not start: %r" % line)
        cls.port = int(line)

    @classmethod
    def tearDownClass(cls):
        cls.probe.stdin.close()
        try:
            cls.probe.wait(timeout=WAIT)
        except subprocess.TimeoutExpired:
            cls.probe.kill()
            cls.probe.wait(timeout=WAIT)
        cls.probe.stdout.close()
        cls.probe.stderr.close()

    def request(self, method, path):
        conn = http.client.HTTPConnection("127.0.0.1", self.port, timeout=WAIT)
        try:
            conn.request(method, path)
            resp = conn.getresponse()
            return resp.status, resp.getheader("Content-Type"), resp.read().decode()
        finally:
            conn.close()

    def families(self):
        status, ctype, body = self.request("GET", "/metrics")
        self.assertEqual(status, 200)
        self.assertEqual(ctype, "text/plain; version=0.0.4; charset=utf-8")
        return {f.name: f for f in text_string_to_metric_families(body)}

    def value(self, family, name, **labels):
        found = [s.value for s in family.samples if s.name == name and s.labels == labels]
        self.assertEqual(len(found), 1, "%s %r in %r" % (name, labels, family.samples))
        return found[0]

    def test_families_have_their_types(self):
        want = {
            "ferrygate_build_info": "gauge",
            "ferrygate_tunnel_up": "gauge",
            "ferrygate_connections_accepted": "counter",
            "ferrygate_connections_active": "gauge",
            "ferrygate_accept_failures": "counter",
            "ferrygate_backend_dial_failures": "counter",
            "ferrygate_tls_handshake_failures": "counter",
            "ferrygate_bytes": "counter",
            "ferrygate_connection_duration_seconds": "histogram",
            "process_open_fds": "gauge",
            "process_max_fds": "gauge",
            "process_resident_memory_bytes": "gauge",
            "process_cpu_seconds": "counter",
            "process_start_time_seconds": "gauge",
        }
        fams = self.families()
        for name, kind in want.items():
            self.assertIn(name, fams)
            self.assertEqual(fams[name].type, kind, name)
            self.assertTrue(fams[name].documentation, name)
        self.assertEqual(set(fams), set(want))

    def test_values_are_sums_over_both_writers_and_labels_read_back(self):
        fams = self.families()
        cases = [
            ("ferrygate_tunnel_up", "ferrygate_tunnel_up", {"tunnel": PLAIN}, 1),
            ("ferrygate_tunnel_up", "ferrygate_tunnel_up", {"tunnel": "down"}, 0),
            ("ferrygate_connections_accepted", "ferrygate_connections_accepted_total",
             {"tunnel": ODD}, 6),
            ("ferrygate_connections_accepted", "ferrygate_connections_accepted_total",
             {"tunnel": PLAIN}, 0),
            ("ferrygate_connections_active", "ferrygate_connections_active", {"tunnel": ODD}, 2),
            ("ferrygate_backend_dial_failures", "ferrygate_backend_dial_failures_total",
             {"tunnel": ODD}, 2),
            ("ferrygate_tls_handshake_failures", "ferrygate_tls_handshake_failures_total",
             {"tunnel": ODD, "side": "listen"}, 2),
            ("ferrygate_tls_handshake_failures", "ferrygate_tls_handshake_failures_total",
             {"tunnel": ODD, "side": "connect"}, 0),
            ("ferrygate_bytes", "ferrygate_bytes_total",
             {"tunnel": ODD, "direction": "client_to_backend"}, 2001),
            ("ferrygate_bytes", "ferrygate_bytes_total",
             {"tunnel": ODD, "direction": "backend_to_client"}, 4000),
        ]
        for family, sample, labels, want in cases:
            self.assertEqual(self.value(fams[family], sample, **labels), want, (sample, labels))
        info = fams["ferrygate_build_info"].samples
        self.assertEqual(len(info), 1)
        self.assertEqual(info[0].labels["version"], "1.1")
        self.assertTrue(info[0].labels["build"].isdigit())

    def test_histogram_is_cumulative_and_counts_every_close(self):
        hist = self.families()["ferrygate_connection_duration_seconds"]
        buckets = [(s.labels["le"], s.value) for s in hist.samples
                   if s.name.endswith("_bucket") and s.labels["tunnel"] == ODD]
        self.assertEqual(buckets[-1], ("+Inf", 4))
        bounds = [float(le) for le, _ in buckets]
        self.assertEqual(bounds, sorted(bounds))
        counts = [v for _, v in buckets]
        self.assertEqual(counts, sorted(counts))
        by_le = {float(le): v for le, v in buckets}
        self.assertEqual(by_le[0.025], 0)  # 30 ms relays are above 25 ms ...
        self.assertEqual(by_le[0.05], 2)   # ... and within 50 ms
        self.assertEqual(by_le[3600], 2)   # 90 min relays only in +Inf
        self.assertEqual(self.value(hist, "ferrygate_connection_duration_seconds_count",
                                    tunnel=ODD), 4)
        total = self.value(hist, "ferrygate_connection_duration_seconds_sum", tunnel=ODD)
        self.assertGreaterEqual(total, 2 * (0.03 + 5400))
        self.assertLess(total, 2 * (0.03 + 5400) + 60)

    def test_process_figures_are_plausible(self):
        fams = self.families()
        value = lambda name: fams[name].samples[0].value
        self.assertGreater(value("process_open_fds"), 2)
        self.assertGreaterEqual(value("process_max_fds"), value("process_open_fds"))
        self.assertGreater(value("process_resident_memory_bytes"), 1 << 20)
        self.assertGreaterEqual(value("process_cpu_seconds"), 0)
        self.assertGreater(value("process_start_time_seconds"), 1.6e9)

    def test_other_paths_and_methods(self):
        cases = [("GET", "/", 404), ("GET", "/metricsx", 404), ("POST", "/metrics", 405),
                 ("PUT", "/metrics", 405)]
        for method, path, want in cases:
            self.assertEqual(self.request(method, path)[0], want, (method, path))


if __name__ == "__main__":
    unittest.main()
