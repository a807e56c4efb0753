#!/usr/bin/env python3
"""CPU time a proxy spends per new plain connection (one byte each way through an echo backend),
for one or more ferrygate builds and haproxy, measured alternately in the same run. The proxy's
own CPU (user + system, every thread, from /proc) over a timed burst of connections made by the
load client, divided by the connections made: steadier than a rate on a machine whose cores the
load client shares, since the client's own cost drops out.

Usage: conn_cpu.py [--rounds N] [--seconds S] NAME=BUILD_DIR [NAME=BUILD_DIR ...]
Prints, per proxy, the median CPU per connection in microseconds (and every round's), and the
median connection rate."""
import argparse
import json
import os
import pathlib
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
from table import Processes, freePort, waitListen  # noqa: E402

HAPROXY = """global
    nbthread 2
    maxconn 4000
defaults
    mode tcp
    option splice-auto
    timeout connect 5s
    timeout client 1h
    timeout server 1h
listen plain_echo
    bind 127.0.0.1:%d
    server s 127.0.0.1:%d
"""


def cpuSeconds(pid):
    fields = pathlib.Path("/proc/%d/stat" % pid).read_text().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def proxyArgv(name, build, work, port, echo):
    if name == "haproxy":
        (work / "haproxy.cfg").write_text(HAPROXY % (port, echo))
        return ["haproxy", "-q", "-db", "-f", str(work / "haproxy.cfg")]
    config = {"tunnels": [{"listen": {"address": "127.0.0.1", "port": port},
                           "connect": {"address": "127.0.0.1", "port": echo}}]}
    (work / "ferrygate.json").write_text(json.dumps(config))
    return [str(pathlib.Path(build) / "ferrygate"), "--foreground", "--mono",
            "--config", str(work / "ferrygate.json")]


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--seconds", type=float, default=3)
    parser.add_argument("builds", nargs="+", metavar="NAME=BUILD_DIR")
    o = parser.parse_args()
    builds = dict(b.split("=", 1) for b in o.builds)
    load = str(pathlib.Path(next(iter(builds.values()))) / "bench_load")
    perConn, rates = {}, {}
    with tempfile.TemporaryDirectory(prefix="conn-cpu-") as tmp:
        work = pathlib.Path(tmp)
        procs = Processes(work)
        try:
            echo = freePort()
            waitListen([echo], procs.start("echo", [load, "echo", str(echo)]), "echo")
            for _ in range(o.rounds):
                for name in list(builds) + ["haproxy"]:
                    port = freePort()
                    proc = procs.start(name, proxyArgv(name, builds.get(name), work, port, echo))
                    waitListen([port], proc, name)
                    time.sleep(0.3)
                    before = cpuSeconds(proc.pid)
                    out = subprocess.run([load, "connect", str(port), str(o.seconds), "2", "plain"],
                                         capture_output=True, text=True, timeout=o.seconds + 60,
                                         check=True).stdout
                    used = cpuSeconds(proc.pid) - before
                    rate = float(out.split()[0])
                    perConn.setdefault(name, []).append(1e6 * used / (rate * o.seconds))
                    rates.setdefault(name, []).append(rate)
                    procs.stop(proc)
        finally:
            procs.stopAll()
    for name, values in perConn.items():
        print("%-10s CPU per connection %.1f us (rounds: %s), %.0f connections/s" %
              (name, statistics.median(values), " ".join("%.1f" % v for v in values),
               statistics.median(rates[name])))


if __name__ == "__main__":
    main()
