#!/usr/bin/env bash
# Download throughput: one 1 GiB file over loopback from Tessaro's listener (file
# delivery with sendfile) and from nginx serving the same file, one run each, printed
# as a ratio. The file lives in /tmp and is removed at the end.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/tools/setup.sh" nginx wrk

# BENCH_SERVER names an already built download_upload_server (skips the build).
if [ -n "${BENCH_SERVER:-}" ]; then
  server=$BENCH_SERVER
else
  build="$root/build-bench"
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTESSARO_BENCH=ON -DTESSARO_TESTS=OFF -DTESSARO_DESKTOP=OFF >/dev/null
  cmake --build "$build" --target download_upload_server >/dev/null
  server=$(find "$build" -type f -name download_upload_server -perm -u+x | head -n1)
fi

work=$(mktemp -d /tmp/tessaro-bench-dl.XXXXXX)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; wait "$p" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

mkdir -p "$work/html" "$work/nginx"
chmod 755 "$work" "$work/html"  # nginx workers may run as another user
head -c $((1024 * 1024 * 1024)) /dev/urandom > "$work/html/big.bin"
chmod 644 "$work/html/big.bin"
size=$(stat -c %s "$work/html/big.bin")
cat "$work/html/big.bin" > /dev/null  # both servers read from the page cache

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1]); s.close()'; }
tport=$(free_port)
nport=$(free_port)

cat > "$work/nginx/nginx.conf" <<CONF
worker_processes 1;
daemon off;
pid $work/nginx/nginx.pid;
error_log $work/nginx/error.log;
events { worker_connections 64; }
http {
  access_log off;
  sendfile on;
  tcp_nopush on;
  client_body_temp_path $work/nginx/body;
  proxy_temp_path $work/nginx/proxy;
  fastcgi_temp_path $work/nginx/fastcgi;
  uwsgi_temp_path $work/nginx/uwsgi;
  scgi_temp_path $work/nginx/scgi;
  types { application/octet-stream bin; }
  server {
    listen 127.0.0.1:$nport;
    root $work/html;
  }
}
CONF
nginx -c "$work/nginx/nginx.conf" -p "$work/nginx" &
pids+=($!)
"$server" "$work" "$tport" > "$work/server.out" &
pids+=($!)

wait_port() { for _ in $(seq 100); do curl -s -o /dev/null "http://127.0.0.1:$1/" && return 0; sleep 0.1; done; return 1; }
wait_port "$tport"
wait_port "$nport"

# One timed run each: seconds for the whole transfer, and the byte count received.
fetch() { curl -s -o /dev/null -w '%{time_total} %{size_download} %{http_code}\n' "http://127.0.0.1:$1/big.bin"; }
read -r tt tbytes tcode < <(fetch "$tport")
read -r nt nbytes ncode < <(fetch "$nport")
if [ "$tcode" != 200 ] || [ "$tbytes" != "$size" ] || [ "$ncode" != 200 ] || [ "$nbytes" != "$size" ]; then
  echo "download failed: tessaro $tcode/$tbytes, nginx $ncode/$nbytes, expected $size bytes" >&2
  exit 1
fi
python3 - "$size" "$tt" "$nt" <<'PY'
import sys
size, tt, nt = int(sys.argv[1]), float(sys.argv[2]), float(sys.argv[3])
mib = size / 1048576
print(f"1 GiB download over loopback (one run each)")
print(f"  tessaro: {tt:.3f} s  {mib / tt:8.1f} MiB/s")
print(f"  nginx:   {nt:.3f} s  {mib / nt:8.1f} MiB/s")
print(f"  throughput ratio tessaro/nginx: {(mib / tt) / (mib / nt):.2f}")
PY
