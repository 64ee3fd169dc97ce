# The start the bench scripts share: packages, the bench program, a work folder removed
# at the end with every process started for the run, free ports and an nginx beside
# Tessaro. Sourced after `set -euo pipefail`; sets root.
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

# bench_setup [extra packages...]: installs what the benchmarks need (tools/setup.sh).
bench_setup() { "$root/tools/setup.sh" "$@"; }

# bench_program NAME PREBUILT: sets server to PREBUILT when given, else builds the bench
# target NAME (Release, in build-bench) and sets server to it.
bench_program() {
  local name=$1 prebuilt=$2
  if [ -n "$prebuilt" ]; then
    server=$prebuilt
    return
  fi
  local build="$root/build-bench"
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTESSARO_BENCH=ON -DTESSARO_TESTS=OFF -DTESSARO_DESKTOP=OFF >/dev/null
  cmake --build "$build" --target "$name" >/dev/null
  server=$(find "$build" -type f -name "$name" -perm -u+x | head -n1)
}

# bench_workdir TAG: sets work to a new folder /tmp/tessaro-bench-TAG.XXXXXX; on exit the
# processes in pids are stopped and the folder removed.
bench_workdir() {
  work=$(mktemp -d "/tmp/tessaro-bench-$1.XXXXXX")
  pids=()
  trap bench_cleanup EXIT
}
bench_cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; wait "$p" 2>/dev/null || true; done
  rm -rf "$work"
}

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1]); s.close()'; }

# wait_port PORT: waits up to 10 s for an HTTP answer on PORT; fails after that.
wait_port() { for _ in $(seq 100); do curl -s -o /dev/null "http://127.0.0.1:$1/" && return 0; sleep 0.1; done; return 1; }

# start_nginx PORT ROOT WORKERS CONNECTIONS [http lines...]: nginx in the foreground of a
# background job serving ROOT on 127.0.0.1:PORT, its files in $work/nginx, without an
# access log; the extra lines go into the http block. Its process joins pids.
start_nginx() {
  local nport=$1 html=$2 workers=$3 conns=$4
  shift 4
  local extra=""
  [ $# -eq 0 ] || extra=$(printf '  %s\n' "$@")
  mkdir -p "$work/nginx"
  cat > "$work/nginx/nginx.conf" <<CONF
worker_processes $workers;
daemon off;
pid $work/nginx/nginx.pid;
error_log $work/nginx/error.log;
events { worker_connections $conns; }
http {
  access_log off;
  sendfile on;
$extra
  client_body_temp_path $work/nginx/body;
  proxy_temp_path $work/nginx/proxy;
  fastcgi_temp_path $work/nginx/fastcgi;
  uwsgi_temp_path $work/nginx/uwsgi;
  scgi_temp_path $work/nginx/scgi;
  server {
    listen 127.0.0.1:$nport;
    root $html;
  }
}
CONF
  nginx -c "$work/nginx/nginx.conf" -p "$work/nginx" &
  pids+=($!)
}
