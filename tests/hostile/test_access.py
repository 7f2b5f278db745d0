"""Requests from other sites, other host names and PIN guessers are refused,
and leave the registry as it was."""

import http.client
import json
import os
import threading
import time
import unittest

from common import Served, figure, multipart

PIN = "4321"
ARGON2_KIB = 19456  # the memory cost of one PIN hash


def request_from(served, source, method, path, body=None, headers=None):
    """One request from the loopback address `source`; (status, body)."""
    conn = http.client.HTTPConnection("127.0.0.1", served.port, timeout=120,
                                      source_address=(source, 0))
    try:
        conn.request(method, path, body=body, headers=headers or {})
        r = conn.getresponse()
        return r.status, r.read()
    finally:
        conn.close()


class Foreign(unittest.TestCase):
    """Cross-site and DNS-rebinding attempts on the four state-changing
    routes. No PIN is set and /api/share gets the owner token, so only the
    origin and host rules stand between the request and the registry."""

    def setUp(self):
        self.served = Served()
        self.addCleanup(self.served.close)
        self.registry = os.path.join(self.served.appdata.config, "shares.json")
        with open(self.registry, "rb") as f:
            self.document = f.read()

    def attempts(self, headers):
        """The four POST routes, each with a body that would change state."""
        s = self.served
        upload, ctype = multipart([(b"planted.txt", b"planted")])
        return [
            ("/api/share", json.dumps({"path": s.outer}),
             dict({"Content-Type": "application/json"}, **s.owner_headers())),
            ("/api/unshare", json.dumps({"path": s.shared}), {"Content-Type": "application/json"}),
            ("/api/upload?share_id=" + s.share_id, upload, {"Content-Type": ctype}),
            ("/api/pin?action=set", json.dumps({"pin": "9999"}), {"Content-Type": "application/json"}),
        ], headers

    def assert_unchanged(self):
        s = self.served
        self.assertEqual([i["path"] for i in s.shares()], [s.shared])
        with open(self.registry, "rb") as f:
            self.assertEqual(f.read(), self.document)
        self.assertFalse(os.path.exists(os.path.join(s.shared, "planted.txt")))
        status = json.loads(s.request("GET", "/api/status")[2])
        self.assertFalse(status["has_pin"])

    def run_attempts(self, header_sets):
        tried = 0
        for headers in header_sets:
            for path, body, extra in self.attempts(headers)[0]:
                with self.subTest(path=path, headers=headers):
                    status, _, reply = self.served.request("POST", path, body=body,
                                                           headers=dict(extra, **headers))
                    tried += 1
                    self.assertEqual(status, 403, reply)
                    self.assert_unchanged()
        return tried

    def test_cross_site_posts_are_refused(self):
        port = self.served.port
        tried = self.run_attempts([
            {"Origin": "http://evil.example"},
            {"Origin": "http://evil.example:%d" % port},
            {"Origin": "http://127.0.0.1:%d" % (port + 1)},
            {"Origin": "null"},
            {"Origin": "file://"},
            {"Origin": "http://127.0.0.1.evil.example:%d" % port},
        ])
        figure("cross-site attempts refused", tried)

    def test_rebinding_cannot_share(self):
        port = self.served.port
        s = self.served
        tried = 0
        for headers in ({"Host": "evil.example:%d" % port},
                        {"Host": "evil.example:%d" % port, "Origin": "http://evil.example:%d" % port},
                        {"Host": "localhost.evil.example:%d" % port},
                        {"Host": "127.0.0.1.nip.example:%d" % port},
                        {"Host": "192.0.2.1:%d" % port}):
            with self.subTest(headers=headers):
                status, _, reply = s.request("POST", "/api/share",
                                             body=json.dumps({"path": s.outer}),
                                             headers=dict(headers, **s.owner_headers()))
                tried += 1
                self.assertEqual(status, 403, reply)
                self.assert_unchanged()
        figure("rebinding attempts on /api/share refused", tried)

    # A page of another name that resolves to this computer speaks to the
    # server as its own origin: the state-changing routes refuse host names
    # the server does not answer to.
    def test_rebinding_cannot_unshare_upload_or_set_a_pin(self):
        port = self.served.port
        tried = self.run_attempts([
            {"Host": "evil.example:%d" % port, "Origin": "http://evil.example:%d" % port},
        ])
        figure("rebinding attempts on the other routes refused", tried)


class Guessing(unittest.TestCase):
    def setUp(self):
        self.served = Served(pin=PIN)
        self.addCleanup(self.served.close)

    def test_locked_after_ten_failures_even_with_the_right_pin(self):
        s = self.served
        browse = "/api/browse?share_id=" + s.share_id
        # Requests without a PIN are not guesses.
        for _ in range(15):
            self.assertEqual(request_from(s, "127.0.0.1", "GET", browse)[0], 401)
        # Wrong PINs at the gate and at /api/pin count alike.
        for i in range(10):
            if i % 2:
                status, body = request_from(s, "127.0.0.1", "GET", browse, headers={"X-PIN": "0000"})
                self.assertEqual(status, 401, (i, body))
            else:
                status, body = request_from(s, "127.0.0.1", "POST", "/api/pin",
                                            body=json.dumps({"pin": "1111"}))
                self.assertEqual((status, json.loads(body)), (200, {"valid": False}), i)
        results = {
            "gate, right PIN": request_from(s, "127.0.0.1", "GET", browse, headers={"X-PIN": PIN}),
            "gate, PIN in query": request_from(s, "127.0.0.1", "GET", browse + "&pin=" + PIN),
            "check, right PIN": request_from(s, "127.0.0.1", "POST", "/api/pin",
                                             body=json.dumps({"pin": PIN})),
            "set, right PIN": request_from(s, "127.0.0.1", "POST", "/api/pin?action=set",
                                           body=json.dumps({"pin": ""}), headers={"X-PIN": PIN}),
            "download, right PIN": request_from(
                s, "127.0.0.1", "GET", "/api/download?subpath=hello.txt&share_id=" + s.share_id,
                headers={"X-PIN": PIN}),
        }
        for label, (status, body) in results.items():
            with self.subTest(label):
                self.assertEqual(status, 429, body)
                self.assertEqual(body, b"Too many failed PIN attempts\n")
        # Another address is not affected, and the PIN still stands.
        status, _ = request_from(s, "127.0.0.2", "GET", browse, headers={"X-PIN": PIN})
        self.assertEqual(status, 200)
        self.assertTrue(json.loads(s.request("GET", "/api/status")[2])["has_pin"])
        figure("PIN lockout", "11th attempt answered 429 on %d routes" % len(results))

    # Freed hash blocks must go back to the system rather than stay cached
    # in the allocator of each connection thread.
    def test_parallel_flood_of_wrong_pins_keeps_memory_bounded(self):
        s = self.served
        browse = "/api/browse?share_id=" + s.share_id
        # One right check first, so that the idle figure includes whatever a
        # hash leaves allocated.
        self.assertEqual(request_from(s, "127.0.0.1", "GET", browse, headers={"X-PIN": PIN})[0], 200)
        time.sleep(0.5)
        idle_rss, idle_hwm = s.memory()

        threads_n, per_thread = 50, 4
        statuses = {}
        peak = [idle_rss]
        lock = threading.Lock()
        done = threading.Event()

        def guesser(i):
            # Each guesser has its own address, so no lockout cuts the
            # flood short: every guess costs the server a hash.
            source = "127.0.%d.%d" % (1 + i // 200, 1 + i % 200)
            for j in range(per_thread):
                try:
                    status, _ = request_from(s, source, "GET", browse,
                                             headers={"X-PIN": "%04d" % (i * 10 + j)})
                except OSError:
                    status = "error"
                with lock:
                    statuses[status] = statuses.get(status, 0) + 1

        def monitor():
            while not done.is_set():
                peak[0] = max(peak[0], s.memory()[0])
                time.sleep(0.01)

        watcher = threading.Thread(target=monitor)
        watcher.start()
        start = time.time()
        workers = [threading.Thread(target=guesser, args=(i,)) for i in range(threads_n)]
        for t in workers:
            t.start()
        for t in workers:
            t.join(timeout=300)
        done.set()
        watcher.join()
        elapsed = time.time() - start
        rss, hwm = s.memory()

        figure("PIN flood requests", "%d threads x %d = %d in %.1f s" %
               (threads_n, per_thread, threads_n * per_thread, elapsed))
        figure("PIN flood statuses", statuses)
        figure("PIN flood VmRSS idle / peak seen / after (KiB)", "%d / %d / %d" % (idle_rss, peak[0], rss))
        figure("PIN flood VmHWM before / after (KiB)", "%d / %d" % (idle_hwm, hwm))
        figure("PIN flood growth over idle (KiB), bound", "%d, %d" % (hwm - idle_rss, 2 * ARGON2_KIB + 16384))
        self.assertEqual(statuses, {401: threads_n * per_thread})
        # Two hashes may run at once; everything else a guess costs is small.
        self.assertLess(hwm - idle_rss, 2 * ARGON2_KIB + 16384)


if __name__ == "__main__":
    unittest.main()
