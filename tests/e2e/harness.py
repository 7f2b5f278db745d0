"""Runs the real executable for end-to-end tests.

ZENT_BINARY names the program; a .exe runs under Wine through scripts/wine-run.
Every instance gets its own application-data folder unless a test shares one.
"""

import json
import os
import pwd
import random
import re
import shutil
import socket
import subprocess
import tempfile
import time
import urllib.error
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


def _ephemeral_range():
    try:
        with open("/proc/sys/net/ipv4/ip_local_port_range") as f:
            low, high = (int(x) for x in f.read().split())
            return low, high
    except (OSError, ValueError):
        return 32768, 60999


def free_port():
    """A port free at this moment, chosen below the range the system hands
    out to client sockets: the tests' own connections (hundreds of them in
    the flood tests) take their ports from that range and could take this
    one before the server binds it."""
    low, _ = _ephemeral_range()
    rng = random.SystemRandom()
    for _ in range(200):
        port = rng.randrange(10000, max(low, 10001))
        if port_is_free(port):
            return port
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
        self.path = tempfile.mkdtemp(prefix="zent-appdata-")
        self.env = dict(os.environ)
        self.env["XDG_DATA_HOME"] = os.path.join(self.path, "data")
        self.env["XDG_CACHE_HOME"] = os.path.join(self.path, "cache")
        self.env.pop("DISPLAY", None)
        self.env.pop("WAYLAND_DISPLAY", None)
        # No name responder (Avahi on the system bus) unless a test brings one.
        self.env["DBUS_SYSTEM_BUS_ADDRESS"] = "unix:path=" + os.path.join(self.path, "no-bus")
        if WINDOWS:
            # Wine keeps its own profile folders; the record lives there.
            self.config = None
        else:
            self.env["APPDATA"] = self.path
            self.config = os.path.join(self.path, "zent-share")

    def runtime_path(self):
        """The instance's runtime record: in this folder, or under Wine in the
        profile of the prefix's user, which every instance there shares."""
        if WINDOWS:
            prefix = self.env.get("WINEPREFIX") or os.path.join(ROOT, "build-windows", "wineprefix")
            user = pwd.getpwuid(os.getuid()).pw_name
            return os.path.join(prefix, "drive_c", "users", user, "AppData", "Roaming",
                                "zent-share", "runtime.json")
        return os.path.join(self.config, "runtime.json")

    def runtime_json(self):
        with open(self.runtime_path(), "rb") as f:
            return f.read()

    def owner_token(self):
        """The serving instance's owner token, which /api/share requires."""
        return json.loads(self.runtime_json())["token"]

    def owner_headers(self):
        return {"X-Owner-Token": self.owner_token()}

    def cleanup(self):
        remove_tree(self.path)
        if WINDOWS:
            # Every instance under Wine shares the prefix's profile: what one
            # test leaves there (a PIN, shares) must not reach the next.
            remove_tree(os.path.dirname(self.runtime_path()))


def remove_tree(path, timeout=10):
    """Removes a test's folder. Programs that a test's processes start and do
    not wait for (a notification, a hand-off a file manager's script starts in
    the background) may still write into it for a moment: their files are
    removed as they come."""
    deadline = time.time() + timeout
    while True:
        try:
            shutil.rmtree(path)
            return
        except FileNotFoundError:
            return
        except OSError:
            if time.time() > deadline:
                raise
            time.sleep(0.1)


def run(appdata, *args, timeout=30):
    return subprocess.run(command(list(args)), env=appdata.env, capture_output=True,
                          timeout=timeout, stdin=subprocess.DEVNULL)


class Instance:
    """A serving instance started with --no-tray; stopped by stop().

    Its console output goes to files (a pipe nobody reads could fill and
    stall it; under Wine a pipe can outlive the program). The port it serves
    on is read from its own start-up line, so a fallback to another port
    than the one asked for is no failure."""

    SERVING = re.compile(rb"serving on port (\d+)\.")

    def __init__(self, appdata, *args, preexec_fn=None):
        self.appdata = appdata
        self._out = tempfile.TemporaryFile()
        self._err = tempfile.TemporaryFile()
        self.proc = subprocess.Popen(command(["--no-tray", *args]), env=appdata.env,
                                     stdout=self._out, stderr=self._err,
                                     stdin=subprocess.DEVNULL, preexec_fn=preexec_fn)
        self.port = None

    def output(self):
        """(stdout, stderr) so far."""
        texts = []
        for f in (self._out, self._err):
            f.seek(0)
            texts.append(f.read())
        return tuple(texts)

    def wait_serving(self, timeout=30):
        """Waits until the instance says which port it serves on and answers
        /api/status there; returns the port. Stops the instance and fails
        when it ends or does not get there in time."""
        deadline = time.time() + timeout
        while time.time() < deadline:
            if self.proc.poll() is not None:
                out = self.output()
                self.stop()
                raise AssertionError("instance ended with %r: %r" % (self.proc.returncode, out))
            found = self.SERVING.search(self.output()[0])
            if found:
                port = int(found.group(1))
                try:
                    if get_json(port, "/api/status").get("port") == port:
                        self.port = port
                        return port
                except OSError:
                    pass
            time.sleep(0.05)
        out = self.output()
        self.stop()
        raise AssertionError("instance did not say where it serves in %d s: %r" % (timeout, out))

    def wait_port(self, candidates, timeout=30):
        """Waits until the instance serves; the port must be one of
        `candidates` (for tests of the choice of port)."""
        port = self.wait_serving(timeout)
        if port not in candidates:
            raise AssertionError("instance serves on %d, not on one of %r" % (port, candidates))
        return port

    def stop(self):
        if self.proc.poll() is None:
            self.proc.kill()
        self.proc.wait()
        for f in (self._out, self._err):
            if not f.closed:
                f.close()


def get_json(port, path, timeout=2):
    with urllib.request.urlopen("http://127.0.0.1:%d%s" % (port, path), timeout=timeout) as r:
        return json.loads(r.read())


def post_json(port, path, body, headers=None, timeout=10):
    """POSTs `body` (bytes) as JSON; the reply's status, errors included."""
    req = urllib.request.Request("http://127.0.0.1:%d%s" % (port, path), data=body,
                                 headers=dict({"Content-Type": "application/json"},
                                              **(headers or {})))
    try:
        with urllib.request.urlopen(req, timeout=timeout) as r:
            return r.status
    except urllib.error.HTTPError as e:
        return e.code


def wait_for_file(path, timeout=30):
    deadline = time.time() + timeout
    while time.time() < deadline:
        if os.path.exists(path):
            return
        time.sleep(0.1)
    raise AssertionError("missing " + path)
