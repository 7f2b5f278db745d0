#!/usr/bin/env bash
# Serves /app.js from this program and from nginx (the same bytes), loads each
# with wrk (64 keep-alive connections, 2 threads), and prints the requests per
# second of both and their ratio. Loopback only, in a network namespace of its
# own; each server gets one core, the client the other.
#   bench/appjs.sh [BINARY]      env: SECS=10 PORT=18090
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
bin=$(realpath "${1:-$here/../build/bin/zent-share}")
if [[ -z "${BENCH_NETNS:-}" ]]; then
    exec env BENCH_NETNS=1 unshare --net -- bash -c 'ip link set lo up && exec "$@"' _ "$0" "$bin"
fi
secs=${SECS:-10}
port=${PORT:-18090}
run=$(mktemp -d)
chmod 755 "$run"  # nginx's workers read the served file as another user
trap 'kill $(jobs -p) 2>/dev/null || true; wait 2>/dev/null || true; rm -rf "$run"' EXIT

wait_http() {
    for _ in $(seq 100); do
        curl -sf -o /dev/null --max-time 1 "$1" && return 0
        sleep 0.1
    done
    echo "no answer from $1" >&2
    return 1
}
measure() {  # measure URL -> requests per second
    timeout $((secs + 10)) taskset -c 0 wrk -t2 -c64 -d"${secs}s" "$1" |
        awk '/^Requests\/sec:/ { print $2 }'
}

mkdir -p "$run/appdata" "$run/www"
APPDATA=$run/appdata taskset -c 1 "$bin" --no-tray --port "$port" </dev/null >/dev/null 2>&1 &
wait_http "http://127.0.0.1:$port/app.js"
curl -s "http://127.0.0.1:$port/app.js" >"$run/www/app.js"
zent=$(measure "http://127.0.0.1:$port/app.js")

cat >"$run/nginx.conf" <<CONF
daemon off; worker_processes 1; pid $run/nginx.pid; error_log $run/error.log;
events { worker_connections 4096; }
http {
  include /etc/nginx/mime.types; sendfile on; tcp_nopush on; access_log off;
  client_body_temp_path $run/body; proxy_temp_path $run/proxy; fastcgi_temp_path $run/fcgi;
  uwsgi_temp_path $run/uwsgi; scgi_temp_path $run/scgi;
  server { listen 127.0.0.1:$((port + 1)); root $run/www; }
}
CONF
taskset -c 1 nginx -e "$run/error.log" -c "$run/nginx.conf" </dev/null >/dev/null 2>&1 &
wait_http "http://127.0.0.1:$((port + 1))/app.js"
nginx=$(measure "http://127.0.0.1:$((port + 1))/app.js")

printf 'app.js (%s bytes), wrk -t2 -c64 -d%ss\n' "$(stat -c %s "$run/www/app.js")" "$secs"
printf '  zent-share  %10.0f req/s\n  nginx       %10.0f req/s\n' "$zent" "$nginx"
awk -v a="$zent" -v b="$nginx" 'BEGIN { printf "  ratio       %10.2f\n", a / b }'
