"""Slow and idle connections: while hundreds of them are held, a fresh request
is answered at once, and each is closed when its time limit passes (60 s for
a request header to arrive, 120 s for an idle keep-alive connection).

The server serves at most 1,000 connections at once, so the test holds 999
and keeps one place for the fresh requests. One address plays every client
here, so its own cap is raised to the total."""

import selectors
import socket
import statistics
import threading
import time
import unittest

from common import Served, figure, fresh_latency, raise_fd_limit

HEADER_LIMIT = 60.0
IDLE_LIMIT = 120.0
GRACE = 15.0  # how late a close may come after its limit
SLOW = 500
IDLE_FIRST = 499
IDLE_SECOND = 500
CAP = 1000


class Watched:
    """Client sockets whose close by the server is noticed and timed."""

    def __init__(self):
        self.sel = selectors.DefaultSelector()
        self.closed = {}  # socket -> seconds since its reference time
        self.lock = threading.Lock()

    def add(self, sock, since):
        sock.setblocking(False)
        self.sel.register(sock, selectors.EVENT_READ, since)

    def poll(self, seconds):
        for key, _ in self.sel.select(timeout=seconds):
            sock = key.fileobj
            try:
                data = sock.recv(65536)
            except BlockingIOError:
                continue
            except OSError:
                data = b""
            if not data:
                self.sel.unregister(sock)
                with self.lock:
                    self.closed[sock] = time.time() - key.data
            # Any data (an error reply before the close) is read and dropped.

    def wait(self, socks, until):
        while time.time() < until and not all(s in self.closed for s in socks):
            self.poll(0.2)

    def open_count(self, socks):
        return sum(1 for s in socks if s not in self.closed)


def idle_connection(port):
    """A keep-alive connection after one complete exchange; the socket and the
    time its reply ended."""
    s = socket.create_connection(("127.0.0.1", port), timeout=10)
    s.sendall(b"GET /api/status HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")
    data = b""
    while b"\r\n\r\n" not in data:
        data += s.recv(65536)
    head, _, body = data.partition(b"\r\n\r\n")
    assert head.startswith(b"HTTP/1.1 200"), head
    length = int([l for l in head.split(b"\r\n") if l.lower().startswith(b"content-length:")][0]
                 .split(b":")[1])
    while len(body) < length:
        body += s.recv(65536)
    return s, time.time()


class SlowAndIdle(unittest.TestCase):
    def setUp(self):
        self.limit = raise_fd_limit(8192)
        if self.limit < 2 * CAP + 100:
            self.skipTest("open-file limit %d is too low" % self.limit)
        self.served = Served(extra_args=["--max-client-connections=%d" % CAP])
        self.addCleanup(self.served.close)
        self.socks = []
        self.addCleanup(lambda: [s.close() for s in self.socks])

    def latencies(self, count, pause):
        out = []
        for _ in range(count):
            out.append(fresh_latency(self.served.port))
            time.sleep(pause)
        return out

    def report_latency(self, label, values):
        figure(label, "%d requests, median %.1f ms, max %.1f ms" %
               (len(values), statistics.median(values) * 1000, max(values) * 1000))
        # A busy machine may delay one sample; the rest must be prompt.
        self.assertLessEqual(sum(1 for v in values if v >= 0.1), 1, values)
        self.assertLess(max(values), 1.0, values)

    def test_slowloris_and_idle_connections(self):
        s = self.served
        port = s.port
        s.quiet()
        base_fds, base_threads = s.fds(), s.threads()
        watched = Watched()

        # Slow clients: a request header that never ends, one byte a second.
        slow = []
        for _ in range(SLOW):
            sock = socket.create_connection(("127.0.0.1", port), timeout=10)
            sock.sendall(b"GET /api/status HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: ")
            slow.append(sock)
            self.socks.append(sock)
            watched.add(sock, time.time())
        stop = threading.Event()
        sent = [0]

        def trickle():
            while not stop.wait(1.0):
                for sock in slow:
                    if sock in watched.closed:
                        continue
                    try:
                        sock.send(b"a")
                        sent[0] += 1
                    except (BlockingIOError, OSError):
                        pass

        trickler = threading.Thread(target=trickle)
        trickler.start()
        self.addCleanup(lambda: (stop.set(), trickler.join()))

        # Idle keep-alive clients.
        idle = []
        for _ in range(IDLE_FIRST):
            sock, at = idle_connection(port)
            idle.append(sock)
            self.socks.append(sock)
            watched.add(sock, at)
        opened = time.time()

        held_fds, held_threads = s.fds(), s.threads()
        figure("connections held", "%d slow + %d idle = %d (cap %d)" %
               (SLOW, IDLE_FIRST, SLOW + IDLE_FIRST, CAP))
        figure("server fds / threads before and while held", "%d/%d -> %d/%d" %
               (base_fds, base_threads, held_fds, held_threads))
        self.report_latency("fresh request latency with slow and idle connections held",
                            self.latencies(20, 0.25))

        # Before their limit every one of them is still open.
        while time.time() < opened + HEADER_LIMIT - 10:
            watched.poll(0.5)
        self.assertEqual(watched.open_count(slow), SLOW)
        self.assertEqual(watched.open_count(idle), IDLE_FIRST)
        figure("slow connections still open %d s after connecting" % (HEADER_LIMIT - 10),
               watched.open_count(slow))

        # The header limit ends the slow ones, although bytes keep coming.
        watched.wait(slow, opened + HEADER_LIMIT + GRACE)
        stop.set()
        trickler.join()
        slow_closes = [watched.closed[x] for x in slow if x in watched.closed]
        figure("slow connections closed", "%d of %d, %.1f to %.1f s after connect (limit %d s); "
               "%d header bytes trickled" % (len(slow_closes), SLOW, min(slow_closes or [0]),
                                             max(slow_closes or [0]), HEADER_LIMIT, sent[0]))
        self.assertEqual(len(slow_closes), SLOW)
        self.assertGreaterEqual(min(slow_closes), HEADER_LIMIT - 1)
        self.assertEqual(watched.open_count(idle), IDLE_FIRST)

        # Their places go to more idle clients: 999 idle connections at once.
        second = []
        for _ in range(IDLE_SECOND):
            sock, at = idle_connection(port)
            second.append(sock)
            self.socks.append(sock)
        figure("idle connections held", IDLE_FIRST + IDLE_SECOND)
        self.report_latency("fresh request latency with idle connections held",
                            self.latencies(10, 0.25))

        # The idle limit ends the first idle ones.
        self.assertEqual(watched.open_count(idle), IDLE_FIRST)
        watched.wait(idle, opened + IDLE_LIMIT + GRACE)
        idle_closes = [watched.closed[x] for x in idle if x in watched.closed]
        figure("idle connections closed", "%d of %d, %.1f to %.1f s after their last reply "
               "(limit %d s)" % (len(idle_closes), IDLE_FIRST, min(idle_closes or [0]),
                                 max(idle_closes or [0]), IDLE_LIMIT))
        self.assertEqual(len(idle_closes), IDLE_FIRST)
        self.assertGreaterEqual(min(idle_closes), IDLE_LIMIT - 1)

        # Once the clients are gone the server holds what it held before.
        for sock in second:
            sock.close()
        fds, threads = s.settle(base_fds, base_threads)
        figure("server fds / threads before and after", "%d/%d -> %d/%d" %
               (base_fds, base_threads, fds, threads))
        self.assertLessEqual(fds, base_fds)
        self.assertLessEqual(threads, base_threads)
        self.assertEqual(s.request("GET", "/api/status")[0], 200)


if __name__ == "__main__":
    unittest.main()
