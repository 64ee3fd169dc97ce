#!/usr/bin/env bash
# Requests per second for a small static answer with keep-alive: wrk (64 connections,
# 2 threads, 10 s) against Tessaro's listener and against nginx serving the same bytes on
# the same machine, in one run (alternating rounds, best of each; BENCH_ROUNDS, default 2);
# prints each figure and the ratio. Also runs Tessaro with
# the answer from a file of the page folder, without a session cookie (a new session per
# request), and with 500 idle connections held open during the run.
set -euo pipefail
. "$(dirname "$0")/common.sh"
bench_setup nginx wrk

# STATIC_SERVER names an already built static_server (skips the build).
bench_program static_server "${STATIC_SERVER:-}"
bench_workdir rps

mkdir -p "$work/home/html"
chmod 755 "$work" "$work/home" "$work/home/html"  # nginx workers may run as another user
printf 'Hello from the benchmark: a small static answer.\n' > "$work/home/html/hello.txt"
chmod 644 "$work/home/html/hello.txt"
size=$(stat -c %s "$work/home/html/hello.txt")

tport=$(free_port)
nport=$(free_port)
start_nginx "$nport" "$work/home/html" auto 1024 'keepalive_requests 100000000;' 'charset utf-8;' \
  'charset_types text/plain;' 'types { text/plain txt; }'
"$server" "$work/home" "$tport" > "$work/server.out" &
pids+=($!)
wait_port "$tport"
wait_port "$nport"

# Both must give the same bytes.
tb=$(curl -s "http://127.0.0.1:$tport/hello.txt")
fb=$(curl -s "http://127.0.0.1:$tport/file/hello.txt")
nb=$(curl -s "http://127.0.0.1:$nport/hello.txt")
if [ "$tb" != "$nb" ] || [ "$fb" != "$nb" ]; then
  echo "answers differ: tessaro '$tb' / '$fb', nginx '$nb'" >&2
  exit 1
fi

# A browser sends its session cookie with every request; take one from the server.
cookie=$(curl -s -D - -o /dev/null "http://127.0.0.1:$tport/hello.txt" | tr -d '\r' |
  sed -n 's/^[Ss]et-[Cc]ookie: \(IDHTTPSESSIONID=[0-9a-f]*\).*/\1/p' | head -n1)

rps() {  # URL [extra wrk args...]: requests per second of one 10 s run
  local url=$1; shift
  local out
  out=$(wrk -c64 -t2 -d10s "$@" "$url")
  if echo "$out" | grep -q 'Non-2xx'; then echo "non-2xx answers from $url" >&2; echo "$out" >&2; exit 1; fi
  echo "$out" | awk '/^Requests\/sec:/ {print $2}'
}

# The machine may be shared: nginx and Tessaro take turns, and the best run of each counts.
rounds=${BENCH_ROUNDS:-2}
n=0
t=0
max() { awk -v a="$1" -v b="$2" 'BEGIN { print (a > b ? a : b) }'; }
for _ in $(seq "$rounds"); do
  n=$(max "$n" "$(rps "http://127.0.0.1:$nport/hello.txt" -H "Cookie: $cookie")")
  t=$(max "$t" "$(rps "http://127.0.0.1:$tport/hello.txt" -H "Cookie: $cookie")")
done
tf=$(rps "http://127.0.0.1:$tport/file/hello.txt" -H "Cookie: $cookie")
tn=$(rps "http://127.0.0.1:$tport/hello.txt")

# 500 idle connections held open while wrk runs; a plain request must still be served.
python3 - "$tport" > "$work/idle.out" <<'PY' &
import socket, sys, time
port = int(sys.argv[1])
conns = [socket.create_connection(("127.0.0.1", port)) for _ in range(500)]
print(len(conns), flush=True)
time.sleep(30)
PY
idlepid=$!
pids+=($idlepid)
for _ in $(seq 100); do [ -s "$work/idle.out" ] && break; sleep 0.1; done
code=$(curl -s -o /dev/null -w '%{http_code}' --max-time 5 "http://127.0.0.1:$tport/hello.txt")
ti=$(rps "http://127.0.0.1:$tport/hello.txt" -H "Cookie: $cookie")
kill "$idlepid" 2>/dev/null || true

python3 - "$size" "$n" "$t" "$tf" "$tn" "$ti" "$code" "$(cat "$work/idle.out")" "$rounds" <<'PY'
import sys
size, rounds = sys.argv[1], sys.argv[9]
n, t, tf, tn, ti = map(float, sys.argv[2:7])
code, idle = sys.argv[7], sys.argv[8]
print(f"Small static answer ({size} bytes), keep-alive, wrk -c64 -t2 -d10s")
print(f"  (nginx and tessaro: best of {rounds} alternating runs; the other lines: one run each)")
print(f"  nginx:                                  {n:10.0f} req/s")
print(f"  tessaro (answer from memory):           {t:10.0f} req/s")
print(f"  ratio tessaro/nginx:                    {t / n:10.2f}")
print(f"  tessaro (file through sendFileRes):     {tf:10.0f} req/s  ratio {tf / n:.2f}")
print(f"  tessaro (no cookie: a session each):    {tn:10.0f} req/s  ratio {tn / n:.2f}")
print(f"  tessaro with {idle} idle connections open: {ti:8.0f} req/s  (a new client got HTTP {code})")
PY
