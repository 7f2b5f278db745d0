#!/usr/bin/env python3
"""End-to-end checks of the desktop integration on Linux, against the real
executable: the file-manager actions written and removed by the two menu
modes and reinstalled by a server start, the notifications through a fake
notify-send found first on the PATH, and a server without a display that says
so in one line and serves on.

Usage: linux_desktop_test.py path/to/zent-share
"""
import json
import os
import select
import socket
import stat
import subprocess
import sys
import tempfile
import time
import unittest
import urllib.request

BINARY = None

ACTION_FILES = [
    "nautilus/scripts/ZENT Share File/Share File or Folder",
    "nautilus/scripts/ZENT Share File/Unshare File or Folder",
    "kio/servicemenus/zent-share.desktop",
    "nemo/actions/zent-share-share.nemo_action",
    "nemo/actions/zent-share-unshare.nemo_action",
]

FAKE_NOTIFY_SEND = """#!/bin/sh
# Records its arguments, one per line, one call per file.
log="$ZENT_TEST_NOTIFY_LOG.$$"
for a in "$@"; do printf '%s\\n' "$a"; done > "$log.tmp" && mv "$log.tmp" "$log"
"""


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class DesktopTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        root = self.tmp.name
        self.data = os.path.join(root, "data")
        self.bin = os.path.join(root, "bin")
        self.notify_log = os.path.join(root, "notify")
        os.makedirs(self.bin)
        fake = os.path.join(self.bin, "notify-send")
        with open(fake, "w") as f:
            f.write(FAKE_NOTIFY_SEND)
        os.chmod(fake, 0o755)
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
        })
        os.makedirs(self.env["HOME"])
        self.procs = []

    def tearDown(self):
        for p in self.procs:
            if p.poll() is None:
                p.kill()
            p.wait(timeout=10)
            p.stdout.close()
        self.tmp.cleanup()

    def run_binary(self, *args, timeout=20):
        return subprocess.run([BINARY, *args], env=self.env, capture_output=True, text=True,
                              timeout=timeout)

    def start_server(self, *args):
        port = free_port()
        p = subprocess.Popen([BINARY, f"--port={port}", *args], env=self.env,
                             stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        self.procs.append(p)
        deadline = time.monotonic() + 20
        while time.monotonic() < deadline:
            self.assertIsNone(p.poll(), "server ended early")
            try:
                with urllib.request.urlopen(f"http://127.0.0.1:{port}/api/status", timeout=2) as r:
                    return p, port, json.load(r)
            except OSError:
                time.sleep(0.1)
        self.fail("server did not answer")

    def notifications(self, count, timeout=10):
        """The argument lists of the first `count` notify-send calls."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            logs = sorted(
                (os.path.join(self.tmp.name, n) for n in os.listdir(self.tmp.name)
                 if n.startswith("notify.") and not n.endswith(".tmp")),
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
        self.assertEqual(r.stdout, "Successfully installed Windows Right-Click Context Menu!\n")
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
        self.assertEqual(r.stdout, "Successfully uninstalled Windows Context Menu!\n")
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
        out = os.path.join(self.tmp.name, "recorded")
        with open(record, "w") as f:
            f.write(f'#!/bin/sh\nprintf "%s\\n" "$@" > "{out}"\n')
        os.chmod(record, 0o755)
        folder = os.path.join(self.tmp.name, "it's a folder")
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
        # The line follows the start notification closely; wait for it.
        out = ""
        deadline = time.monotonic() + 10
        while "tray" not in out.lower() and time.monotonic() < deadline:
            ready, _, _ = select.select([p.stdout], [], [], 0.1)
            if ready:
                out += os.read(p.stdout.fileno(), 4096).decode()
        time.sleep(0.2)
        p.kill()
        out += p.stdout.read()
        lines = [l for l in out.splitlines() if "tray" in l.lower()]
        self.assertEqual(lines, ["No system tray (no display): serving without a tray icon"], out)

    def test_hand_off_notifies_with_title_and_message_apart(self):
        p, port, _ = self.start_server("--no-tray")
        self.notifications(1)
        folder = os.path.join(self.tmp.name, "Photos; $(touch pwned) 'x'")
        os.makedirs(folder)
        r = self.run_binary(f"--share={folder}")
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        calls = self.notifications(2)
        self.assertEqual(calls[1][-2:], ["ZENT Share File", "Shared: " + os.path.basename(folder)])
        self.assertFalse(os.path.exists(os.path.join(self.tmp.name, "pwned")))

    def test_missing_notify_send_is_quiet(self):
        os.remove(os.path.join(self.bin, "notify-send"))
        self.env["PATH"] = self.bin
        p, port, _ = self.start_server("--no-tray")
        with urllib.request.urlopen(f"http://127.0.0.1:{port}/api/status", timeout=5) as r:
            self.assertEqual(r.status, 200)


def status_url(status):
    return status["server_url"]


if __name__ == "__main__":
    if len(sys.argv) < 2:
        sys.exit("usage: linux_desktop_test.py path/to/zent-share")
    BINARY = os.path.abspath(sys.argv.pop(1))
    unittest.main()
