#!/usr/bin/env bash
# The fresh-request latency from another address while each attack of the
# hostile tests runs: multi-part ranges of a 1 GiB file, many-scan JPEGs and
# decompression bombs asked for and abandoned, requests that hold workers
# (bodies never sent, stalled uploads, archives never read), unread downloads
# under a low descriptor limit and a flood of connections short of a header.
# Each line gives the probes' median, p90, p99 and worst time, and the
# server's peak memory before and after. Loopback only, in a network
# namespace of its own (tests/isolated).
#
#   bench/attacks.sh [BINARY]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
binary=$(realpath "${1:-$root/build/bin/zent-share}")
grep -m1 'model name' /proc/cpuinfo
cd "$root/tests/hostile"
ZENT_BINARY=$binary timeout 1200 "$root/tests/isolated" python3 -m unittest \
    test_ranges test_pictures test_workers test_neighbours.Descriptors \
    test_neighbours.HeaderFlood 2>&1 | grep -oE 'figure:.*|^(OK|FAILED).*'
