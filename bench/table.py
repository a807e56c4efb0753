#!/usr/bin/env python3
"""The figures of bench/run, side by side in one run, all on 127.0.0.1.

Starts the backends (iperf3, bench_load sink/echo, plain and TLS), then ferrygate, haproxy and
stunnel from their configurations in bench/peers/, and measures every figure ROUNDS times, each
round taking each proxy in turn, so that a load on the shared machine falls on all of them alike.
Idle-relay memory is measured with each proxy started afresh per round. Prints the table (the
median of the rounds per cell, the ratio to each peer and the target) and writes it to --out.

Run through bench/run, which builds the Release binaries first."""
import argparse
import json
import os
import pathlib
import signal
import socket
import statistics
import string
import subprocess
import sys
import tempfile
import time

ROOT = pathlib.Path(__file__).resolve().parent.parent
PEERS = ROOT / "bench" / "peers"
TICK = os.sysconf("SC_CLK_TCK")

# Listening ports of every proxy, one per figure (names as in bench/peers/).
TUNNELS = ("plain_bulk", "plain_echo", "plain_sink", "tls_term_bulk", "tls_orig_bulk",
           "tls_both_bulk", "tls_term_ec", "tls_term_rsa", "tls_orig_conn", "drs_on", "drs_off")


def options():
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("--build", default=str(ROOT / "build-release"), help="folder of the binaries")
    p.add_argument("--rounds", type=int, default=5, help="rounds per figure (median)")
    p.add_argument("--seconds", type=float, default=3, help="seconds per timed measure")
    p.add_argument("--threads", type=int, default=4, help="client threads for connection rates")
    p.add_argument("--plain-idle", type=int, default=9000, help="idle plain relays")
    p.add_argument("--tls-idle", type=int, default=3000, help="idle TLS relays")
    p.add_argument("--drs-clients", type=int, default=50,
                   help="TLS clients at once for the record-sizing cost")
    p.add_argument("--drs-bytes", type=int, default=4 << 20, help="bytes each of those echoes")
    p.add_argument("--figures", default="",
                   help="comma-separated figure keys to measure (first column of rows() in "
                        "bench/table.py, and drs for the record-sizing cost); all by default")
    p.add_argument("--beside", type=int, default=4,
                   help="bulk streams beside the 1-byte round trips")
    p.add_argument("--peer-threads", type=int, default=os.cpu_count(),
                   help="threads of haproxy (ferrygate always runs one worker per core)")
    p.add_argument("--out", default=str(ROOT / "bench" / "results" / "latest.md"))
    return p.parse_args()


class Processes:
    """Every process started, stopped in reverse order at the end."""

    def __init__(self, work):
        self.work = work
        self.running = []

    def start(self, name, argv, stdin=None):
        out = open(self.work / (name + ".out"), "ab")
        proc = subprocess.Popen(argv, stdin=stdin, stdout=out, stderr=subprocess.STDOUT,
                                start_new_session=True)
        out.close()
        self.running.append(proc)
        return proc

    def stop(self, proc):
        if proc.poll() is None:
            proc.send_signal(signal.SIGTERM)
            try:
                proc.wait(10)
            except subprocess.TimeoutExpired:
                proc.kill()
                proc.wait(10)
        if proc in self.running:
            self.running.remove(proc)

    def stopAll(self):
        for proc in reversed(list(self.running)):
            self.stop(proc)


def freePort():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def listening(port):
    for name in ("/proc/net/tcp", "/proc/net/tcp6"):
        with open(name) as f:
            next(f)
            for line in f:
                fields = line.split()
                if fields[3] == "0A" and int(fields[1].rsplit(":", 1)[1], 16) == port:
                    return True
    return False


def waitListen(ports, proc, name, log=None):
    """Waits until every port listens; ends the run with the tail of LOG (the process's output)
    when PROC exits or 20 s pass first."""
    deadline = time.monotonic() + 20
    for port in ports:
        while not listening(port):
            if proc.poll() is not None or time.monotonic() > deadline:
                tail = log.read_text(errors="replace")[-2000:] if log and log.exists() else ""
                sys.exit("%s never listened on %d; its output:\n%s" % (name, port, tail))
            time.sleep(0.05)


def cpuTicks(pid):
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return int(fields[11]) + int(fields[12])  # utime, stime


def rssKib(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


def run(argv, timeout):
    return subprocess.run(argv, check=True, capture_output=True, text=True,
                          timeout=timeout).stdout.split()


def certificates(work):
    """ECDSA P-256 and RSA 2048 certificates for the listening sides, and a CA with a backend
    certificate (ECDSA P-256, for 127.0.0.1) for the connecting sides."""
    def req(*args):
        subprocess.run(["openssl", "req", "-nodes", "-days", "2", *args], check=True,
                       capture_output=True)
    san = "subjectAltName=DNS:bench.test,IP:127.0.0.1"
    ec = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256"]
    for kind, key in (("ec", ec), ("rsa", ["-newkey", "rsa:2048"])):
        req("-x509", "-subj", "/CN=bench.test", *key, "-addext", san,
            "-keyout", work / (kind + ".key"), "-out", work / (kind + ".pem"))
    req("-x509", "-subj", "/CN=Bench CA", *ec, "-addext", "basicConstraints=critical,CA:TRUE",
        "-addext", "keyUsage=critical,keyCertSign", "-keyout", work / "ca.key",
        "-out", work / "ca.pem")
    req("-subj", "/CN=bench.test", *ec, "-keyout", work / "backend.key",
        "-out", work / "backend.csr")
    (work / "backend.ext").write_text(san + "\n")
    subprocess.run(["openssl", "x509", "-req", "-in", work / "backend.csr", "-CA", work / "ca.pem",
                    "-CAkey", work / "ca.key", "-CAcreateserial", "-days", "2",
                    "-extfile", work / "backend.ext", "-out", work / "backend.pem"],
                   check=True, capture_output=True)
    for kind in ("ec", "rsa"):
        (work / (kind + ".both")).write_bytes((work / (kind + ".pem")).read_bytes() +
                                              (work / (kind + ".key")).read_bytes())


class Bench:
    def __init__(self, opts, work):
        self.o = opts
        self.work = work
        self.procs = Processes(work)
        self.load = str(pathlib.Path(opts.build) / "bench_load")
        self.ferrygate = str(pathlib.Path(opts.build) / "ferrygate")
        self.samples = {}  # (figure, proxy) -> [values]

    def note(self, figure, proxy, value):
        self.samples.setdefault((figure, proxy), []).append(value)

    def wants(self, *figures):
        """True when any of FIGURES is to be measured."""
        return not self.o.figures or any(f in self.o.figures.split(",") for f in figures)

    # -- processes ---------------------------------------------------------------------------
    def backends(self):
        ports = {"work": str(self.work), "threads": self.o.peer_threads}
        for name in ("iperf", "echo", "sink", "tls_echo", "tls_sink"):
            ports[name] = freePort()
        tls = ["tls", str(self.work / "backend.pem"), str(self.work / "backend.key")]
        started = [
            ("iperf", ["iperf3", "-s", "-p", str(ports["iperf"])]),
            ("echo", [self.load, "echo", str(ports["echo"])]),
            ("sink", [self.load, "sink", str(ports["sink"])]),
            ("tls_echo", [self.load, "echo", str(ports["tls_echo"]), *tls]),
            ("tls_sink", [self.load, "sink", str(ports["tls_sink"]), *tls]),
        ]
        for name, argv in started:
            proc = self.procs.start(name, argv)
            waitListen([ports[name]], proc, name)
        return ports

    def proxy(self, name, values, maxconn=4000, maxpipes=None):
        """Starts proxy NAME with its configuration filled in from VALUES plus fresh ports for
        its tunnels; gives (process, ports). MAXPIPES (haproxy's splice pipes) defaults to its
        own default, a quarter of MAXCONN."""
        ports = {t: freePort() for t in TUNNELS}
        fill = dict(values, maxconn=maxconn, maxpipes=maxpipes or maxconn // 4, **ports)
        template = {"ferrygate": "ferrygate.json", "haproxy": "haproxy.cfg",
                    "stunnel": "stunnel.conf"}[name]
        text = (PEERS / template).read_text()
        cfg = self.work / (name + "-" + template)
        cfg.write_text(string.Template(text).substitute(fill))
        argv = {"ferrygate": [self.ferrygate, "--foreground", "--mono", "--config", str(cfg)],
                "haproxy": ["haproxy", "-q", "-db", "-f", str(cfg)],
                "stunnel": ["stunnel4", str(cfg)]}[name]
        proc = self.procs.start(name, argv)
        waitListen([p for t, p in ports.items() if "$" + t in text], proc, name,
                   self.work / (name + ".out"))
        return proc, ports

    # -- measures ----------------------------------------------------------------------------
    def iperf(self, port, streams):
        seconds = max(1, round(self.o.seconds))  # iperf3 counts whole seconds
        out = subprocess.run(["iperf3", "-c", "127.0.0.1", "-p", str(port), "-t",
                              str(seconds), "-P", str(streams), "-J"],
                             check=True, capture_output=True, text=True,
                             timeout=self.o.seconds + 30).stdout
        return json.loads(out)["end"]["sum_received"]["bits_per_second"] / 1e9

    def bulk(self, port, tls, streams=1):
        kind = "tls" if tls else "plain"
        return float(run([self.load, "bulk", str(port), str(self.o.seconds), str(streams), kind],
                         self.o.seconds + 30)[0])

    def rate(self, port, tls):
        kind = "tls" if tls else "plain"
        return float(run([self.load, "connect", str(port), str(self.o.seconds),
                          str(self.o.threads), kind], self.o.seconds + 30)[0])

    def latency(self, echoPort, sinkPort, beside):
        bulk = None
        if beside:
            bulk = subprocess.Popen([self.load, "bulk", str(sinkPort), str(self.o.seconds + 1),
                                     str(self.o.beside), "plain"], stdout=subprocess.DEVNULL)
            time.sleep(0.3)
        try:
            p50, p99 = run([self.load, "latency", str(echoPort), str(self.o.seconds)],
                           self.o.seconds + 30)
        finally:
            if bulk:
                bulk.wait(self.o.seconds + 30)
        return float(p50), float(p99)

    def drsCost(self, pid, port):
        before = cpuTicks(pid)
        run([self.load, "clients", str(port), str(self.o.drs_clients), str(self.o.drs_bytes),
             "tls"], 600)
        return (cpuTicks(pid) - before) / TICK

    def idleBytes(self, pid, port, count, tls):
        """Resident memory of PID per relay with COUNT idle clients through PORT."""
        time.sleep(0.5)
        before = rssKib(pid)
        argv = [sys.executable, str(ROOT / "bench" / "idle_clients.py"), str(port), str(count)]
        clients = subprocess.Popen(argv + (["tls"] if tls else []), stdin=subprocess.PIPE,
                                   stdout=subprocess.PIPE, text=True)
        try:
            line = clients.stdout.readline()  # "ready N", or nothing when it failed
            if not line.startswith("ready"):
                sys.exit("idle clients failed through port %d" % port)
            time.sleep(1)
            after = rssKib(pid)
        finally:
            clients.stdin.close()
            clients.wait(60)
        return (after - before) * 1024 / count

    # -- the run -----------------------------------------------------------------------------
    def timedFigures(self):
        values = self.backends()
        proxies = {name: self.proxy(name, values) for name in ("ferrygate", "haproxy", "stunnel")}
        fg = proxies["ferrygate"]
        for rnd in range(self.o.rounds):
            print("round %d of %d" % (rnd + 1, self.o.rounds), file=sys.stderr, flush=True)
            for name in ("direct", "ferrygate", "haproxy"):
                port = values["iperf"] if name == "direct" else proxies[name][1]["plain_bulk"]
                if self.wants("plain1"):
                    self.note("plain1", name, self.iperf(port, 1))
                if self.wants("plain8"):
                    self.note("plain8", name, self.iperf(port, 8))
            for name in ("ferrygate", "haproxy"):
                if self.wants("plainconn"):
                    self.note("plainconn", name, self.rate(proxies[name][1]["plain_echo"], False))
                for beside in (False, True):
                    key = "beside" if beside else "alone"
                    if not self.wants("p50" + key, "p99" + key):
                        continue
                    p50, p99 = self.latency(proxies[name][1]["plain_echo"],
                                            proxies[name][1]["plain_sink"], beside)
                    self.note("p50" + key, name, p50)
                    self.note("p99" + key, name, p99)
            for name, (proc, ports) in proxies.items():
                measures = [("tlsterm", lambda: self.bulk(ports["tls_term_bulk"], True)),
                            ("tlsorig", lambda: self.bulk(ports["tls_orig_bulk"], False)),
                            ("tlsboth", lambda: self.bulk(ports["tls_both_bulk"], True)),
                            ("connec", lambda: self.rate(ports["tls_term_ec"], True)),
                            ("connrsa", lambda: self.rate(ports["tls_term_rsa"], True)),
                            ("connorig", lambda: self.rate(ports["tls_orig_conn"], False))]
                for figure, measure in measures:
                    if self.wants(figure) and not (figure == "tlsboth" and name == "stunnel"):
                        self.note(figure, name, measure())
            if self.wants("drs"):
                for which in ("drs_on", "drs_off"):
                    self.note("drs", which, self.drsCost(fg[0].pid, fg[1][which]))
        self.procs.stopAll()

    def memoryFigures(self):
        if not self.wants("memplain", "memtls"):
            return
        echo = freePort()
        proc = self.procs.start("idle_echo", [sys.executable, str(ROOT / "bench" /
                                                                   "echo_backend.py"), str(echo)])
        waitListen([echo], proc, "idle echo")
        values = {"work": str(self.work), "threads": self.o.peer_threads, "echo": echo}
        for name in ("iperf", "sink", "tls_echo", "tls_sink"):
            values[name] = freePort()  # not used by idle relays
        most = max(self.o.plain_idle, self.o.tls_idle)
        for rnd in range(self.o.rounds):
            print("memory round %d of %d" % (rnd + 1, self.o.rounds), file=sys.stderr, flush=True)
            for name in ("ferrygate", "haproxy"):
                for figure, tunnel, count, tls in (("memplain", "plain_echo", self.o.plain_idle, False),
                                                   ("memtls", "tls_term_ec", self.o.tls_idle, True)):
                    if not self.wants(figure):
                        continue
                    # Idle relays splice nothing: few pipes, so that haproxy's descriptors for
                    # MOST connections fit in the hard limit of 20,000.
                    p, ports = self.proxy(name, values, maxconn=most + 50, maxpipes=64)
                    self.note(figure, name, self.idleBytes(p.pid, ports[tunnel], count, tls))
                    self.procs.stop(p)
        self.procs.stopAll()


# Rows of the table: (figure, label, unit, proxies shown, targets). A target (peer, factor)
# wants ferrygate >= factor x peer, or <= when the factor is negative (the figure is a cost).
def rows(o):
    return [
        ("plain1", "plain bulk, one stream", "Gbit/s", ("direct", "haproxy"),
         (("direct", 0.65), ("haproxy", 1.5))),
        ("plain8", "plain bulk, 8 streams", "Gbit/s", ("direct", "haproxy"), (("haproxy", 1.2),)),
        ("plainconn", "new plain connections/s", "conn/s", ("haproxy",), (("haproxy", 1.5),)),
        ("tlsterm", "TLS termination bulk, one stream", "MB/s", ("haproxy", "stunnel"),
         (("haproxy", 1.5),)),
        ("tlsorig", "TLS origination bulk, one stream", "MB/s", ("haproxy", "stunnel"),
         (("haproxy", 1.2),)),
        ("tlsboth", "TLS both sides bulk, one stream", "MB/s", ("haproxy",), (("haproxy", 1.2),)),
        ("connec", "new TLS connections/s, termination, ECDSA P-256", "conn/s",
         ("haproxy", "stunnel"), (("haproxy", 1.15),)),
        ("connrsa", "new TLS connections/s, termination, RSA 2048", "conn/s",
         ("haproxy", "stunnel"), (("haproxy", 1.15),)),
        ("connorig", "new TLS connections/s, origination, backend verified against a CA",
         "conn/s", ("haproxy", "stunnel"), (("haproxy", 1.15),)),
        ("p50alone", "1-byte round trip p50, alone", "ms", ("haproxy",), ()),
        ("p99alone", "1-byte round trip p99, alone", "ms", ("haproxy",), (("haproxy", -1.0),)),
        ("p50beside", "1-byte round trip p50, beside %d bulk streams" % o.beside, "ms",
         ("haproxy",), ()),
        ("p99beside", "1-byte round trip p99, beside %d bulk streams" % o.beside, "ms",
         ("haproxy",),
         (("haproxy", -1.0),)),
        ("memplain", "memory per idle relay, %d plain" % o.plain_idle, "bytes", ("haproxy",),
         (("haproxy", -0.75),)),
        ("memtls", "memory per idle relay, %d TLS" % o.tls_idle, "bytes", ("haproxy",),
         (("haproxy", -0.9),)),
    ]


def fmt(v):
    if v is None:
        return "n/a"
    return "%.3f" % v if v < 1 else "%.2f" % v if v < 100 else "%.0f" % v


def table(bench, o):
    med = {k: statistics.median(v) for k, v in bench.samples.items()}
    lines = ["| figure | unit | ferrygate | direct | haproxy | stunnel | ratio | target | met |",
             "|---|---|---|---|---|---|---|---|---|"]
    missing = []
    for key, label, unit, shown, targets in rows(o):
        if not bench.wants(key):
            continue
        cells = {p: med.get((key, p)) for p in ("ferrygate", "direct", "haproxy", "stunnel")}
        for p in ("ferrygate",) + shown:
            if cells[p] is None:
                missing.append("%s: %s" % (label, p))
        ratios, wanted, met = [], [], []
        for peer, factor in targets:
            fgv, pv = cells["ferrygate"], cells[peer]
            r = fgv / pv if fgv is not None and pv else None
            ratios.append("%s / %s" % ("n/a" if r is None else "%.2f" % r, peer))
            wanted.append("%s %.2f x %s" % (">=" if factor > 0 else "<=", abs(factor), peer))
            met.append("?" if r is None else
                       ("yes" if (r >= factor if factor > 0 else r <= -factor) else "no"))
        lines.append("| %s | %s | %s | %s | %s | %s | %s | %s | %s |" % (
            label, unit, fmt(cells["ferrygate"]),
            fmt(cells["direct"]) if "direct" in shown else "",
            fmt(cells["haproxy"]) if "haproxy" in shown else "",
            fmt(cells["stunnel"]) if "stunnel" in shown else "",
            ", ".join(ratios), ", ".join(wanted), ", ".join(met)))
    if bench.wants("drs"):
        on, off = med.get(("drs", "drs_on")), med.get(("drs", "drs_off"))
        if on is None or off is None:
            missing.append("dynamic record sizing")
        r = on / off if on is not None and off else None
        lines += ["", "| ferrygate CPU, TLS termination, %d clients x %d KiB echoed | sizing on | "
                  "sizing off | ratio | target | met |" % (o.drs_clients, o.drs_bytes // 1024),
                  "|---|---|---|---|---|---|",
                  "| dynamic record sizing (CPU s) | %s | %s | %s | <= 1.10 x off | %s |" % (
                      fmt(on), fmt(off), "n/a" if r is None else "%.2f" % r,
                      "?" if r is None else ("yes" if r <= 1.10 else "no"))]
    head = ("bench/run: median of %d rounds, %gs per timed measure, %d client threads for "
            "connection rates; %d cores, haproxy on %d threads; %s" % (
                o.rounds, o.seconds, o.threads, os.cpu_count(), o.peer_threads,
                time.strftime("%Y-%m-%d %H:%M UTC", time.gmtime())))
    return head, lines, missing


def main():
    o = options()
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))
    with tempfile.TemporaryDirectory(prefix="ferrygate-bench-") as tmp:
        work = pathlib.Path(tmp)
        certificates(work)
        bench = Bench(o, work)
        try:
            bench.timedFigures()
            bench.memoryFigures()
        finally:
            bench.procs.stopAll()
    head, lines, missing = table(bench, o)
    text = head + "\n\n" + "\n".join(lines) + "\n"
    print(text)
    out = pathlib.Path(o.out)
    out.parent.mkdir(parents=True, exist_ok=True)
    out.write_text(text)
    if missing:
        sys.exit("figures missing: " + "; ".join(missing))


if __name__ == "__main__":
    main()
