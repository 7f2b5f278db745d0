"""Shared pieces of the hostile-client and fault tests: a served instance with a
share and canary files around it, raw HTTP on loopback, and the server's own
resource figures read from /proc.

Every figure a test reports goes to standard output as one "figure:" line.
"""

import http.client
import json
import os
import resource
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))),
                                "e2e"))

from harness import AppData, Instance, WINDOWS, free_port  # noqa: E402

CANARY = b"CANARY-7f3c9e1d-must-never-be-served-5b2a"


def figure(name, value):
    print("figure: %s = %s" % (name, value), flush=True)


def raise_fd_limit(want=8192):
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    target = want if hard == resource.RLIM_INFINITY else min(want, hard)
    if soft < target:
        resource.setrlimit(resource.RLIMIT_NOFILE, (target, hard))
    return resource.getrlimit(resource.RLIMIT_NOFILE)[0]


def add_loopback_ipv6(test, addresses):
    """Adds `addresses` to lo for the rest of `test`, or skips it where
    addresses cannot be added."""
    added = []
    test.addCleanup(lambda: [subprocess.run(["ip", "-6", "addr", "del", a + "/128", "dev", "lo"],
                                            capture_output=True) for a in added])
    for address in addresses:
        if subprocess.run(["ip", "-6", "addr", "add", address + "/128", "dev", "lo", "nodad"],
                          capture_output=True).returncode != 0:
            test.skipTest("cannot add IPv6 addresses to lo here")
        added.append(address)


class Served:
    """A temporary tree, an instance sharing one folder of it, and canaries.

    tree/
      canary.txt          beside the parent of the shared folder
      outer/
        canary.txt        beside the shared folder
        shared/           the share (a few files and a sub-folder)
    """

    def __init__(self, pin=None, extra_args=(), share_name="shared", preexec_fn=None):
        self.tmp = tempfile.mkdtemp(prefix="zent-hostile-")
        self.outer = os.path.join(self.tmp, "outer")
        self.shared = os.path.join(self.outer, share_name)
        os.makedirs(os.path.join(self.shared, "sub"))
        for path in (os.path.join(self.tmp, "canary.txt"), os.path.join(self.outer, "canary.txt")):
            with open(path, "wb") as f:
                f.write(CANARY)
        with open(os.path.join(self.shared, "hello.txt"), "wb") as f:
            f.write(b"hello\n")
        with open(os.path.join(self.shared, "sub", "inner.txt"), "wb") as f:
            f.write(b"inner\n")
        self.appdata = AppData()
        self.port = free_port()
        self.pin = pin
        self.extra_args = list(extra_args)
        self.preexec_fn = preexec_fn
        self.inst = None
        try:
            self.start()
            self.share_id = self.shares()[0]["id"]
        except BaseException:
            self.close()
            raise

    def start(self):
        """Starts the instance, on the port of the last one when it is still
        free; `port` is where it serves."""
        args = ["--port=%d" % self.port, "--share", self.shared, *self.extra_args]
        if self.pin:
            args.append("--pin=" + self.pin)
        self.inst = Instance(self.appdata, *args, preexec_fn=self.preexec_fn)
        self.port = self.inst.wait_serving()
        # Right after the start the server's only sockets are its listeners.
        self.listeners = self.sockets()

    @property
    def pid(self):
        return self.inst.proc.pid

    def kill(self):
        if self.inst:
            self.inst.stop()
            self.inst = None

    def close(self):
        self.kill()
        self.appdata.cleanup()
        shutil.rmtree(self.tmp, ignore_errors=True)

    def headers(self):
        return {"X-PIN": self.pin} if self.pin else {}

    def owner_headers(self):
        """The owner token of the running instance, as the hand-off sends it."""
        return self.appdata.owner_headers()

    def request(self, method, path, body=None, headers=None, timeout=10):
        """One request on a fresh connection; (status, headers list, body)."""
        conn = http.client.HTTPConnection("127.0.0.1", self.port, timeout=timeout)
        try:
            h = self.headers()
            h.update(headers or {})
            conn.request(method, path, body=body, headers=h)
            r = conn.getresponse()
            return r.status, r.getheaders(), r.read()
        finally:
            conn.close()

    def shares(self):
        status, _, body = self.request("GET", "/api/shares")
        assert status == 200, (status, body)
        return json.loads(body)

    # Figures of the server process.
    def fds(self):
        return len(os.listdir("/proc/%d/fd" % self.pid))

    def threads(self):
        return len(os.listdir("/proc/%d/task" % self.pid))

    def memory(self):
        """(VmRSS, VmHWM) in KiB."""
        values = {}
        with open("/proc/%d/status" % self.pid) as f:
            for line in f:
                key, _, rest = line.partition(":")
                if key in ("VmRSS", "VmHWM"):
                    values[key] = int(rest.split()[0])
        return values["VmRSS"], values["VmHWM"]

    def sockets(self):
        """How many sockets the server process holds."""
        fd_dir = "/proc/%d/fd" % self.pid
        count = 0
        for name in os.listdir(fd_dir):
            try:
                count += os.readlink(os.path.join(fd_dir, name)).startswith("socket:")
            except OSError:
                pass  # closed meanwhile
        return count

    def quiet(self, timeout=10):
        """Waits until the server holds no client connection (it has seen
        every client of the test go), so that figures taken next are not
        those of a request still being wound up. Fails after `timeout`."""
        deadline = time.time() + timeout
        while self.sockets() > self.listeners:
            if time.time() > deadline:
                raise AssertionError("the server still holds %d connections after %d s" %
                                     (self.sockets() - self.listeners, timeout))
            time.sleep(0.02)

    def settle(self, fds, threads, timeout=10):
        """Waits until the descriptor and thread counts are back at most at
        the given figures; returns the last (fds, threads) seen."""
        deadline = time.time() + timeout
        while True:
            now = (self.fds(), self.threads())
            if (now[0] <= fds and now[1] <= threads) or time.time() > deadline:
                return now
            time.sleep(0.1)


class Bystander:
    """Another client, from 127.0.0.2, that asks for the status and a listing
    of the share in turn while an attack runs, and the server's peak memory
    from its making to the end. Use as a context manager around the attack,
    then `check(test)`; or make it before an attack is set up and enter it
    once the attack holds, so that the probes measure the held state and the
    memory figure still counts the set-up.

    A probe must come back within 50 ms. The 90th percentile is held to
    that, with every probe within a second, so that one stall of a busy
    two-core test machine is not taken for a server fault."""

    SOURCE = "127.0.0.2"
    LIMIT_S = 0.050
    WORST_S = 1.0
    MEMORY_KIB = 64 << 10

    def __init__(self, served, pause=0.02):
        self.served = served
        self.pause = pause
        self.times = []
        self.failures = []
        self._stop = threading.Event()
        self._thread = None
        self.hwm_before = served.memory()[1]
        self.hwm_after = None

    def _probe(self, path):
        start = time.perf_counter()
        conn = http.client.HTTPConnection("127.0.0.1", self.served.port, timeout=10,
                                          source_address=(self.SOURCE, 0))
        try:
            conn.request("GET", path, headers=self.served.headers())
            r = conn.getresponse()
            r.read()
            if r.status != 200:
                self.failures.append("%s: %d" % (path, r.status))
        except OSError as e:
            self.failures.append("%s: %s" % (path, e))
        finally:
            conn.close()
        self.times.append(time.perf_counter() - start)

    def _run(self):
        listing = "/api/browse?share_id=" + self.served.share_id
        while not self._stop.is_set():
            self._probe("/api/status")
            self._probe(listing)
            self._stop.wait(self.pause)

    def wait_probes(self, count, timeout=60):
        """Waits until `count` probes have come back, so that they cover the
        attack in place."""
        deadline = time.time() + timeout
        start = len(self.times)
        while len(self.times) - start < count and time.time() < deadline:
            time.sleep(0.01)

    def __enter__(self):
        self._thread = threading.Thread(target=self._run, daemon=True)
        self._thread.start()
        return self

    def __exit__(self, *exc):
        self._stop.set()
        self._thread.join()
        self.hwm_after = self.served.memory()[1]
        return False

    def check(self, test, name):
        """Reports the figures as `name` and asserts the bars."""
        times = sorted(self.times)
        test.assertTrue(times, "no probe was made")
        def at(share):
            return times[max(0, min(len(times) - 1, int(len(times) * share + 0.5) - 1))]
        p90 = at(0.9)
        growth = self.hwm_after - self.hwm_before
        figure(name, "%d probes from another address, median %.1f ms, p90 %.1f ms, "
               "p99 %.1f ms, worst %.1f ms; VmHWM %d -> %d KiB" %
               (len(times), at(0.5) * 1000, p90 * 1000, at(0.99) * 1000, times[-1] * 1000,
                self.hwm_before, self.hwm_after))
        test.assertEqual(self.failures, [])
        test.assertLessEqual(p90, self.LIMIT_S)
        test.assertLessEqual(times[-1], self.WORST_S)
        test.assertLess(growth, self.MEMORY_KIB)


def multipart(files, boundary="hostileboundary1234"):
    """A multipart/form-data body with one "files" part per (name, bytes)."""
    out = []
    for name, data in files:
        out.append(b"--" + boundary.encode() + b"\r\n")
        out.append(b'Content-Disposition: form-data; name="files"; filename="' + name +
                   b'"\r\nContent-Type: application/octet-stream\r\n\r\n')
        out.append(data + b"\r\n")
    out.append(b"--" + boundary.encode() + b"--\r\n")
    return b"".join(out), "multipart/form-data; boundary=" + boundary


def request_from(served, source, method, path, body=None, headers=None, timeout=30):
    """One request from the local address `source`; (status, headers, body)."""
    host = "::1" if ":" in source else "127.0.0.1"
    conn = http.client.HTTPConnection(host, served.port, timeout=timeout,
                                      source_address=(source, 0))
    try:
        conn.request(method, path, body=body, headers=headers or {})
        r = conn.getresponse()
        return r.status, dict((k.lower(), v) for k, v in r.getheaders()), r.read()
    finally:
        conn.close()


def read_to_end(sock):
    """Everything the server sends on `sock` until it closes."""
    chunks = []
    while True:
        chunk = sock.recv(65536)
        if not chunk:
            return b"".join(chunks)
        chunks.append(chunk)


def raw_exchange(port, data, timeout=5, read_limit=1 << 20):
    """Sends raw bytes and reads until the server closes or the time passes."""
    s = socket.create_connection(("127.0.0.1", port), timeout=timeout)
    try:
        s.sendall(data)
        chunks = []
        total = 0
        deadline = time.time() + timeout
        while total < read_limit and time.time() < deadline:
            try:
                chunk = s.recv(65536)
            except socket.timeout:
                break
            except ConnectionResetError:
                break
            if not chunk:
                break
            chunks.append(chunk)
            total += len(chunk)
        return b"".join(chunks)
    finally:
        s.close()


def fresh_latency(port, path="/api/status", timeout=5):
    """Seconds from connect to the whole reply of one fresh request."""
    start = time.perf_counter()
    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=timeout)
    try:
        conn.request("GET", path)
        r = conn.getresponse()
        r.read()
        assert r.status == 200, r.status
    finally:
        conn.close()
    return time.perf_counter() - start


def tree_files(root):
    out = set()
    for dirpath, _, files in os.walk(root):
        for name in files:
            out.add(os.path.relpath(os.path.join(dirpath, name), root))
    return out
