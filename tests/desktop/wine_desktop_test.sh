#!/usr/bin/env bash
# End-to-end checks of the desktop integration of the Windows executable
# under Wine and Xvfb: the executable's icon resources and subsystem; the
# context menu written to and removed from HKCU\Software\Classes by the two
# menu modes; the tray icon's menu opened by a WM_USER+1 notice and its Quit
# ending the process with status 0 and freeing the port; a share hand-off
# that still succeeds when PowerShell is missing; the Explorer verbs' own
# command lines, run as Explorer runs them, handing folders named in several
# scripts to a running instance.
#
# Usage: wine_desktop_test.sh path/to/zent-share.exe
# WINEPREFIX names the prefix to use (created when missing). With
# ZENT_SCREENSHOTS=1 the open tray menu is also saved to
# docs/screenshots/tray-menu-windows.png.
set -uo pipefail

if [[ $# -ne 1 ]]; then
    echo "usage: $0 path/to/zent-share.exe" >&2
    exit 2
fi
if [[ -z ${DISPLAY:-} ]]; then
    exec xvfb-run -a -s "-screen 0 1024x768x24" "$0" "$@"
fi

exe=$(realpath "$1")
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
work=$(mktemp -d)
export WINEPREFIX=${WINEPREFIX:-$work/wineprefix} WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
failures=0
server_pid=
moved_powershell=()

cleanup() {
    [[ -n $server_pid ]] && kill "$server_pid" 2>/dev/null
    for p in "${moved_powershell[@]}"; do mv "$p.renamed" "$p"; done
    rm -rf "$work"
}
trap cleanup EXIT

fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}
pass() { echo "ok: $*"; }

# A free port below the range of client sockets (as the other harnesses choose).
free_port() {
    python3 -c 'import sys; sys.path.insert(0, sys.argv[1]); import harness; print(harness.free_port())' \
        "$root/tests/e2e"
}

# Waits (at most 60 s) until the server answers; sets `port` to where it
# serves: the port its start-up line in log $1 names (a server without a tray
# prints it), else the one it was asked for.
wait_for_server() {
    local served
    for _ in $(seq 600); do
        served=$(sed -n 's/.*serving on port \([0-9]*\)\..*/\1/p' "$1" 2>/dev/null | head -n 1)
        [[ -n $served ]] && port=$served
        curl -fs -o /dev/null "http://127.0.0.1:$port/api/status" && return 0
        [[ -n $server_pid ]] && ! kill -0 "$server_pid" 2>/dev/null && return 1
        sleep 0.1
    done
    return 1
}

# Waits (at most $2 s) for process $1 to end; sets exit_status to its status
# (or "timeout"). Not run in a subshell, which could not wait for our child.
wait_exit() {
    exit_status=timeout
    for _ in $(seq $(($2 * 10))); do
        if ! kill -0 "$1" 2>/dev/null; then
            wait "$1"
            exit_status=$?
            return 0
        fi
        sleep 0.1
    done
}

[[ -d $WINEPREFIX/drive_c ]] || wineboot --init >/dev/null 2>&1
wineserver -p
wine cmd /c exit 0 </dev/null >/dev/null 2>&1
mkdir -p "$work/appdata"
export APPDATA
APPDATA=$(winepath -w "$work/appdata")

x86_64-w64-mingw32-g++-posix -std=c++20 -O1 -static -DUNICODE -D_UNICODE \
    -o "$work/tray_poke.exe" "$here/tray_poke.cpp" -lgdi32 || fail "building tray_poke.exe"
x86_64-w64-mingw32-g++-posix -std=c++20 -O1 -static -municode -DUNICODE -D_UNICODE \
    -o "$work/run_verb.exe" "$here/run_verb.cpp" || fail "building run_verb.exe"
x86_64-w64-mingw32-g++-posix -std=c++20 -O1 -static -DUNICODE -D_UNICODE \
    -o "$work/close_window.exe" "$here/close_window.cpp" || fail "building close_window.exe"
x86_64-w64-mingw32-g++-posix -std=c++20 -O1 -static -municode -DUNICODE -D_UNICODE \
    -o "$work/icon_probe.exe" "$here/icon_probe.cpp" -lgdi32 || fail "building icon_probe.exe"

# --- The executable's resources.
python3 "$here/pe_resources.py" "$exe" "$root/assets/icon.ico" || fail "executable resources"

# --- The icon as Windows draws it, against the SVG it was made from, on a
# display of full colour depth (xvfb-run's default has 8 bits).
for size in 16 32 48 64 128 256; do
    # A display that is not up in time leaves no picture: the probe gets
    # three tries.
    for _ in 1 2 3; do
        xvfb-run -a -s "-screen 0 640x480x24" wine "$work/icon_probe.exe" "$(winepath -w "$root/assets/icon.ico")" "$size" \
            "$(winepath -w "$work/icon-$size.ppm")" </dev/null >/dev/null 2>&1
        [[ -s $work/icon-$size.ppm ]] && break
    done
    python3 "$here/icon_compare.py" "$root/assets/icon.svg" "$size" "$work/icon-$size.ppm" ||
        fail "the ${size}px icon as drawn"
done
pass "the icon draws with the SVG's colours at every size"

# --- Context menu in the registry.
reg_export() {
    rm -f "$work/classes.reg"
    wine reg export 'HKCU\Software\Classes' "$(winepath -w "$work/classes.reg")" /y \
        >/dev/null 2>&1
    iconv -f UTF-16LE -t UTF-8 "$work/classes.reg" 2>/dev/null | tr -d '\r\357\273\277'
}

wine "$exe" --install-context-menu </dev/null >/dev/null 2>&1
rc=$?
[[ $rc -eq 0 ]] && pass "install-context-menu exits 0" || fail "install-context-menu exited $rc"
reg_export >"$work/installed.txt"
winexe=$(winepath -w "$exe")
python3 - "$work/installed.txt" "$winexe" <<'PY' || fail "registry layout after install"
import sys
text = open(sys.argv[1]).read()
exe = sys.argv[2]
def reg(s):
    return '"' + s.replace("\\", "\\\\").replace('"', '\\"') + '"'
sections, current = {}, None
for line in text.splitlines():
    if line.startswith("["):
        current = line.strip("[]")
        sections[current] = []
    elif current and line and not line.startswith("#time"):
        sections[current].append(line)
errors = []
for root, ph in (("Software\\Classes\\*", "%1"), ("Software\\Classes\\Directory", "%1"),
                 ("Software\\Classes\\Directory\\Background", "%V\\."),
                 ("Software\\Classes\\Drive", "%1\\.")):
    verb = "HKEY_CURRENT_USER\\" + root + "\\shell\\ZENTShare"
    expected = {
        verb: ['"Icon"=' + reg(exe), '"MUIVerb"="ZENT Share File"', '"SubCommands"=""'],
        verb + "\\shell": [],
        verb + "\\shell\\Share": ["@=\"Share File / Folder\"", '"Icon"=' + reg(exe)],
        verb + "\\shell\\Share\\command": ["@=" + reg(f'"{exe}" --share "{ph}"')],
        verb + "\\shell\\Unshare": ["@=\"Unshare File / Folder\""],
        verb + "\\shell\\Unshare\\command": ["@=" + reg(f'"{exe}" --unshare "{ph}"')],
    }
    for key, values in expected.items():
        got = sections.get(key)
        if got is None:
            errors.append("missing " + key)
        elif sorted(got) != sorted(values):
            errors.append(f"{key}: {got} != {values}")
if errors:
    print("\n".join(errors))
    sys.exit(1)
PY
[[ $failures -eq 0 ]] && pass "four roots written with their values"

wine "$exe" --uninstall-context-menu </dev/null >/dev/null 2>&1
rc=$?
[[ $rc -eq 0 ]] && pass "uninstall-context-menu exits 0" || fail "uninstall-context-menu exited $rc"
reg_export >"$work/removed.txt"
if grep -qi 'ZENTShare' "$work/removed.txt"; then
    fail "keys left after uninstall"
else
    pass "uninstall removed the keys"
fi
grep -qF '[HKEY_CURRENT_USER\Software\Classes\*\shell]' "$work/removed.txt" ||
    fail "the empty R\\shell key should stay"

# --- Tray: the menu opens on a notice and Quit ends the process.
port=$(free_port)
wine "$exe" --port="$port" </dev/null >"$work/server.log" 2>&1 &
server_pid=$!
if wait_for_server "$work/server.log"; then
    # The menu is read (and drawn) first; choosing its disabled first line
    # (command 1000) does nothing.
    shot=()
    [[ -n ${ZENT_SCREENSHOTS:-} ]] && shot=("$(winepath -w "$work/menu.ppm")")
    wine "$work/tray_poke.exe" 1000 "${shot[@]}" </dev/null >"$work/menu.txt" 2>&1
    rc=$?
    if [[ -n ${ZENT_SCREENSHOTS:-} ]]; then
        python3 - "$work/menu.ppm" "$root/docs/screenshots/tray-menu-windows.png" <<'PY' ||
import struct, sys, zlib
raw = open(sys.argv[1], "rb").read().split(b"\n", 3)
width, height = map(int, raw[1].split())
pixels = raw[3]
rows = b"".join(b"\0" + pixels[y * width * 3:(y + 1) * width * 3] for y in range(height))
def chunk(kind, body):
    return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))
open(sys.argv[2], "wb").write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(
    ">IIBBBBB", width, height, 8, 2, 0, 0, 0)) + chunk(b"IDAT", zlib.compress(rows, 9)) +
    chunk(b"IEND", b""))
PY
            fail "saving the menu's screenshot"
    fi
    tr -d '\r' <"$work/menu.txt" >"$work/menu.lf"
    if [[ $rc -eq 0 ]] && grep -q '^menu open$' "$work/menu.lf"; then
        pass "a WM_USER+1 notice with WM_RBUTTONUP opens the tray menu"
    else
        fail "the tray menu did not open: $(cat "$work/menu.lf")"
    fi
    # Where this process can read the other's menu (Windows), check it too.
    if grep -q 'Quit' "$work/menu.lf"; then
        expected="[disabled] ZENT Share (http://
-
Show Console Window
Open Web File Manager
Copy Server Link
Show QR Code
-
[x] Install Context Menu
Uninstall Context Menu
Start with Windows
-
Quit
menu open"
        actual=$(sed '1s|(http://.*|(http://|' "$work/menu.lf")
        [[ $actual == "$expected" ]] && pass "tray menu items" ||
            fail "tray menu items: $(cat "$work/menu.lf")"
    fi
    # "Show QR Code", the sixth entry (command 1005), opens the code in a
    # window of its own.
    wine "$work/tray_poke.exe" 1005 --window ZentQRCodeWindow </dev/null >"$work/qr.txt" 2>&1
    tr -d '\r' <"$work/qr.txt" | grep -q '^window ZentQRCodeWindow: ZENT Share File$' &&
        pass "the QR code item opens the code's window" ||
        fail "no QR code window: $(cat "$work/qr.txt")"
    # Quit is the twelfth entry: command 1011.
    wine "$work/tray_poke.exe" 1011 </dev/null >/dev/null 2>&1
    wait_exit "$server_pid" 30
    server_pid=
    [[ $exit_status == 0 ]] && pass "Quit ends the process with status 0" ||
        fail "after Quit: status $exit_status"
    if curl -s -o /dev/null --max-time 2 "http://127.0.0.1:$port/api/status"; then
        fail "port $port still answers after Quit"
    else
        pass "port released"
    fi
else
    fail "server did not start: $(cat "$work/server.log")"
fi

# --- The console: closing it ends only the console, and the tray makes another.
port=$(free_port)
wine "$exe" --port="$port" --no-hide </dev/null >"$work/console.log" 2>&1 &
server_pid=$!
if wait_for_server "$work/console.log"; then
    wine "$work/close_window.exe" WineConsoleClass </dev/null >"$work/close.txt" 2>&1
    tr -d '\r' <"$work/close.txt" | grep -q '^closed$' || fail "console: $(cat "$work/close.txt")"
    if kill -0 "$server_pid" 2>/dev/null &&
        curl -fs -o /dev/null --max-time 5 "http://127.0.0.1:$port/api/status"; then
        pass "closing the console leaves the server serving"
    else
        fail "closing the console ended the server"
    fi
    # "Show Console Window", the third entry (command 1002), makes a new one.
    wine "$work/tray_poke.exe" 1002 --window WineConsoleClass "ZENT Share Console" \
        </dev/null >"$work/again.txt" 2>&1
    tr -d '\r' <"$work/again.txt" | grep -q '^window WineConsoleClass: ZENT Share Console$' &&
        pass "the tray shows a new console" || fail "no new console: $(cat "$work/again.txt")"
    wine "$work/tray_poke.exe" 1011 </dev/null >/dev/null 2>&1
    wait_exit "$server_pid" 30
    server_pid=
    [[ $exit_status == 0 ]] && pass "Quit ends a server whose console is open" ||
        fail "after Quit: status $exit_status"
else
    fail "server with a console did not start: $(cat "$work/console.log")"
fi
kill "$server_pid" 2>/dev/null
wait "$server_pid" 2>/dev/null
server_pid=

# --- A hand-off without PowerShell.
while IFS= read -r p; do
    mv "$p" "$p.renamed" && moved_powershell+=("$p")
done < <(find "$WINEPREFIX/drive_c/windows" -iname powershell.exe 2>/dev/null)
port=$(free_port)
wine "$exe" --port="$port" --no-tray </dev/null >"$work/server2.log" 2>&1 &
server_pid=$!
if wait_for_server "$work/server2.log"; then
    mkdir -p "$work/share me"
    wine "$exe" --share "$(winepath -w "$work/share me")" </dev/null >/dev/null 2>&1
    rc=$?
    [[ $rc -eq 0 ]] && pass "hand-off without PowerShell exits 0" ||
        fail "hand-off without PowerShell exited $rc"
    curl -fs "http://127.0.0.1:$port/api/shares" | grep -q '"name":"share me"' &&
        pass "the running instance holds the share" || fail "share not found on the instance"
else
    fail "server without PowerShell did not start: $(cat "$work/server2.log")"
fi
kill "$server_pid" 2>/dev/null
wait "$server_pid" 2>/dev/null
server_pid=

# --- Explorer's verbs on names outside any ANSI code page, handed off.
wine "$exe" --install-context-menu </dev/null >/dev/null 2>&1
port=$(free_port)
wine "$exe" --port="$port" --no-tray </dev/null >"$work/server3.log" 2>&1 &
server_pid=$!
# Wine gives its programs the prefix's own profile folders, whatever APPDATA
# says, so the record lives there.
record="$WINEPREFIX/drive_c/users/$(id -un)/AppData/Roaming/zent-share/runtime.json"
failures_before=$failures
if wait_for_server "$work/server3.log"; then
    # The record follows the first reply closely; an earlier instance's may
    # still be there until then.
    for _ in $(seq 600); do grep -q "\"port\":$port," "$record" 2>/dev/null && break; sleep 0.1; done
    cp "$record" "$work/record.before" || fail "no runtime record at $record"
    listeners=$(ss -Hltn | wc -l)
    verbs='Software\Classes\Directory\shell\ZENTShare\shell'
    for name in "Été" "Жук" "Bob’s folder" "Photos 📷"; do
        mkdir -p "$work/names/$name"
        winname=$(winepath -w "$work/names/$name")
        hex=$(printf '%s' "$winname" | od -An -tx1 -v | tr -d ' \n')
        for verb in Share Unshare; do
            wine "$work/run_verb.exe" "$verbs\\$verb\\command" "$hex" </dev/null \
                >"$work/verb.log" 2>&1
            rc=$?
            [[ $rc -eq 0 ]] || fail "$verb verb on $name exited $rc: $(cat "$work/verb.log")"
            cmp -s "$record" "$work/record.before" || fail "$verb of $name rewrote the record"
            [[ $(ss -Hltn | wc -l) -eq $listeners ]] || fail "$verb of $name left a listener"
            curl -fs "http://127.0.0.1:$port/api/shares" >"$work/shares.json"
            python3 - "$work/shares.json" "$winname" "$name" "$verb" "$port" <<'PY' ||
import json, sys, urllib.parse, urllib.request
shares = json.load(open(sys.argv[1]))
path, name, verb, port = sys.argv[2:]
mine = [s for s in shares if s["path"] == path]
if verb == "Unshare":
    sys.exit(f"still shared: {shares}" if mine else 0)
if len(mine) != 1 or mine[0]["name"] != name:
    sys.exit(f"expected exactly {path!r} named {name!r}: {shares}")
query = urllib.parse.urlencode({"share_id": mine[0]["id"], "subpath": ""})
with urllib.request.urlopen(f"http://127.0.0.1:{port}/api/browse?{query}", timeout=10) as r:
    if r.status != 200:
        sys.exit(f"browse answered {r.status}")
PY
                fail "$verb of $name through Explorer's command line"
        done
    done
    ((failures == failures_before)) &&
        pass "Explorer's verbs hand off folders named in four scripts (record and listeners unchanged)"
else
    fail "server for the verb test did not start: $(cat "$work/server3.log")"
fi
kill "$server_pid" 2>/dev/null
wait "$server_pid" 2>/dev/null
server_pid=
wine "$exe" --uninstall-context-menu </dev/null >/dev/null 2>&1

if ((failures)); then
    echo "wine_desktop_test: $failures failure(s)"
    exit 1
fi
echo "wine_desktop_test: all passed"
