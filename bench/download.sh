#!/usr/bin/env bash
# Download throughput: one 1 GiB file over loopback from Tessaro's listener (file
# delivery with sendfile) and from nginx serving the same file, one run each, printed
# as a ratio. The file lives in /tmp and is removed at the end.
set -euo pipefail
. "$(dirname "$0")/common.sh"
bench_setup nginx wrk

# BENCH_SERVER names an already built download_upload_server (skips the build).
bench_program download_upload_server "${BENCH_SERVER:-}"
bench_workdir dl

mkdir -p "$work/html"
chmod 755 "$work" "$work/html"  # nginx workers may run as another user
head -c $((1024 * 1024 * 1024)) /dev/urandom > "$work/html/big.bin"
chmod 644 "$work/html/big.bin"
size=$(stat -c %s "$work/html/big.bin")
cat "$work/html/big.bin" > /dev/null  # both servers read from the page cache

tport=$(free_port)
nport=$(free_port)
start_nginx "$nport" "$work/html" 1 64 'tcp_nopush on;' 'types { application/octet-stream bin; }'
"$server" "$work" "$tport" > "$work/server.out" &
pids+=($!)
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
