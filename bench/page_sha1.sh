#!/usr/bin/env bash
# The SHA-1 the page computes for each upload piece, timed in Chromium (headless) over
# 16 MiB pieces after four pieces of warm-up, beside Node's own (OpenSSL's) over the same
# amount. Prints both rates.
# Loopback only, in a network namespace of its own.
#   bench/page_sha1.sh [BINARY]      env: MIB=256 PORT=18093 ZENT_CHROMIUM=/usr/bin/chromium
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
bin=$(realpath "${1:-$here/../build/bin/zent-share}")
if [[ -z "${BENCH_NETNS:-}" ]]; then
    exec env BENCH_NETNS=1 unshare --net -- bash -c 'ip link set lo up && exec "$@"' _ "$0" "$bin"
fi
port=${PORT:-18093}
run=$(mktemp -d)
trap 'kill $(jobs -p) 2>/dev/null || true; wait 2>/dev/null || true; rm -rf "$run"' EXIT
APPDATA=$run taskset -c 1 "$bin" --no-tray --port "$port" </dev/null >/dev/null 2>&1 &
for _ in $(seq 100); do
    curl -sf -o /dev/null --max-time 1 "http://127.0.0.1:$port/sha1.js" && break
    sleep 0.1
done
cd "$here/../tests/browser"
taskset -c 0 node - "http://127.0.0.1:$port/" "${MIB:-256}" <<'JS'
const crypto = require('node:crypto');
const { chromium } = require('playwright-core');
const [url, mib] = process.argv.slice(2);
(async function () {
    const browser = await chromium.launch({
        executablePath: process.env.ZENT_CHROMIUM || '/usr/bin/chromium',
        args: ['--no-sandbox', '--disable-gpu']
    });
    const page = await browser.newPage();
    await page.goto(url);
    const page_mbs = await page.evaluate(async function (total) {
        const { sha1 } = await import('/sha1.js');
        const piece = new Uint8Array(16 << 20);
        for (let i = 0; i < piece.length; i++) {
            piece[i] = (i * 2654435761) >>> 24;
        }
        // The page hashes piece after piece: the first few are the engine's warm-up.
        for (let i = 0; i < 4; i++) {
            sha1(piece);
        }
        const start = performance.now();
        for (let done = 0; done < total; done += piece.length) {
            sha1(piece);
        }
        return total / 1e6 / ((performance.now() - start) / 1000);
    }, Number(mib) << 20);
    const piece = Buffer.alloc(16 << 20, 7);
    const start = process.hrtime.bigint();
    for (let done = 0; done < Number(mib) << 20; done += piece.length) {
        crypto.createHash('sha1').update(piece).digest();
    }
    const node_mbs = (Number(mib) << 20) / 1e6 / (Number(process.hrtime.bigint() - start) / 1e9);
    console.log(`SHA-1 over ${mib} MiB in 16 MiB pieces`);
    console.log(`  page (Chromium) ${page_mbs.toFixed(0).padStart(6)} MB/s`);
    console.log(`  Node (OpenSSL)  ${node_mbs.toFixed(0).padStart(6)} MB/s`);
    await browser.close();
})();
JS
