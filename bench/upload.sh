#!/usr/bin/env bash
# Upload of one 1 GiB file as a multipart POST (curl) to Tessaro over loopback: the
# server's peak memory (RSS high-water mark) and the time against a plain `cp` of the
# same bytes, one run each. The files live in /tmp and are removed at the end.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/tools/setup.sh"

# BENCH_SERVER names an already built download_upload_server (skips the build).
if [ -n "${BENCH_SERVER:-}" ]; then
  server=$BENCH_SERVER
else
  build="$root/build-bench"
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTESSARO_BENCH=ON -DTESSARO_TESTS=OFF -DTESSARO_DESKTOP=OFF >/dev/null
  cmake --build "$build" --target download_upload_server >/dev/null
  server=$(find "$build" -type f -name download_upload_server -perm -u+x | head -n1)
fi

work=$(mktemp -d /tmp/tessaro-bench-up.XXXXXX)
pid=""
cleanup() {
  if [ -n "$pid" ]; then kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

mkdir -p "$work/home/up" "$work/home/tmp" "$work/cp"
head -c $((1024 * 1024 * 1024)) /dev/urandom > "$work/src.bin"
size=$(stat -c %s "$work/src.bin")
cat "$work/src.bin" > /dev/null

port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1]); s.close()')
"$server" "$work/home" "$port" > "$work/server.out" &
pid=$!
for _ in $(seq 100); do curl -s -o /dev/null "http://127.0.0.1:$port/" && break; sleep 0.1; done
rss_kib() { awk -v k="$1" '$1 == k":" {print $2}' "/proc/$pid/status"; }
base=$(rss_kib VmHWM)

# The timed upload covers sending, spooling the body, parsing it and saving the file.
read -r ut ucode < <(curl -s -o "$work/answer" -w '%{time_total} %{http_code}\n' -H 'Expect:' \
  -F "f=@$work/src.bin;filename=big.bin" "http://127.0.0.1:$port/")
peak=$(rss_kib VmHWM)
if [ "$ucode" != 200 ] || [ "$(tr -d '\n' < "$work/answer")" != 1 ] || ! cmp -s "$work/src.bin" "$work/home/up/big.bin"; then
  echo "upload failed: status $ucode, answer $(cat "$work/answer")" >&2
  exit 1
fi

start=$(date +%s.%N)
cp "$work/src.bin" "$work/cp/copy.bin"
end=$(date +%s.%N)

python3 - "$size" "$ut" "$start" "$end" "$base" "$peak" <<'PY'
import sys
size, ut, start, end, base, peak = int(sys.argv[1]), float(sys.argv[2]), float(sys.argv[3]), float(sys.argv[4]), int(sys.argv[5]), int(sys.argv[6])
ct = end - start
mib = size / 1048576
print("1 GiB multipart upload over loopback (one run)")
print(f"  upload:  {ut:.3f} s  {mib / ut:8.1f} MiB/s")
print(f"  cp:      {ct:.3f} s  {mib / ct:8.1f} MiB/s")
print(f"  time ratio upload/cp: {ut / ct:.2f}")
print(f"  server peak RSS: {peak / 1024:.1f} MiB (before the upload {base / 1024:.1f} MiB; body {mib:.0f} MiB)")
PY
