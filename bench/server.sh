# Sourced by the benchmarks that start the server: timing helpers, and the
# server started on core 1 (clients on core 0) with a folder shared.
# Needs $bin, $port and $base set.

client() { taskset -c 0 "$@"; }
median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
ms() { awk '{ printf "%.2f\n", $1 * 1000 }'; }

start_server() {  # start_server APPDATA FOLDER -> the folder's share id in $id
    mkdir -p "$1"
    # A cache of its own, so that every run starts without thumbnails.
    APPDATA=$1 XDG_CACHE_HOME=$1/cache taskset -c 1 "$bin" --no-tray --port "$port" \
        </dev/null >/dev/null 2>&1 &
    server=$!
    for _ in $(seq 100); do
        curl -sf -o /dev/null --max-time 1 "$base/api/status" && break
        sleep 0.1
    done
    # Sharing needs the owner token that the instance keeps in its runtime
    # record (written as it starts serving).
    token=
    for _ in $(seq 100); do
        token=$(sed -n 's/.*"token":"\([0-9a-f]*\)".*/\1/p' "$1/zent-share/runtime.json" \
            2>/dev/null) && [[ -n $token ]] && break
        sleep 0.1
    done
    id=$(share "$2")
    [[ -n $id ]] || { echo "could not share $2" >&2; exit 1; }
}
share() {  # share PATH -> its share id
    curl -sf -X POST "$base/api/share" -H 'Content-Type: application/json' \
        -H "X-Owner-Token: $token" -d "{\"path\":\"$1\"}" | sed -n 's/.*"id":"\([^"]*\)".*/\1/p'
}
stop_server() { kill "$server"; wait "$server" 2>/dev/null || true; }
