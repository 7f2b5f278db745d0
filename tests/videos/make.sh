#!/usr/bin/env bash
# Videos for the poster tests, made with ffmpeg into the folder given. Most
# show solid colours that change over time, so that a poster's colour tells
# which frame it shows. Without ffmpeg the folder stays empty and the tests
# that need the videos skip.
#   tests/videos/make.sh DIR
set -euo pipefail
out=$1
mkdir -p "$out"
rm -f "$out"/*.mp4 "$out"/*.mov "$out"/*.mkv
if ! command -v ffmpeg >/dev/null; then
    echo "ffmpeg is absent: no test videos made"
    exit 0
fi
ff() { ffmpeg -v error -nostdin -y "$@"; }
# H.264 where this ffmpeg has its encoder, MPEG-4 Part 2 otherwise.
encoders=$(ffmpeg -hide_banner -encoders 2>/dev/null)
if [[ $encoders == *" libx264 "* ]]; then
    h264=(-c:v libx264 -sc_threshold 0 -pix_fmt yuv420p)
else
    h264=(-c:v mpeg4)
fi
# colours RED GREEN BLUE: 160x90 at 10 frames a second, red for RED seconds,
# then green, then blue.
colours() {
    local s=s=160x90:r=10
    echo "color=red:$s:d=$1[a];color=lime:$s:d=$2[b];color=blue:$s:d=$3[c];[a][b][c]concat=n=3"
}
# 10 s, one key frame at the start: the poster (1 s in) is green, reached by
# decoding on from the first frame.
ff -filter_complex "$(colours 0.8 0.4 8.8)" "${h264[@]}" -g 1000 "$out/ten.mp4"
# The same as a QuickTime file of MPEG-4 Part 2, a key frame every half second.
ff -filter_complex "$(colours 0.8 0.4 8.8)" -c:v mpeg4 -g 5 "$out/ten.mov"
# 2 minutes: a tenth would be blue (12 s), but the poster is at most 10 s in:
# green.
ff -filter_complex "$(colours 9.5 1 109.5)" "${h264[@]}" -g 1000 "$out/long.mp4"
# Shorter than a second: red throughout.
ff -f lavfi -i color=red:s=160x90:r=10:d=0.5 "${h264[@]}" "$out/short.mp4"
# Sound only.
ff -f lavfi -i sine=d=1 -c:a aac "$out/sound.mp4"
# Cut in half: the index, at the end, is missing.
size=$(stat -c %s "$out/ten.mp4")
head -c $((size / 2)) "$out/ten.mp4" >"$out/cut.mp4"
# The index first, every frame's data zeroed.
ff -i "$out/ten.mp4" -c copy -movflags +faststart "$out/zeroed.mp4"
python3 - "$out/zeroed.mp4" <<'PY'
import sys
data = bytearray(open(sys.argv[1], "rb").read())
at = data.find(b"mdat") + 4
data[at:] = bytes(len(data) - at)
open(sys.argv[1], "wb").write(data)
PY
echo "test videos made in $out"
