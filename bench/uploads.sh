#!/usr/bin/env bash
# A large upload over loopback, three ways in one run against one server: the
# multipart form of /api/upload; a resumable upload sent in one PATCH; and a
# resumable upload sent as the page sends it, in 16 MiB PATCHes on one
# keep-alive connection, each with its SHA-1 checksum (worked out before the
# clock starts). The client sends the file with sendfile, so the figures are
# the server's. Prints the median rate of each, the resumable ones' ratio to
# the multipart form, and the server's peak memory (VmHWM). Loopback only, in
# a network namespace of its own; the server on one core, the client on the
# other.
#   bench/uploads.sh [BINARY]      env: SIZE_MIB=1024 REPS=3 PORT=18092
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
bin=$(realpath "${1:-$here/../build/bin/zent-share}")
if [[ -z "${BENCH_NETNS:-}" ]]; then
    exec env BENCH_NETNS=1 unshare --net -- bash -c 'ip link set lo up && exec "$@"' _ "$0" "$bin"
fi
port=${PORT:-18092}
run=$(mktemp -d)
trap 'kill $(jobs -p) 2>/dev/null || true; wait 2>/dev/null || true; rm -rf "$run"' EXIT

mkdir -p "$run/appdata" "$run/share"
head -c "$((${SIZE_MIB:-1024} << 20))" /dev/urandom >"$run/source.bin"
APPDATA=$run/appdata taskset -c 1 "$bin" --no-tray --port "$port" --share "$run/share" \
    </dev/null >/dev/null 2>&1 &
server=$!
for _ in $(seq 100); do
    curl -sf -o /dev/null --max-time 1 "http://127.0.0.1:$port/api/status" && break
    sleep 0.1
done

taskset -c 0 python3 - "$port" "$run/source.bin" "$run/share" "${REPS:-3}" <<'PY'
import base64, hashlib, json, os, socket, statistics, sys, time, urllib.request

port, source, share, reps = int(sys.argv[1]), sys.argv[2], sys.argv[3], int(sys.argv[4])
size = os.path.getsize(source)
share_id = json.load(urllib.request.urlopen(f"http://127.0.0.1:{port}/api/shares"))[0]["id"]
CHUNK = 16 << 20


def b64(s):
    return base64.b64encode(s.encode()).decode()


class Conn:
    def __init__(self):
        self.sock = socket.create_connection(("127.0.0.1", port))
        self.file = self.sock.makefile("rb")

    # Sends a request whose body is `head_body`, then `count` bytes of the source from
    # `offset`, then `tail`; returns the status and the reply's header fields.
    def request(self, method, target, headers, offset=0, count=0, head_body=b"", tail=b""):
        length = len(head_body) + count + len(tail)
        lines = [f"{method} {target} HTTP/1.1", f"Host: 127.0.0.1:{port}",
                 f"Content-Length: {length}"] + [f"{k}: {v}" for k, v in headers.items()]
        self.sock.sendall(("\r\n".join(lines) + "\r\n\r\n").encode() + head_body)
        if count:
            with open(source, "rb") as f:
                self.sock.sendfile(f, offset, count)
        self.sock.sendall(tail)
        status = int(self.file.readline().split()[1])
        fields = {}
        while (line := self.file.readline().strip()):
            k, v = line.decode().split(":", 1)
            fields[k.strip().lower()] = v.strip()
        self.file.read(int(fields.get("content-length", "0")))
        return status, fields


def multipart(name):
    head = (b"--B\r\nContent-Disposition: form-data; name=\"files\"; filename=\"" + name.encode() +
            b"\"\r\nContent-Type: application/octet-stream\r\n\r\n")
    status, _ = Conn().request("POST", f"/api/upload?share_id={share_id}",
                               {"Content-Type": "multipart/form-data; boundary=B"},
                               0, size, head, b"\r\n--B--\r\n")
    assert status == 200, status


def create(conn, name):
    status, fields = conn.request("POST", "/api/uploads", {
        "Tus-Resumable": "1.0.0", "Upload-Length": str(size),
        "Upload-Metadata": f"share_id {b64(share_id)},filename {b64(name)}"})
    assert status == 201, status
    return fields["location"]


def resumable_whole(name):
    conn = Conn()
    url = create(conn, name)
    status, _ = conn.request("PATCH", url, {"Tus-Resumable": "1.0.0", "Upload-Offset": "0",
                                            "Content-Type": "application/offset+octet-stream"},
                             0, size)
    assert status == 204, status


with open(source, "rb") as f:
    sums = []
    while (block := f.read(CHUNK)):
        sums.append("sha1 " + base64.b64encode(hashlib.sha1(block).digest()).decode())


def resumable_pieces(name):
    conn = Conn()
    url = create(conn, name)
    for i, checksum in enumerate(sums):
        offset = i * CHUNK
        status, _ = conn.request("PATCH", url, {
            "Tus-Resumable": "1.0.0", "Upload-Offset": str(offset), "Upload-Checksum": checksum,
            "Content-Type": "application/offset+octet-stream"}, offset, min(CHUNK, size - offset))
        assert status == 204, status


ways = [("multipart /api/upload", multipart), ("resumable, one PATCH", resumable_whole),
        ("resumable, 16 MiB pieces with SHA-1", resumable_pieces)]
times = {label: [] for label, _ in ways}
for rep in range(reps):
    for label, way in ways:
        start = time.perf_counter()
        way(f"{label.split()[0]}-{rep}.bin")
        times[label].append(time.perf_counter() - start)
        for entry in os.listdir(share):
            os.remove(os.path.join(share, entry))
print(f"{size >> 20} MiB upload, median of {reps}")
base = statistics.median(times[ways[0][0]])
for label, _ in ways:
    t = statistics.median(times[label])
    print(f"  {label:38s} {size / t / 1e6:8.0f} MB/s  {base / t:5.2f}x")
PY
awk '/VmHWM/ { printf "  server peak memory (VmHWM)              %6.1f MB\n", $2 / 1024 }' \
    "/proc/$server/status"
