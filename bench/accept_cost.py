#!/usr/bin/env python3
"""Instructions ferrygate runs per new connection, counted by callgrind (repeatable where timed
rates are not, on a shared machine). Starts bench_load's echo backend and ferrygate under
callgrind with one tunnel to it, makes FEW and then MANY connections one after another (each:
connect, one byte each way, close; TLS with an ECDSA P-256 certificate when asked), and prints
the difference of the two runs' instruction totals divided by MANY - FEW: the cost of one
connection with start-up and shut-down taken out.
Usage: accept_cost.py BUILD_DIR [plain|tls] [FEW MANY]   (defaults: plain 100 600)"""

import pathlib
import signal
import socket
import ssl
import subprocess
import sys
import tempfile
import time

WAIT = 60  # seconds: the most any start, connection or exit waits (callgrind is slow)


def freePort():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def waitListen(port, proc):
    until = time.monotonic() + WAIT
    while time.monotonic() < until:
        if proc.poll() is not None:
            sys.exit("exited before listening on %d" % port)
        try:
            socket.create_connection(("127.0.0.1", port), timeout=1).close()
            return
        except OSError:
            time.sleep(0.1)
    sys.exit("nothing listened on %d" % port)


def ecCertificate(work):
    key, cert = work / "ec.key", work / "ec.pem"
    subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
                    "ec_paramgen_curve:P-256", "-nodes", "-keyout", str(key), "-out", str(cert),
                    "-days", "2", "-subj", "/CN=127.0.0.1"], check=True, capture_output=True)
    return cert, key


def oneConnection(port, tlsContext):
    with socket.create_connection(("127.0.0.1", port), timeout=WAIT) as raw:
        s = tlsContext.wrap_socket(raw) if tlsContext else raw
        s.sendall(b"x")
        if s.recv(1) != b"x":
            sys.exit("no echo")


def instructions(build, work, kind, count, backendPort):
    port = freePort()
    listen = '"address": "127.0.0.1", "port": %d' % port
    if kind == "tls":
        cert, key = ecCertificate(work)
        listen += ', "certs": [{"cert": "%s", "key": "%s"}]' % (cert, key)
    config = work / "ferrygate.json"
    config.write_text('{"tunnels": [{"listen": {%s}, "connect": {"address": "127.0.0.1", '
                      '"port": %d}}]}' % (listen, backendPort))
    out = work / ("callgrind.%d" % count)
    proc = subprocess.Popen(["valgrind", "--tool=callgrind", "--callgrind-out-file=" + str(out),
                             str(build / "ferrygate"), "--foreground", "--mono", "--config",
                             str(config)], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        waitListen(port, proc)
        tlsContext = None
        if kind == "tls":
            tlsContext = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
            tlsContext.check_hostname = False
            tlsContext.verify_mode = ssl.CERT_NONE
        for _ in range(count):
            oneConnection(port, tlsContext)
        time.sleep(1)  # the last relays close
    finally:
        proc.send_signal(signal.SIGTERM)
        proc.wait(WAIT)
    for line in out.read_text().splitlines():
        if line.startswith(("summary:", "totals:")):
            return int(line.split()[1])
    sys.exit("no instruction total in " + str(out))


def main():
    if len(sys.argv) not in (2, 3, 5):
        sys.exit(__doc__)
    build = pathlib.Path(sys.argv[1])
    kind = sys.argv[2] if len(sys.argv) > 2 else "plain"
    few, many = (int(sys.argv[3]), int(sys.argv[4])) if len(sys.argv) == 5 else (100, 600)
    if kind not in ("plain", "tls") or not 0 <= few < many:
        sys.exit(__doc__)
    with tempfile.TemporaryDirectory(prefix="ferrygate-accept-cost-") as tmp:
        work = pathlib.Path(tmp)
        backendPort = freePort()
        backend = subprocess.Popen([str(build / "bench_load"), "echo", str(backendPort)],
                                   stdout=subprocess.DEVNULL)
        try:
            waitListen(backendPort, backend)
            low = instructions(build, work, kind, few, backendPort)
            high = instructions(build, work, kind, many, backendPort)
        finally:
            backend.terminate()
            backend.wait(WAIT)
    print("%s: %d instructions per connection (%d for %d, %d for %d)"
          % (kind, (high - low) // (many - few), low, few, high, many))


if __name__ == "__main__":
    main()
