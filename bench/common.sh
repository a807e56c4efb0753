# Shell helpers shared by bench/run and bench/tls_run; sourced from the repository's root. They
# use $work (the caller's scratch directory) and $IDLE (the number of idle relays to hold).

free_port() {
  python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'
}

# Waits (at most 20 s) until PORT is in LISTEN state, without connecting to it.
wait_listen() {
  python3 - "$1" <<'PY'
import sys, time
port = int(sys.argv[1])
def listening():
    for name in ("/proc/net/tcp", "/proc/net/tcp6"):
        with open(name) as f:
            next(f)
            for line in f:
                fields = line.split()
                if fields[3] == "0A" and int(fields[1].rsplit(":", 1)[1], 16) == port:
                    return True
    return False
deadline = time.time() + 20
while not listening():
    if time.time() > deadline:
        sys.exit("port %d never listened" % port)
    time.sleep(0.05)
PY
}

rss_kib() { awk '/^VmRSS:/ {print $2}' "/proc/$1/status"; }

ratio() { python3 -c "print('%.2f' % ($1 / $2))"; }

# idle_bytes PID PORT [tls]: bytes of resident memory of PID per relay with IDLE idle clients
# (bench/idle_clients.py, TLS clients with "tls") through PORT.
idle_bytes() {
  local pid=$1 port=$2 fifo="$work/hold-$2" out="$work/clients-$2"
  sleep 0.5
  local before; before=$(rss_kib "$pid")
  mkfifo "$fifo"
  python3 bench/idle_clients.py "$port" "$IDLE" ${3:-} <"$fifo" >"$out" &
  local client=$!
  exec 3>"$fifo"
  local waited=0
  until grep -q '^ready' "$out" 2>/dev/null; do
    if ! kill -0 "$client" 2>/dev/null || (( waited > 1800 )); then
      echo "idle clients failed" >&2; exec 3>&-; return 1
    fi
    sleep 0.1; waited=$((waited + 1))
  done
  sleep 1
  local after; after=$(rss_kib "$pid")
  exec 3>&-
  wait "$client" || true
  echo $(( (after - before) * 1024 / IDLE ))
}
