#!/usr/bin/env bash
# Video posters, in one run: the first poster of a 1080p H.264 MP4 (30 s of
# ffmpeg's test pattern, made once) against ffmpeg's own
# `ffmpeg -ss <10%> -i f.mp4 -frames:v 1 out.jpg` on the same core (process
# start included). Each poster is asked at another size, so each is made
# afresh. Loopback only, in a network namespace of its own; the server and
# ffmpeg get one core, the client the other.
#   bench/posters.sh [BINARY]
# env: N=15 (posters timed)  PORT=18094
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
bin=$(realpath "${1:-$here/../build/bin/zent-share}")
videos=${XDG_CACHE_HOME:-$HOME/.cache}/zent-bench-videos
if [[ ! -f $videos/.done ]]; then
    mkdir -p "$videos"
    ffmpeg -v error -nostdin -y -f lavfi -i testsrc2=s=1920x1080:r=30:d=30 -c:v libx264 \
        -pix_fmt yuv420p "$videos/movie.mp4"
    touch "$videos/.done"
fi
if [[ -z "${BENCH_NETNS:-}" ]]; then
    exec env BENCH_NETNS=1 unshare --net -- bash -c 'ip link set lo up && exec "$@"' _ "$0" "$bin"
fi
n=${N:-15}
port=${PORT:-18094}
base=http://127.0.0.1:$port
run=$(mktemp -d)
trap 'kill $(jobs -p) 2>/dev/null || true; wait 2>/dev/null || true; rm -rf "$run"' EXIT
. "$here/server.sh"

movie=$videos/movie.mp4
at=$(ffprobe -v error -show_entries format=duration -of csv=p=0 "$movie" |
    awk '{ t = $1 / 10; print (t > 10 ? 10 : t) }')
start_server "$run/appdata" "$videos"
# Each pair one after the other, so that both meet the same load.
for i in $(seq "$n"); do
    cat "$movie" >/dev/null  # both read from the page cache
    t0=$EPOCHREALTIME
    taskset -c 1 ffmpeg -v error -nostdin -y -ss "$at" -i "$movie" -frames:v 1 "$run/out.jpg"
    t1=$EPOCHREALTIME
    awk -v a="$t0" -v b="$t1" 'BEGIN { print b - a }' >>"$run/ffmpeg.all"
    client curl -sf -o "$run/poster.jpg" -w '%{time_total}\n' \
        "$base/api/thumbnail?share_id=$id&subpath=movie.mp4&size=$((257 - i))" >>"$run/first.all"
done
stop_server
ms <"$run/ffmpeg.all" | median >"$run/ffmpeg"
ms <"$run/first.all" | median >"$run/first"
printf 'video: movie.mp4, %s bytes, 1920x1080 H.264, poster at %s s; server and ffmpeg on one core\n' \
    "$(stat -c %s "$movie")" "$at"
printf '  ffmpeg -ss -frames:v 1 (median of %d)  %8.2f ms\n' "$n" "$(cat "$run/ffmpeg")"
printf '  first poster (median of %d)            %8.2f ms   ratio %.2f\n' "$n" "$(cat "$run/first")" \
    "$(awk -v a="$(cat "$run/first")" -v b="$(cat "$run/ffmpeg")" 'BEGIN { print a / b }')"
