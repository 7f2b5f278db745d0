#!/bin/bash
# Times two URLs side by side: fetches A, then B, N times over, with curl on
# one core, and prints each one's median time and the median of the ratios
# A/B taken pair by pair. Pairing keeps the ratio meaningful when the host's
# own speed drifts during the run.
#
# Usage: bench/pairs.sh URL_A URL_B        Env: N=20  CLI_CPU=0
set -euo pipefail

[ $# -eq 2 ] || { echo "usage: $0 URL_A URL_B" >&2; exit 2; }
a=$1 b=$2 n=${N:-20}

fetch() {  # prints the seconds one fetch of $1 took; fails on anything but 200
    local code t
    read -r code t < <(taskset -c "${CLI_CPU:-0}" curl -s -o /dev/null --max-time 60 \
        -w '%{http_code} %{time_total}\n' "$1")
    [ "$code" = 200 ] || { echo "$1: HTTP $code" >&2; return 1; }
    echo "$t"
}

fetch "$a" >/dev/null && fetch "$b" >/dev/null  # warm-up, not counted
for _ in $(seq "$n"); do
    echo "$(fetch "$a") $(fetch "$b")"
done | python3 -c '
import statistics, sys
pairs = [tuple(map(float, line.split())) for line in sys.stdin]
a, b = zip(*pairs)
ratios = sorted(x / y for x, y in pairs)
print(f"A median {statistics.median(a) * 1000:.1f} ms, B median {statistics.median(b) * 1000:.1f} ms")
print(f"A/B median {statistics.median(ratios):.3f} [{ratios[0]:.3f} to {ratios[-1]:.3f}] over {len(pairs)} pairs")
'
