#!/usr/bin/env bash
# Thumbnails, in one run: the first thumbnail of a 12-megapixel photo against
# libjpeg-turbo's own 1/8-scaled decode of the same file (djpeg -scale 1/8);
# the first thumbnail of a 12-megapixel HEIC (made once by heif-enc from a
# photo-like picture) against heif-convert of the same file to JPEG;
# a cached thumbnail against a small file of the same bytes served by
# /api/download; the thumbnails of a whole folder of photos against
# downloading the photos. Loopback only, in a network namespace of its own;
# the server gets one core, the clients and djpeg the other.
#   bench/thumbs.sh [BINARY]
# env: PHOTOS=folder of JPEGs (default: 60 photos of 4000x3000 made once under
#      ${XDG_CACHE_HOME:-~/.cache}/zent-bench-photos, like the harness's photos/)
#      N=20 (photos timed one by one)  HEIC_N=7 (HEIC thumbnails timed)
#      REPS=300 (cached requests)  PORT=18091
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
bin=$(realpath "${1:-$here/../build/bin/zent-share}")
photos=${PHOTOS:-${XDG_CACHE_HOME:-$HOME/.cache}/zent-bench-photos}
if [[ -z "${PHOTOS:-}" && ! -f $photos/.done ]]; then
    # 60 photos of 4000x3000 (smooth colour plus sensor-like noise, about 3 MB
    # each, every tenth with EXIF orientation 6); about a minute, made once.
    mkdir -p "$photos"
    /usr/bin/python3 - "$photos" <<'PY'
import random, sys
from PIL import Image
out = sys.argv[1]
for i in range(60):
    r = random.Random(42000 + i)
    small = Image.new("RGB", (40, 30))
    small.putdata([(r.randrange(256), r.randrange(256), r.randrange(256)) for _ in range(1200)])
    img = Image.blend(small.resize((4000, 3000), Image.BICUBIC),
                      Image.effect_noise((4000, 3000), 24).convert("RGB"), 0.12)
    exif = Image.Exif()
    if i % 10 == 0:
        exif[0x0112] = 6
    img.save(f"{out}/IMG_{i:04d}.jpg", quality=90, exif=exif.tobytes())
PY
    touch "$photos/.done"
fi
photos=$(realpath "$photos")
if [[ -z "${BENCH_NETNS:-}" ]]; then
    exec env BENCH_NETNS=1 PHOTOS="$photos" unshare --net -- \
        bash -c 'ip link set lo up && exec "$@"' _ "$0" "$bin"
fi
n=${N:-20}
reps=${REPS:-300}
port=${PORT:-18091}
base=http://127.0.0.1:$port
run=$(mktemp -d)
trap 'kill $(jobs -p) 2>/dev/null || true; wait 2>/dev/null || true; rm -rf "$run"' EXIT
mapfile -t files < <(cd "$photos" && ls -- *.jpg *.JPG 2>/dev/null | sort)
((${#files[@]} >= n)) || { echo "need at least $n JPEGs in $photos" >&2; exit 1; }

. "$here/server.sh"
thumb_url() { echo "$base/api/thumbnail?share_id=$id&subpath=$1${2:+&size=$2}"; }

# Each photo twice, one after the other so that both meet the same load:
# libjpeg-turbo's own 1/8-scaled decode on the server's core (process start
# included, about 1 ms), then its first thumbnail from a fresh cache.
start_server "$run/appdata1" "$photos"
for f in "${files[@]:0:n}"; do
    cat "$photos/$f" >/dev/null  # both read from the page cache
    t0=$EPOCHREALTIME
    taskset -c 1 djpeg -scale 1/8 -outfile /dev/null "$photos/$f"
    t1=$EPOCHREALTIME
    awk -v a="$t0" -v b="$t1" 'BEGIN { print b - a }' >>"$run/djpeg.all"
    client curl -sf -o /dev/null -w '%{time_total}\n' "$(thumb_url "$f")" >>"$run/first.all"
done
ms <"$run/djpeg.all" | median >"$run/djpeg"
ms <"$run/first.all" | median >"$run/first"

# A 12-megapixel HEIC, the same alternation: heif-convert to JPEG (libheif's
# own tool, full size) on the server's core, then a first thumbnail (each of
# another size, so that none comes from the cache).
heic_n=${HEIC_N:-7}
heic=${XDG_CACHE_HOME:-$HOME/.cache}/zent-bench-heic
if [[ ! -f $heic/.done ]]; then
    # 4000x3000, the photos' kind of picture; a minute or more, made once.
    mkdir -p "$heic"
    /usr/bin/python3 - "$heic/photo.png" <<'PY'
import random, sys
from PIL import Image
r = random.Random(4242)
small = Image.new("RGB", (40, 30))
small.putdata([(r.randrange(256), r.randrange(256), r.randrange(256)) for _ in range(1200)])
img = Image.blend(small.resize((4000, 3000), Image.BICUBIC),
                  Image.effect_noise((4000, 3000), 24).convert("RGB"), 0.12)
img.save(sys.argv[1])
PY
    heif-enc -q 80 "$heic/photo.png" -o "$heic/IMG_0001.heic" >/dev/null
    rm "$heic/photo.png"
    touch "$heic/.done"
fi
mkdir -p "$run/heic"
cp "$heic/IMG_0001.heic" "$run/heic/"
heic_id=$(share "$run/heic")
for i in $(seq "$heic_n"); do
    cat "$run/heic/IMG_0001.heic" >/dev/null
    t0=$EPOCHREALTIME
    taskset -c 1 heif-convert "$run/heic/IMG_0001.heic" "$run/heic-out.jpg" >/dev/null
    t1=$EPOCHREALTIME
    awk -v a="$t0" -v b="$t1" 'BEGIN { print b - a }' >>"$run/heifconvert.all"
    client curl -sf -o /dev/null -w '%{time_total}\n' \
        "$base/api/thumbnail?share_id=$heic_id&subpath=IMG_0001.heic&size=$((257 - i))" \
        >>"$run/heicfirst.all"
done
ms <"$run/heifconvert.all" | median >"$run/heifconvert"
ms <"$run/heicfirst.all" | median >"$run/heicfirst"

# Cached: one thumbnail asked for again and again on one connection, beside
# the same bytes as a plain file through /api/download.
cached=$(thumb_url "${files[0]}")
curl -sf -o "$run/static.jpg" "$cached"
mkdir -p "$run/small" && cp "$run/static.jpg" "$run/small/"
small_id=$(share "$run/small")
download="$base/api/download?share_id=$small_id&subpath=static.jpg"
repeat() { for _ in $(seq "$reps"); do printf 'url = "%s"\noutput = /dev/null\n' "$1"; done; }
client curl -sf -K <(repeat "$cached") -w '%{time_total}\n' | ms | median >"$run/cached"
client curl -sf -K <(repeat "$download") -w '%{time_total}\n' | ms | median >"$run/static"
stop_server

# The whole folder, two clients at once, a fresh cache: thumbnails, then the
# photos themselves.
start_server "$run/appdata2" "$photos"
folder() {  # folder KIND -> seconds and bytes
    local t0 t1
    t0=$EPOCHREALTIME
    for f in "${files[@]}"; do
        if [[ $1 == thumbs ]]; then thumb_url "$f"; else echo "$base/api/download?share_id=$id&subpath=$f"; fi
    done | client xargs -P2 -n1 curl -sf -o /dev/null -w '%{size_download}\n' >"$run/$1.sizes"
    t1=$EPOCHREALTIME
    awk -v a="$t0" -v b="$t1" 'BEGIN { print b - a }' >"$run/$1.secs"
}
folder thumbs
folder photos
stop_server

ratio() { awk -v a="$(cat "$run/$1")" -v b="$(cat "$run/$2")" 'BEGIN { print a / b }'; }
photo_bytes=$(stat -c %s "$photos/${files[0]}")
printf 'photo: %s, %s bytes; thumbnails of 256 px; server on one core, clients on the other\n' \
    "${files[0]}" "$photo_bytes"
printf '  djpeg -scale 1/8 (median of %d)   %8.2f ms\n' "$n" "$(cat "$run/djpeg")"
printf '  first thumbnail (median of %d)    %8.2f ms   ratio %.2f\n' "$n" "$(cat "$run/first")" \
    "$(ratio first djpeg)"
printf 'heic: %s bytes, 4000x3000\n' "$(stat -c %s "$run/heic/IMG_0001.heic")"
printf '  heif-convert to jpeg (median of %d) %8.2f ms\n' "$heic_n" "$(cat "$run/heifconvert")"
printf '  first heic thumbnail (median of %d) %8.2f ms   ratio %.2f\n' "$heic_n" \
    "$(cat "$run/heicfirst")" "$(ratio heicfirst heifconvert)"
printf '  cached thumbnail (median of %d)  %8.3f ms   (%s bytes)\n' "$reps" "$(cat "$run/cached")" \
    "$(stat -c %s "$run/static.jpg")"
printf '  same bytes by /api/download      %8.3f ms   ratio %.2f\n' "$(cat "$run/static")" \
    "$(ratio cached static)"
for kind in thumbs photos; do
    printf '  %-6s of %d photos, 2 clients   %8.2f s    %s bytes\n' "$kind" "${#files[@]}" \
        "$(cat "$run/$kind.secs")" "$(awk '{ s += $1 } END { print s }' "$run/$kind.sizes")"
done
