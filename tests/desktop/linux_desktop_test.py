#!/usr/bin/env python3
"""End-to-end checks of the desktop integration on Linux, against the real
executable: the file-manager actions written and removed by the two menu
modes and reinstalled by a server start, each run through the command line
its file manager makes of it for names that need quoting; the notifications
through a fake notify-send found first on the PATH; a server without a
display that says so in one line, prints its addresses and a QR code that
decodes to its URL, and serves on.

Usage: linux_desktop_test.py path/to/zent-share
"""
import json
import os
import pty
import re
import select
import shutil
import socket
import stat
import subprocess
import sys
import tempfile
import time
import unittest
import urllib.parse
import urllib.request
import zlib
import struct

BINARY = None

ACTION_FILES = [
    "nautilus/scripts/ZENT Share File/Share File or Folder",
    "nautilus/scripts/ZENT Share File/Unshare File or Folder",
    "kio/servicemenus/zent-share.desktop",
    "nemo/actions/zent-share-share.nemo_action",
    "nemo/actions/zent-share-unshare.nemo_action",
    "nemo/actions/zent-share-share-folder.nemo_action",
    "nemo/actions/zent-share-unshare-folder.nemo_action",
]

# Names that break naive quoting: blanks, both quotes, shell expansions,
# percent signs, backslashes, non-ASCII letters and an emoji.
AWKWARD_NAMES = [
    "two  blanks and 'single' quotes",
    'say "hi" $HOME `id` $(id)',
    "100% done; a\\b & c",
    "Été Жук Bob’s 📁",
]

FAKE_NOTIFY_SEND = """#!/bin/sh
# Records its arguments, one per line, one call per file; when asked for an
# action, chooses the one named in $ZENT_TEST_NOTIFY_CHOOSE.
log="$ZENT_TEST_NOTIFY_LOG.$$"
for a in "$@"; do printf '%s\\n' "$a"; done > "$log.tmp" && mv "$log.tmp" "$log"
case "$*" in *--action=*) [ -n "$ZENT_TEST_NOTIFY_CHOOSE" ] && echo "$ZENT_TEST_NOTIFY_CHOOSE" ;; esac
exit 0
"""

FAKE_XDG_OPEN = """#!/bin/sh
# Written whole under another name first: the test reads it once it exists.
printf '%s\\n' "$@" > "$ZENT_TEST_NOTIFY_LOG.opened.tmp"
mv "$ZENT_TEST_NOTIFY_LOG.opened.tmp" "$ZENT_TEST_NOTIFY_LOG.opened"
"""


sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))),
                                "e2e"))
from harness import free_port, remove_tree  # noqa: E402

SERVING = re.compile(r"serving on port (\d+)\.")
HERE = os.path.dirname(os.path.abspath(__file__))
HAS_GI = subprocess.run(["/usr/bin/python3", "-c", "import gi"],
                        capture_output=True).returncode == 0


def read_line(stream, seconds):
    """The next line of a process's output, waited for at most `seconds`."""
    deadline = time.monotonic() + seconds
    line = b""
    while not line.endswith(b"\n") and time.monotonic() < deadline:
        ready, _, _ = select.select([stream], [], [], 0.2)
        if ready:
            chunk = os.read(stream.fileno(), 1)
            if not chunk:
                break
            line += chunk
    return line.decode().strip()


class DesktopTest(unittest.TestCase):
    def setUp(self):
        root = tempfile.mkdtemp()
        self.addCleanup(remove_tree, root)
        self.root = root
        self.data = os.path.join(root, "data")
        self.bin = os.path.join(root, "bin")
        self.notify_log = os.path.join(root, "notify")
        os.makedirs(self.bin)
        fake = os.path.join(self.bin, "notify-send")
        with open(fake, "w") as f:
            f.write(FAKE_NOTIFY_SEND)
        os.chmod(fake, 0o755)
        opener = os.path.join(self.bin, "xdg-open")
        with open(opener, "w") as f:
            f.write(FAKE_XDG_OPEN)
        os.chmod(opener, 0o755)
        self.env = {
            k: v for k, v in os.environ.items()
            if k not in ("DISPLAY", "WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS")
        }
        self.env.update({
            "HOME": os.path.join(root, "home"),
            "XDG_DATA_HOME": self.data,
            "XDG_CONFIG_HOME": os.path.join(root, "config"),
            "XDG_CACHE_HOME": os.path.join(root, "cache"),
            "APPDATA": os.path.join(root, "appdata"),
            "PATH": self.bin + os.pathsep + os.environ.get("PATH", "/usr/bin:/bin"),
            "ZENT_TEST_NOTIFY_LOG": self.notify_log,
            # No name responder unless a test provides one.
            "DBUS_SYSTEM_BUS_ADDRESS": "unix:path=" + os.path.join(root, "no-system-bus"),
        })
        os.makedirs(self.env["HOME"])

    def run_binary(self, *args, timeout=20):
        return subprocess.run([BINARY, *args], env=self.env, capture_output=True, text=True,
                              timeout=timeout)

    def start_server(self, *args):
        """Starts a server, stopped at the test's end whatever happens; its
        console output goes to a file (`p.output()` reads it) and its port
        is the one its start-up line names. Returns (process, port, status)."""
        out = tempfile.TemporaryFile()
        self.addCleanup(out.close)
        p = subprocess.Popen([BINARY, f"--port={free_port()}", *args], env=self.env,
                             stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.STDOUT)
        self.addCleanup(p.wait, timeout=10)
        self.addCleanup(p.kill)

        def output():
            out.seek(0)
            return out.read().decode()
        p.output = output
        deadline = time.monotonic() + 20
        while time.monotonic() < deadline:
            self.assertIsNone(p.poll(), "server ended early: " + output())
            found = SERVING.search(output())
            if found:
                port = int(found.group(1))
                try:
                    with urllib.request.urlopen(f"http://127.0.0.1:{port}/api/status",
                                                timeout=2) as r:
                        return p, port, json.load(r)
                except OSError:
                    pass
            time.sleep(0.05)
        self.fail("server did not say where it serves: " + output())

    def notifications(self, count, timeout=10):
        """The argument lists of the first `count` notify-send calls."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            logs = sorted(
                (os.path.join(self.root, n) for n in os.listdir(self.root)
                 if n.startswith("notify.") and n[7:].isdigit()),
                key=os.path.getmtime)
            if len(logs) >= count:
                calls = []
                for path in logs:
                    with open(path) as f:
                        calls.append(f.read().split("\n")[:-1])
                return calls
            time.sleep(0.1)
        self.fail(f"expected {count} notifications")

    def test_menu_modes_write_and_remove_the_actions(self):
        r = self.run_binary("--install-context-menu")
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        self.assertEqual(r.stdout, "Successfully installed the file manager menu!\n")
        exe = os.path.realpath(BINARY)
        for name in ACTION_FILES:
            with self.subTest(name):
                path = os.path.join(self.data, name)
                self.assertTrue(os.stat(path).st_mode & stat.S_IXUSR)
                with open(path) as f:
                    self.assertIn(exe, f.read())
        with open(os.path.join(self.data, ACTION_FILES[2])) as f:
            desktop = f.read()
        self.assertIn(f'Exec="{exe}" --share %f\n', desktop)
        self.assertIn("X-KDE-Submenu=ZENT Share File\n", desktop)

        r = self.run_binary("--uninstall-context-menu")
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        self.assertEqual(r.stdout, "Successfully uninstalled the file manager menu!\n")
        for name in ACTION_FILES:
            self.assertFalse(os.path.exists(os.path.join(self.data, name)), name)

    def test_nautilus_script_runs_the_program_with_the_selection(self):
        self.assertEqual(self.run_binary("--install-context-menu").returncode, 0)
        # The script, run the way Nautilus runs it, with a stand-in program
        # that records its arguments.
        script = os.path.join(self.data, ACTION_FILES[0])
        with open(script) as f:
            text = f.read().replace(os.path.realpath(BINARY), os.path.join(self.bin, "record"))
        with open(script, "w") as f:
            f.write(text)
        record = os.path.join(self.bin, "record")
        out = os.path.join(self.root, "recorded")
        with open(record, "w") as f:
            f.write(f'#!/bin/sh\nprintf "%s\\n" "$@" > "{out}.tmp" && mv "{out}.tmp" "{out}"\n')
        os.chmod(record, 0o755)
        folder = os.path.join(self.root, "it's a folder")
        os.makedirs(folder)
        subprocess.run([script, "pic $1.jpg"], cwd=folder, check=True, timeout=10)
        deadline = time.monotonic() + 5
        while not os.path.exists(out) and time.monotonic() < deadline:
            time.sleep(0.05)
        with open(out) as f:
            self.assertEqual(f.read(), f"--share\n{folder}/pic $1.jpg\n")

    def test_server_without_display_says_so_once_notifies_and_serves(self):
        p, port, status = self.start_server()
        # The start reinstalled the missing actions.
        for name in ACTION_FILES:
            self.assertTrue(os.path.exists(os.path.join(self.data, name)), name)
        calls = self.notifications(1)
        self.assertEqual(calls[0][-2:], ["ZENT Share File Started",
                                         "Access files at " + status_url(status)])
        self.assertIn("--", calls[0])
        # One line about the missing tray, and the server keeps serving.
        with urllib.request.urlopen(f"http://127.0.0.1:{port}/api/status", timeout=5) as r:
            self.assertEqual(r.status, 200)
        # The line comes before the start-up lines that start_server waited for.
        out = p.output()
        lines = [l for l in out.splitlines() if "tray" in l.lower()]
        self.assertEqual(lines, ["No system tray (no display): serving without a tray icon"], out)

    def test_hand_off_notifies_with_title_and_message_apart(self):
        p, port, _ = self.start_server("--no-tray")
        self.notifications(1)
        folder = os.path.join(self.root, "Photos; $(touch pwned) 'x'")
        os.makedirs(folder)
        r = self.run_binary(f"--share={folder}")
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        calls = self.notifications(2)
        self.assertEqual(calls[1][-2:], ["ZENT Share File", "Shared: " + os.path.basename(folder)])
        self.assertFalse(os.path.exists(os.path.join(self.root, "pwned")))

    def test_missing_notify_send_is_quiet(self):
        os.remove(os.path.join(self.bin, "notify-send"))
        self.env["PATH"] = self.bin
        p, port, _ = self.start_server("--no-tray")
        with urllib.request.urlopen(f"http://127.0.0.1:{port}/api/status", timeout=5) as r:
            self.assertEqual(r.status, 200)


    def test_no_tray_notification_stays_and_its_button_opens_the_url(self):
        self.env["ZENT_TEST_NOTIFY_CHOOSE"] = "open"
        _, _, status = self.start_server("--no-tray")
        call = self.notifications(1)[0]
        self.assertIn("--action=open=Open in browser", call)
        self.assertIn("--expire-time=0", call)
        self.assertEqual(call[-2:], ["ZENT Share File Started",
                                     "Access files at " + status_url(status)])
        opened = self.notify_log + ".opened"
        deadline = time.monotonic() + 10
        while not os.path.exists(opened) and time.monotonic() < deadline:
            time.sleep(0.05)
        with open(opened) as f:
            self.assertEqual(f.read(), status_url(status) + "\n")

    def test_terminal_shows_port_fallback_addresses_and_a_qr_code(self):
        blocker = socket.socket(socket.AF_INET6)
        blocker.bind(("::", 0))
        blocker.listen()
        self.addCleanup(blocker.close)
        busy = blocker.getsockname()[1]
        master, slave = pty.openpty()
        p = subprocess.Popen([BINARY, f"--port={busy}", "--no-tray"], env=self.env,
                             stdin=subprocess.DEVNULL, stdout=slave, stderr=slave)
        os.close(slave)
        self.addCleanup(os.close, master)
        self.addCleanup(p.wait)
        self.addCleanup(p.kill)
        text, qr_lines = "", None
        deadline = time.monotonic() + 20
        while time.monotonic() < deadline:
            ready, _, _ = select.select([master], [], [], 0.2)
            if ready:
                try:
                    text += os.read(master, 65536).decode()
                except OSError:
                    break
            lines = ANSI.sub("", text).replace("\r\n", "\n").split("\n")
            scan = next((i for i, l in enumerate(lines) if l.startswith("Or scan")), None)
            if scan is not None and scan + 1 < len(lines) and lines[scan + 1]:
                width = len(lines[scan + 1])
                qr_lines = lines[scan + 1:scan + 1 + (width + 1) // 2]
                if len(qr_lines) == (width + 1) // 2 and len(qr_lines[-1]) == width:
                    break
        self.assertIsNotNone(qr_lines, text)
        # A terminal gets the code black on white, whatever its own colours.
        self.assertIn("\x1b[30;107m", text)
        lines = ANSI.sub("", text).replace("\r\n", "\n").split("\n")
        port = int(re.match(r"ZENT Share File is serving on port (\d+)\.$", lines[0]).group(1))
        self.assertNotEqual(port, busy)
        self.assertRegex(lines[1], rf"^Port {busy} could not be used \(.+\), so it serves on "
                                   rf"port {port} instead\.$")
        with urllib.request.urlopen(f"http://127.0.0.1:{port}/api/status", timeout=5) as r:
            status = json.load(r)
        url = status_url(status)
        if status["local_ips"]:
            self.assertEqual(lines[2], "Open this address on a phone or another computer of "
                                       "the network:")
            self.assertEqual(lines[3:3 + len(status["local_ips"])],
                             [f"  http://{ip}:{port}" for ip in status["local_ips"]])
        else:
            self.assertEqual(lines[2], "No network address found: only this PC can open " + url)
        self.assertIn(f"Or scan this code with a phone to open {url}:", lines)
        self.assertEqual(decode_half_blocks(qr_lines, self.root), url)

    @unittest.skipUnless(
        shutil.which("xvfb-run") and shutil.which("dbus-run-session") and subprocess.run(
            ["/usr/bin/python3", "-c", "import gi"], capture_output=True).returncode == 0,
        "needs xvfb-run, dbus-run-session and Debian's python3-gi")
    def test_tray_menu_read_by_a_tray_host_marks_switches_shows_the_code_and_quits(self):
        # A tray host on a private session bus reads the menu the way a
        # desktop's tray does and chooses Quit.
        # ZENT_SCREENSHOTS=1 also saves the menu as a GTK host draws it.
        here = os.path.dirname(os.path.abspath(__file__))
        shot = []
        if os.environ.get("ZENT_SCREENSHOTS"):
            shot = ["--shot", os.path.join(here, "..", "..", "docs", "screenshots",
                                           "tray-menu-linux.png")]
        clicks = ["--click", "Start at Login", "--click", "Show QR Code"]
        r = subprocess.run(
            ["xvfb-run", "-a", "-s", "-screen 0 800x600x24", "dbus-run-session", "--",
             "/usr/bin/python3", os.path.join(here, "sni_host.py"), *shot, *clicks, BINARY,
             f"--port={free_port()}"],
            env=self.env, capture_output=True, text=True, timeout=120)
        self.assertTrue(r.stdout.strip(), r.stderr)
        result = json.loads(r.stdout.strip().splitlines()[-1])
        self.assertEqual(result["status"], 0, json.dumps(result, indent=1))
        menu = result["menu"]
        self.assertRegex(menu[0], r"^\[disabled\] ZENT Share \(http://[^)]+\)$")
        # The first start put the file manager's menu in place: its item is
        # the one marked.
        self.assertEqual(menu[1:], ["-", "Open Web File Manager", "Copy Server Link",
                                    "Show QR Code", "-", "[x] Install File Manager Menu",
                                    "[ ] Uninstall File Manager Menu", "[ ] Start at Login", "-",
                                    "Quit"])
        # Switched on, the start at login is marked and an autostart entry
        # runs this program.
        self.assertIn("[x] Start at Login", result["after"]["Start at Login"]["menu"])
        with open(os.path.join(self.env["XDG_CONFIG_HOME"], "autostart",
                               "zent-share.desktop")) as f:
            self.assertIn('\nExec="%s"\n' % os.path.realpath(BINARY), f.read())
        # The code opens in a window of its own.
        self.assertIn("ZENT Share File", result["after"]["Show QR Code"]["windows"])

    def test_file_manager_command_lines_carry_awkward_names_exactly(self):
        self.assertEqual(self.run_binary("--install-context-menu").returncode, 0)
        p, port, _ = self.start_server("--no-tray")
        parent = os.path.join(self.root, "place with 'quotes' and $x")
        exe = os.path.realpath(BINARY)

        def entry(name, group):
            with open(os.path.join(self.data, name)) as f:
                return exec_argv(desktop_value(f.read(), group, "Exec"))

        dolphin = os.path.join(self.data, ACTION_FILES[2])
        runs = {
            # Dolphin: %f is the item, or the folder shown on a background click.
            "dolphin": lambda verb, path: [
                expand(entry(ACTION_FILES[2], "Desktop Action zent" + verb.capitalize()),
                       files=[path])],
            "nemo": lambda verb, path: [expand(entry(
                ACTION_FILES[3 if verb == "share" else 4], "Nemo Action"), files=[path])],
            "nemo background": lambda verb, path: [expand(entry(
                ACTION_FILES[5 if verb == "share" else 6], "Nemo Action"), folder=path)],
        }
        self.assertTrue(os.path.exists(dolphin))
        for name in AWKWARD_NAMES:
            path = os.path.join(parent, name)
            os.makedirs(path)
            for manager, argv_for in runs.items():
                for verb in ("share", "unshare"):
                    with self.subTest(name=name, manager=manager, verb=verb):
                        (argv,) = argv_for(verb, path)
                        self.assertEqual(argv, [exe, "--" + verb, path])
                        r = subprocess.run(argv, env=self.env, capture_output=True, timeout=20)
                        self.assertEqual(r.returncode, 0, r)
                        self.assertEqual(self.shared_paths(port),
                                         [path] if verb == "share" else [])
            # Nautilus runs its script with the selected names, relative to
            # the folder shown, or with none on the folder's background. The
            # script starts the program in the background: each run changes
            # what is shared, and waiting for that change waits for the run.
            for cwd, args in ((parent, [name]), (path, [])):
                for verb, script in (("share", ACTION_FILES[0]), ("unshare", ACTION_FILES[1])):
                    with self.subTest(name=name, manager="nautilus", verb=verb, args=args):
                        subprocess.run([os.path.join(self.data, script), *args], cwd=cwd,
                                       env=self.env, check=True, timeout=20)
                        want = [path] if verb == "share" else []
                        deadline = time.monotonic() + 10
                        while self.shared_paths(port) != want and time.monotonic() < deadline:
                            time.sleep(0.05)
                        self.assertEqual(self.shared_paths(port), want)

    def private_bus(self):
        """A message bus of the test's own, given to the program as its
        system bus; returns its address."""
        p = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--print-address",
                              "--address=unix:path=" + os.path.join(self.root, "bus")],
                             stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                             stderr=subprocess.DEVNULL)
        self.addCleanup(p.stdout.close)
        self.addCleanup(p.wait, timeout=10)
        self.addCleanup(p.kill)
        address = read_line(p.stdout, 20)
        self.assertTrue(address.startswith("unix:"), address)
        self.env["DBUS_SYSTEM_BUS_ADDRESS"] = address
        return address

    def fake_avahi(self, address, *args):
        """The recording stand-in for the Avahi daemon on the bus at
        `address`; returns a function that reads the calls it took."""
        log = os.path.join(self.root, "avahi-calls")
        p = subprocess.Popen(["/usr/bin/python3", os.path.join(HERE, "avahi_fake.py"), address,
                              log, *args], stdin=subprocess.DEVNULL, stdout=subprocess.PIPE)
        self.addCleanup(p.stdout.close)
        self.addCleanup(p.wait, timeout=10)
        self.addCleanup(p.kill)
        self.assertEqual(read_line(p.stdout, 30), "ready")

        def calls():
            with open(log) as f:
                return [json.loads(line) for line in f]
        return calls

    @unittest.skipUnless(HAS_GI and shutil.which("dbus-daemon"),
                         "needs dbus-daemon and Debian's python3-gi")
    def test_announces_its_name_and_shows_the_local_url(self):
        calls = self.fake_avahi(self.private_bus())
        p, port, status = self.start_server("--no-tray")
        url = f"http://zent-test-pc.local:{port}"
        self.assertEqual(status["local_url"], url)
        self.assertIn("\nOr by name: " + url + "\n", p.output())
        self.assertEqual(calls(), [
            {"method": "GetHostNameFqdn", "args": []},
            {"method": "EntryGroupNew", "args": []},
            {"method": "AddService", "args": [-1, -1, 0, "ZENT Share File on zent-test-pc",
                                              "_http._tcp", "", "", port, ["path=/"]]},
            {"method": "Commit", "args": []},
        ])

    @unittest.skipUnless(HAS_GI and shutil.which("dbus-daemon"),
                         "needs dbus-daemon and Debian's python3-gi")
    def test_a_name_taken_on_the_network_gives_way_to_the_alternative(self):
        calls = self.fake_avahi(self.private_bus(), "--collide")
        p, port, status = self.start_server("--no-tray")
        deadline = time.monotonic() + 20
        while len(calls()) < 8 and time.monotonic() < deadline:
            time.sleep(0.05)
        self.assertEqual([c["method"] for c in calls()],
                         ["GetHostNameFqdn", "EntryGroupNew", "AddService", "Commit",
                          "GetAlternativeServiceName", "Reset", "AddService", "Commit"])
        self.assertEqual(calls()[6]["args"][3], "ZENT Share File on zent-test-pc #2")
        self.assertEqual(calls()[6]["args"][7], port)
        # The host's name, and so the address, stays.
        self.assertEqual(status["local_url"], f"http://zent-test-pc.local:{port}")

    @unittest.skipUnless(shutil.which("dbus-daemon"), "needs dbus-daemon")
    def test_without_a_name_responder_it_serves_without_a_local_url(self):
        for case in ("no system bus", "no daemon on the bus"):
            with self.subTest(case):
                if case == "no daemon on the bus":
                    self.private_bus()
                p, port, status = self.start_server("--no-tray")
                self.assertIsNone(status["local_url"])
                self.assertNotIn("Or by name", p.output())
                p.kill()
                p.wait(timeout=10)

    def shared_paths(self, port):
        with urllib.request.urlopen(f"http://127.0.0.1:{port}/api/shares", timeout=5) as r:
            return [s["path"] for s in json.load(r)]


ANSI = re.compile(r"\x1b\[[0-9;]*m")


def desktop_value(text, group, key):
    """The value of `key` in [group] of a key file, with the key-file escapes undone."""
    current = None
    for line in text.splitlines():
        if line.startswith("["):
            current = line[1:-1]
        elif current == group and line.startswith(key + "="):
            raw, out, i = line[len(key) + 1:], "", 0
            while i < len(raw):
                if raw[i] == "\\" and i + 1 < len(raw):
                    out += {"s": " ", "n": "\n", "t": "\t", "r": "\r", "\\": "\\"}.get(
                        raw[i + 1], "\\" + raw[i + 1])
                    i += 2
                else:
                    out += raw[i]
                    i += 1
            return out
    raise AssertionError(f"no {key} in [{group}]")


def exec_argv(line):
    """An Exec value split into arguments by the desktop-entry quoting rules:
    blanks separate; inside double quotes a backslash escapes " ` $ and \\."""
    args, current, i = [], None, 0
    while i < len(line):
        c = line[i]
        if c == " ":
            if current is not None:
                args.append(current)
            current, i = None, i + 1
        elif c == '"':
            current, i = current or "", i + 1
            while line[i] != '"':
                if line[i] == "\\" and line[i + 1] in '"`$\\':
                    i += 1
                current, i = current + line[i], i + 1
            i += 1
        else:
            current, i = (current or "") + c, i + 1
    if current is not None:
        args.append(current)
    return args


def expand(args, files=(), folder=None):
    """Field codes replaced as a file manager does: each file one argument."""
    out = []
    for a in args:
        if a == "%f":
            out += list(files[:1])
        elif a == "%F":
            out += list(files)
        elif a in ("%u", "%U"):
            out += [urllib.parse.urlunsplit(("file", "", urllib.parse.quote(f), "", ""))
                    for f in (files if a == "%U" else files[:1])]
        elif a == "%P":
            out.append(folder)
        else:
            out.append(a.replace("%%", "%"))
    return out


def decode_half_blocks(lines, folder):
    """Reads half-block lines back into modules, draws them as a PNG and has
    zbarimg decode it."""
    rows = []
    for line in lines:
        rows.append([c in "█▀" for c in line])
        rows.append([c in "█▄" for c in line])
    scale = 6
    width = len(rows[0]) * scale
    raw = b""
    for row in rows:
        line = b"\x00" + bytes(0 if dark else 255 for dark in row for _ in range(scale))
        raw += line * scale

    def chunk(kind, body):
        return (struct.pack(">I", len(body)) + kind + body +
                struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF))

    png = (b"\x89PNG\r\n\x1a\n" +
           chunk(b"IHDR", struct.pack(">IIBBBBB", width, len(rows) * scale, 8, 0, 0, 0, 0)) +
           chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))
    path = os.path.join(folder, "terminal-qr.png")
    with open(path, "wb") as f:
        f.write(png)
    r = subprocess.run(["zbarimg", "--raw", "-q", path], capture_output=True, text=True,
                       timeout=30)
    return r.stdout.strip()


def status_url(status):
    return status["server_url"]


if __name__ == "__main__":
    if len(sys.argv) < 2:
        sys.exit("usage: linux_desktop_test.py path/to/zent-share")
    BINARY = os.path.abspath(sys.argv.pop(1))
    unittest.main()
