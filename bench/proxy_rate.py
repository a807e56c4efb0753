#!/usr/bin/env python3
"""New connections per second through ferrygate with and without the PROXY protocol, side by
side in one run, on loopback: each client connects, sends one byte, reads the backend's one-byte
answer and closes. Tunnels:
  plain        no header
  send v1/v2   "connect": {"proxy-protocol": 1 or 2}
  take+send    a listener that requires a v2 header (sent by the client with its byte) and sends
               v1 on
The rounds alternate the tunnels so that machine noise spreads over all of them; the figure is
the median rate of each, with its ratio to plain.
Usage: bench/proxy_rate.py [SECONDS_PER_ROUND] [ROUNDS] [CLIENT_THREADS]   (defaults: 3 5 4)"""
import asyncio
import json
import os
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
BIN = os.path.join(ROOT, "build", "ferrygate")
V2_LOCAL = b"\r\n\r\n\x00\r\nQUIT\n\x20\x00\x00\x00"


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def backend(port, ready):
    async def answer(reader, writer):
        try:
            await reader.read(4096)
            writer.write(b"k")
            await writer.drain()
        except ConnectionError:
            pass
        writer.close()

    async def main():
        server = await asyncio.start_server(answer, "127.0.0.1", port, backlog=4096)
        ready.set()
        async with server:
            await server.serve_forever()
    asyncio.run(main())


def client_loop(port, first, until, counts, i):
    n = 0
    while time.monotonic() < until:
        with socket.create_connection(("127.0.0.1", port), timeout=10) as s:
            s.sendall(first)
            if s.recv(1) == b"k":
                n += 1
    counts[i] = n


def rate(port, first, seconds, threads):
    counts = [0] * threads
    until = time.monotonic() + seconds
    ts = [threading.Thread(target=client_loop, args=(port, first, until, counts, i))
          for i in range(threads)]
    for t in ts:
        t.start()
    for t in ts:
        t.join()
    return sum(counts) / seconds


def main():
    seconds = float(sys.argv[1]) if len(sys.argv) > 1 else 3
    rounds = int(sys.argv[2]) if len(sys.argv) > 2 else 5
    threads = int(sys.argv[3]) if len(sys.argv) > 3 else 4
    bport = free_port()
    ready = threading.Event()
    threading.Thread(target=backend, args=(bport, ready), daemon=True).start()
    ready.wait(10)
    cases = {"plain": ({}, {}, b"p"), "send v1": ({}, {"proxy-protocol": 1}, b"p"),
             "send v2": ({}, {"proxy-protocol": 2}, b"p"),
             "take v2+send v1": ({"proxy-protocol": True}, {"proxy-protocol": 1}, V2_LOCAL + b"p")}
    tunnels, ports = [], {}
    for name, (listen, connect, _) in cases.items():
        ports[name] = free_port()
        tunnels.append({"listen": dict(listen, address="127.0.0.1", port=ports[name]),
                        "connect": dict(connect, address="127.0.0.1", port=bport)})
    with tempfile.TemporaryDirectory() as d:
        cfg = os.path.join(d, "c.json")
        with open(cfg, "w") as f:
            json.dump({"tunnels": tunnels}, f)
        proc = subprocess.Popen([BIN, "--foreground", "--mono", "--config", cfg],
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            time.sleep(1)
            got = {name: [] for name in cases}
            for _ in range(rounds):
                for name, (_, _, first) in cases.items():
                    got[name].append(rate(ports[name], first, seconds, threads))
        finally:
            proc.terminate()
            proc.wait(10)
    base = statistics.median(got["plain"])
    for name, values in got.items():
        m = statistics.median(values)
        print("%-16s %8.0f conn/s   %.2f x plain" % (name, m, m / base))


if __name__ == "__main__":
    main()
