"""Runs the real executable for end-to-end tests.

ZENT_BINARY names the program; a .exe runs under Wine through scripts/wine-run.
Every instance gets its own application-data folder unless a test shares one.
"""

import json
import os
import socket
import subprocess
import tempfile
import time
import urllib.request

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
BINARY = os.environ.get("ZENT_BINARY", os.path.join(ROOT, "build", "bin", "zent-share"))
WINDOWS = BINARY.endswith(".exe")


def command(args):
    if WINDOWS:
        return [os.path.join(ROOT, "scripts", "wine-run"), BINARY, *args]
    return [BINARY, *args]


def native_path(path):
    """The path as the program sees it (Wine maps / to drive Z:)."""
    if WINDOWS:
        return "Z:" + path.replace("/", "\\")
    return path


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def port_is_free(port):
    with socket.socket(socket.AF_INET6) as s:
        # As the server does: connections of an earlier instance that linger
        # in TIME_WAIT do not make the port busy.
        s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        try:
            s.bind(("::", port))
            return True
        except OSError:
            return False


class AppData:
    """A temporary application-data folder and the environment that uses it."""

    def __init__(self):
        self._dir = tempfile.TemporaryDirectory()
        self.path = self._dir.name
        self.env = dict(os.environ)
        self.env["XDG_DATA_HOME"] = os.path.join(self.path, "data")
        self.env.pop("DISPLAY", None)
        self.env.pop("WAYLAND_DISPLAY", None)
        if WINDOWS:
            # Wine keeps its own profile folders; the record lives there.
            self.config = None
        else:
            self.env["APPDATA"] = self.path
            self.config = os.path.join(self.path, "zent-share")

    def runtime_json(self):
        with open(os.path.join(self.config, "runtime.json"), "rb") as f:
            return f.read()

    def cleanup(self):
        self._dir.cleanup()


def run(appdata, *args, timeout=30):
    return subprocess.run(command(list(args)), env=appdata.env, capture_output=True,
                          timeout=timeout, stdin=subprocess.DEVNULL)


class Instance:
    """A serving instance started with --no-tray; stopped by stop()."""

    def __init__(self, appdata, *args):
        self.appdata = appdata
        self.proc = subprocess.Popen(command(["--no-tray", *args]), env=appdata.env,
                                     stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                     stdin=subprocess.DEVNULL)

    def wait_port(self, candidates, timeout=30):
        """Waits until one of `candidates` answers /api/status; returns it."""
        deadline = time.time() + timeout
        while time.time() < deadline:
            if self.proc.poll() is not None:
                raise AssertionError("instance ended: %r" % (self.proc.communicate(),))
            for port in candidates:
                try:
                    status = get_json(port, "/api/status")
                    if status.get("port") == port:
                        return port
                except OSError:
                    pass
            time.sleep(0.1)
        raise AssertionError("instance did not answer on %r" % (candidates,))

    def stop(self):
        self.proc.kill()
        self.proc.wait()
        self.proc.stdout.close()
        self.proc.stderr.close()


def get_json(port, path, timeout=2):
    with urllib.request.urlopen("http://127.0.0.1:%d%s" % (port, path), timeout=timeout) as r:
        return json.loads(r.read())


def wait_for_file(path, timeout=30):
    deadline = time.time() + timeout
    while time.time() < deadline:
        if os.path.exists(path):
            return
        time.sleep(0.1)
    raise AssertionError("missing " + path)
