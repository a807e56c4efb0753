#!/usr/bin/env python3
"""New plain TCP connections per second through 127.0.0.1:PORT for SECONDS, from N processes:
each connects, sends one byte, reads it back (an echo backend behind the tunnel) and closes.
Prints the rate. Usage: connect_rate.py PORT SECONDS N"""

import multiprocessing
import socket
import sys
import time


def worker(port, seconds, out):
    done = 0
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        with socket.create_connection(("127.0.0.1", port), timeout=10) as s:
            s.sendall(b"x")
            if s.recv(1) != b"x":
                raise SystemExit("no echo")
        done += 1
    out.put(done)


def main():
    port, seconds, n = int(sys.argv[1]), float(sys.argv[2]), int(sys.argv[3])
    out = multiprocessing.Queue()
    procs = [multiprocessing.Process(target=worker, args=(port, seconds, out)) for _ in range(n)]
    for p in procs:
        p.start()
    total = sum(out.get(timeout=seconds + 60) for _ in procs)
    for p in procs:
        p.join(60)
    print("%.0f" % (total / seconds))


if __name__ == "__main__":
    main()
