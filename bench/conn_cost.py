#!/usr/bin/env python3
"""Instructions ferrygate executes per new connection of one tunnel, counted by callgrind
(repeatable, unlike timings on a shared machine). Runs ferrygate from BUILD under valgrind with
one tunnel of KIND, zeroes the counters once it listens, makes COUNT connections one after
another (each sends one byte and reads it back through an echo backend, then closes), dumps the
counters and prints the instructions per connection (process-wide, every thread).

Kinds (the tunnel of bench/peers/ferrygate.json of the same figure):
  orig   plain client, TLS backend verified against a CA  (tls_orig_conn)
  term   TLS client (ECDSA P-256), plain backend            (tls_term_ec)
  plain  plain on both sides                                (plain_echo)

Usage: conn_cost.py [--build DIR] [--count N] [--keep FILE] KIND"""
import argparse
import json
import pathlib
import socket
import ssl
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
from table import ROOT, Processes, certificates, freePort, waitListen  # noqa: E402


def tunnel(kind, work, port, backend):
    listen = {"address": "127.0.0.1", "port": port}
    connect = {"address": "127.0.0.1", "port": backend}
    if kind == "orig":
        connect.update({"tls": True, "ca": [str(work / "ca.pem")]})
    if kind == "term":
        listen["certs"] = [{"cert": str(work / "ec.pem"), "key": str(work / "ec.key")}]
    return {"listen": listen, "connect": connect}


def exchange(port, tls):
    with socket.create_connection(("127.0.0.1", port), timeout=60) as raw:
        s = tls.wrap_socket(raw) if tls else raw
        s.sendall(b"x")
        if s.recv(1) != b"x":
            sys.exit("no echo through the tunnel")


def totalInstructions(out):
    for line in out.read_text().splitlines():
        if line.startswith("summary:") or line.startswith("totals:"):
            return int(line.split()[1])
    sys.exit("no totals in " + str(out))


def main():
    p = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    p.add_argument("--build", default=str(ROOT / "build-release"))
    p.add_argument("--count", type=int, default=200)
    p.add_argument("--keep", help="copy the callgrind dump to this file (for callgrind_annotate)")
    p.add_argument("kind", choices=("orig", "term", "plain"))
    o = p.parse_args()
    load = str(pathlib.Path(o.build) / "bench_load")
    with tempfile.TemporaryDirectory(prefix="ferrygate-cost-") as tmp:
        work = pathlib.Path(tmp)
        certificates(work)
        procs = Processes(work)
        try:
            backend = freePort()
            echo = [load, "echo", str(backend)]
            if o.kind == "orig":
                echo += ["tls", str(work / "backend.pem"), str(work / "backend.key")]
            waitListen([backend], procs.start("echo", echo), "echo backend")
            port = freePort()
            cfg = work / "ferrygate.json"
            cfg.write_text(json.dumps({"tunnels": [tunnel(o.kind, work, port, backend)]}))
            out = work / "callgrind.out"
            fg = procs.start("ferrygate", [
                "valgrind", "--tool=callgrind", "--callgrind-out-file=" + str(out),
                str(pathlib.Path(o.build) / "ferrygate"), "--foreground", "--mono",
                "--config", str(cfg)])
            waitListen([port], fg, "ferrygate")
            tls = None
            if o.kind == "term":
                tls = ssl.create_default_context()
                tls.check_hostname = False
                tls.verify_mode = ssl.CERT_NONE
            exchange(port, tls)  # the first connection warms up what is made once
            time.sleep(0.5)
            subprocess.run(["callgrind_control", "-z", str(fg.pid)], check=True,
                           capture_output=True, timeout=60)
            for _ in range(o.count):
                exchange(port, tls)
            time.sleep(1)  # the last relays close
            subprocess.run(["callgrind_control", "-d", str(fg.pid)], check=True,
                           capture_output=True, timeout=60)
            dumps = sorted(work.glob("callgrind.out*"), key=lambda f: f.stat().st_mtime)
            total = totalInstructions(dumps[-1])
            if o.keep:
                pathlib.Path(o.keep).write_bytes(dumps[-1].read_bytes())
        finally:
            procs.stopAll()
    print("%s: %d instructions per connection (%d connections)" % (o.kind, total // o.count,
                                                                  o.count))


if __name__ == "__main__":
    main()
