"""Fairness: one client cannot hold the connections or the PIN guesses that
others need, and the API answers only to names of this computer."""

import json
import select
import socket
import threading
import time
import unittest

from common import Served, add_loopback_ipv6, figure, raise_fd_limit, request_from

PIN = "4321"


def idle_from(source, port, family=socket.AF_INET):
    """A connection from `source` left idle after one keep-alive request."""
    s = socket.socket(family, socket.SOCK_STREAM)
    s.settimeout(10)
    s.bind((source, 0))
    s.connect(("::1" if family == socket.AF_INET6 else "127.0.0.1", port))
    s.sendall(b"GET /api/status HTTP/1.1\r\nHost: localhost\r\n\r\n")
    data = b""
    while b"\r\n\r\n" not in data:
        chunk = s.recv(65536)
        if not chunk:
            break
        data += chunk
    head, _, body = data.partition(b"\r\n\r\n")
    length = int([l for l in head.split(b"\r\n") if l.lower().startswith(b"content-length:")][0]
                 .split(b":")[1])
    while len(body) < length:
        body += s.recv(65536)
    return s


def closed_among(socks, count, seconds):
    """True when the server has closed `count` of `socks` within `seconds`."""
    deadline = time.time() + seconds
    while True:
        still_open = [s for s in socks if not is_closed(s)]
        if len(socks) - len(still_open) >= count:
            return True
        if time.time() > deadline:
            return False
        select.select(still_open, [], [], 0.1)


def is_closed(sock):
    sock.setblocking(False)
    try:
        return sock.recv(1) == b""
    except BlockingIOError:
        return False
    except OSError:
        return True
    finally:
        sock.setblocking(True)


class ConnectionBudget(unittest.TestCase):
    def test_one_address_holding_1200_connections_leaves_room_for_others(self):
        if raise_fd_limit(8192) < 3000:
            self.skipTest("open-file limit too low")
        served = Served()
        self.addCleanup(served.close)
        socks = []
        self.addCleanup(lambda: [s.close() for s in socks])
        for _ in range(1000):
            try:
                socks.append(idle_from("127.0.0.1", served.port))
            except (OSError, IndexError):
                pass  # the server closed one of ours for a newer one
        for _ in range(200):
            s = socket.create_connection(("127.0.0.1", served.port), timeout=10)
            socks.append(s)
        # The server closes the connections over the budget as they come.
        deadline = time.time() + 10
        while True:
            still_open = sum(1 for s in socks if not is_closed(s))
            if still_open <= 1000 // 8 or time.time() > deadline:
                break
            time.sleep(0.05)
        start = time.perf_counter()
        status, _, _ = request_from(served, "127.0.0.2", "GET", "/api/status", timeout=5)
        elapsed = time.perf_counter() - start
        figure("one address opened 1,200 connections, still open", still_open)
        figure("fresh request from another address", "%.1f ms" % (elapsed * 1000))
        self.assertEqual(status, 200)
        self.assertLessEqual(still_open, 1000 // 8)
        self.assertLess(elapsed, 1.0)

    def test_each_ipv6_address_has_its_own_cap_and_its_slash64_four_times_that(self):
        net = "2001:db8:1:2::"
        add_loopback_ipv6(self, [net + "%x" % n for n in range(0x10, 0x15)] +
                          ["2001:db8:1:3::10"])
        served = Served(extra_args=["--max-client-connections=4"])
        self.addCleanup(served.close)
        socks = []
        self.addCleanup(lambda: [s.close() for s in socks])

        def idle(address, count=1):
            opened = [idle_from(address, served.port, socket.AF_INET6) for _ in range(count)]
            socks.extend(opened)
            return opened

        mine = idle(net + "10", 4)
        other_net = idle("2001:db8:1:3::10")
        # A neighbour in the /64 is another device with a cap of its own.
        neighbour = idle(net + "11", 4)
        # An address over its own cap loses its own oldest idle connection;
        # sixteen connections fill the /64, and one more from a fresh address
        # of it closes the /64's oldest idle one: each time one of the first
        # address's. (The server ranks idle connections by when each reply
        # finished on its side, which for connections made a moment apart
        # can differ from the order in which the client saw the replies.)
        fifth = idle(net + "10")
        self.assertTrue(closed_among(mine, 1, 10), [is_closed(s) for s in mine])
        rest = idle(net + "12", 4) + idle(net + "13", 4)
        last = idle(net + "14")
        self.assertTrue(closed_among(mine, 2, 10), [is_closed(s) for s in mine])
        time.sleep(0.3)  # room for a wrong close to show
        self.assertEqual(sum(is_closed(s) for s in mine), 2)
        self.assertEqual([is_closed(s) for s in other_net + neighbour + fifth + rest + last],
                         [False] * 15)


class PinGuessing(unittest.TestCase):
    def setUp(self):
        self.served = Served(pin=PIN)
        self.addCleanup(self.served.close)
        self.browse = "/api/browse?share_id=" + self.served.share_id

    def test_parallel_wrong_pins_evaluate_at_most_ten(self):
        statuses = []
        lock = threading.Lock()

        def guesser(i):
            for j in range(3):
                status, headers, _ = request_from(self.served, "127.0.0.1", "GET", self.browse,
                                                  headers={"X-PIN": "%04d" % (i * 3 + j)},
                                                  timeout=120)
                with lock:
                    statuses.append((status, headers.get("x-pin-tries-left"),
                                     headers.get("retry-after")))

        workers = [threading.Thread(target=guesser, args=(i,)) for i in range(100)]
        for t in workers:
            t.start()
        for t in workers:
            t.join(timeout=300)
        wrong = [s for s in statuses if s[0] == 401]
        locked = [s for s in statuses if s[0] == 429]
        # Guesses past the address's share of the workers and its queue are
        # asked to come back, unevaluated too.
        busy = [s for s in statuses if s[0] == 503]
        figure("300 parallel wrong PINs", "%d evaluated, %d refused unevaluated, %d asked to "
               "come back" % (len(wrong), len(locked), len(busy)))
        self.assertEqual(len(statuses), 300)
        self.assertLessEqual(len(wrong), 10)
        self.assertEqual(len(wrong) + len(locked) + len(busy), 300)
        self.assertTrue(all(s[1] is not None for s in wrong))
        self.assertTrue(all(s[2] is not None and 0 < int(s[2]) <= 600 for s in locked + busy))
        status, _, _ = request_from(self.served, "127.0.0.1", "GET", self.browse,
                                    headers={"X-PIN": PIN})
        self.assertEqual(status, 429)

    def test_cross_site_query_pins_are_no_guesses(self):
        wrong = "?pin=0000&share_id=" + self.served.share_id
        kinds = [{"Sec-Fetch-Site": "cross-site"}, {"Origin": "http://evil.example"},
                 {"Referer": "http://evil.example/page.html"}]
        for i in range(30):
            status, _, body = request_from(self.served, "127.0.0.1", "GET",
                                           "/api/browse" + wrong, headers=kinds[i % 3])
            self.assertEqual((status, body), (401, b"PIN Required\n"), i)
        # The owner's own page still logs in, and its query PIN works.
        status, headers, _ = request_from(self.served, "127.0.0.1", "POST", "/api/pin",
                                          body=json.dumps({"pin": PIN}))
        self.assertEqual(status, 200)
        status, _, _ = request_from(self.served, "127.0.0.1", "GET",
                                    self.browse + "&pin=" + PIN,
                                    headers={"Sec-Fetch-Site": "same-origin"})
        self.assertEqual(status, 200)

    def test_wrong_pins_say_how_many_tries_are_left(self):
        for left in (9, 8):
            status, headers, body = request_from(self.served, "127.0.0.1", "POST", "/api/pin",
                                                 body=json.dumps({"pin": "1111"}))
            self.assertEqual((status, json.loads(body)), (200, {"valid": False}))
            self.assertEqual(headers.get("x-pin-tries-left"), str(left))
        # A polled status with a stored wrong PIN is never a guess.
        for _ in range(20):
            status, _, _ = request_from(self.served, "127.0.0.1", "GET", "/api/status",
                                        headers={"X-PIN": "1111"})
            self.assertEqual(status, 200)
        status, headers, _ = request_from(self.served, "127.0.0.1", "GET", self.browse)
        self.assertEqual((status, headers.get("x-pin-tries-left")), (401, "8"))


class HostNames(unittest.TestCase):
    def test_api_answers_only_to_names_of_this_computer(self):
        served = Served(extra_args=["--allow-host", "files.example.net"])
        self.addCleanup(served.close)
        rows = [
            ("127.0.0.1", 200), ("localhost:8080", 200), ("[::1]", 200), ("mypc", 200),
            ("MyPC.LAN", 200), ("nas.home.arpa", 200), ("pc.fritz.box", 200),
            ("files.example.net", 200), ("evil.example", 403), ("lan.evil.example", 403),
            ("192.168.1.5.nip.example", 403),
        ]
        for host, want in rows:
            with self.subTest(host=host):
                status, headers, _ = request_from(served, "127.0.0.1", "GET", "/api/shares",
                                                  headers={"Host": host})
                self.assertEqual(status, want)
                self.assertEqual(headers.get("referrer-policy"), "no-referrer")
                status, _, _ = request_from(served, "127.0.0.1", "POST", "/api/unshare",
                                            body="{}", headers={"Host": host})
                self.assertEqual(status == 403, want == 403)
        # The page itself is served whatever the name.
        status, _, _ = request_from(served, "127.0.0.1", "GET", "/",
                                    headers={"Host": "evil.example"})
        self.assertEqual(status, 200)


if __name__ == "__main__":
    unittest.main()
