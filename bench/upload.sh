#!/usr/bin/env bash
# Upload of one 1 GiB file as a multipart POST (curl) to Tessaro over loopback: the
# server's peak memory (RSS high-water mark) and the time against a plain `cp` of the
# same bytes, one run each. The files live in /tmp and are removed at the end.
set -euo pipefail
. "$(dirname "$0")/common.sh"
bench_setup

# BENCH_SERVER names an already built download_upload_server (skips the build).
bench_program download_upload_server "${BENCH_SERVER:-}"
bench_workdir up

mkdir -p "$work/home/up" "$work/home/tmp" "$work/cp"
head -c $((1024 * 1024 * 1024)) /dev/urandom > "$work/src.bin"
size=$(stat -c %s "$work/src.bin")
cat "$work/src.bin" > /dev/null

port=$(free_port)
"$server" "$work/home" "$port" > "$work/server.out" &
pid=$!
pids+=($pid)
wait_port "$port" || true  # a server that does not answer shows in the upload's failure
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
