"""Malformed requests and hostile file names: each is refused or answered
safely, and the server serves the next request."""

import os
import socket
import time
import unittest
import urllib.parse

from common import Served, figure, raw_exchange, read_to_end


def status_of(reply):
    """The status code of the first reply in raw bytes, or None."""
    if not reply.startswith(b"HTTP/1.1 "):
        return None
    return int(reply[9:12])


class Malformed(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.served = Served()

    @classmethod
    def tearDownClass(cls):
        cls.served.close()

    def assert_serving(self):
        self.assertEqual(self.served.request("GET", "/api/status")[0], 200)

    def test_each_malformed_request_is_refused_and_the_next_is_served(self):
        port = self.served.port
        big = b"X-Big: " + b"a" * (70 * 1024) + b"\r\n"
        many = b"".join(b"X-H%d: %s\r\n" % (i, b"b" * 100) for i in range(1000))
        cases = [
            # (label, raw request, expected status of the first reply)
            ("oversized header line", b"GET /api/status HTTP/1.1\r\nHost: 127.0.0.1\r\n" + big + b"\r\n", 431),
            ("oversized header count", b"GET /api/status HTTP/1.1\r\nHost: 127.0.0.1\r\n" + many + b"\r\n", 431),
            ("oversized request line", b"GET /api/status?" + b"q" * (70 * 1024) +
             b" HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", 431),
            ("length and chunked", b"POST /api/unshare HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 5\r\n"
             b"Transfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n", 400),
            ("chunked and length", b"POST /api/unshare HTTP/1.1\r\nHost: 127.0.0.1\r\n"
             b"Transfer-Encoding: chunked\r\nContent-Length: 5\r\n\r\n5\r\nhello\r\n0\r\n\r\n", 400),
            ("two lengths", b"POST /api/unshare HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 5\r\n"
             b"Content-Length: 6\r\n\r\nhello!", 400),
            ("negative length", b"POST /api/unshare HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: -1\r\n\r\n", 400),
            ("huge length", b"POST /api/unshare HTTP/1.1\r\nHost: 127.0.0.1\r\n"
             b"Content-Length: 99999999999999999999999\r\n\r\n", 400),
            ("bad chunk size", b"POST /api/unshare HTTP/1.1\r\nHost: 127.0.0.1\r\n"
             b"Transfer-Encoding: chunked\r\n\r\nzz\r\nhello\r\n0\r\n\r\n", 400),
            ("garbage request line", b"\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03garbage\r\n\r\n", 400),
            ("words request line", b"HELLO THERE\r\n\r\n", 400),
            ("no version", b"GET /api/status\r\nHost: 127.0.0.1\r\n\r\n", 400),
            ("bad version", b"GET /api/status HTTP/9.9x\r\nHost: 127.0.0.1\r\n\r\n", 400),
            ("space in target", b"GET /api/ status HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", 400),
            ("header without colon", b"GET /api/status HTTP/1.1\r\nHost: 127.0.0.1\r\nnocolon\r\n\r\n", 400),
            # A folded line is either refused or joined with a space; both
            # are sound, neither splits the header.
            ("obsolete line folding", b"GET /api/status HTTP/1.1\r\nHost: 127.0.0.1\r\nX-A: b\r\n c\r\n\r\n",
             (200, 400)),
            ("NUL in header", b"GET /api/status HTTP/1.1\r\nHost: a\x00b\r\n\r\n", 400),
            ("bare LF in header", b"GET /api/status HTTP/1.1\r\nHost: a\nX-B: c\r\n\r\n", 400),
        ]
        seen = {}
        for label, data, expected in cases:
            with self.subTest(label):
                reply = raw_exchange(port, data)
                seen[label] = status_of(reply)
                allowed = expected if isinstance(expected, tuple) else (expected,)
                self.assertIn(status_of(reply), allowed, reply[:200])
                self.assert_serving()
        figure("malformed requests tried", len(cases))
        figure("malformed reply statuses", seen)

    def test_body_longer_than_its_length_leaves_the_rest_as_the_next_request(self):
        # The surplus is read as the start of the next request on the same
        # connection, never as part of this body; it is not a request, so it
        # gets 400 and the connection ends.
        body = b'{"path":"/nowhere"}'
        data = (b"POST /api/unshare HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: %d\r\n\r\n" % len(body) +
                body + b"surplus that is not a request\r\n\r\n")
        reply = raw_exchange(self.served.port, data)
        self.assertEqual(status_of(reply), 400, reply[:300])  # /nowhere is not shared
        self.assertEqual(reply.count(b"HTTP/1.1 "), 2, reply)
        self.assertIn(b"HTTP/1.1 400", reply.split(b"\r\n\r\n", 1)[1])
        self.assertEqual(len(self.served.shares()), 1)
        self.assert_serving()

    def test_body_shorter_than_its_length_ends_the_connection(self):
        s = socket.create_connection(("127.0.0.1", self.served.port), timeout=10)
        try:
            s.sendall(b"POST /api/unshare HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 100\r\n\r\n"
                      b'{"path":')
            s.shutdown(socket.SHUT_WR)
            start = time.time()
            reply = read_to_end(s)
            waited = time.time() - start
        finally:
            s.close()
        figure("short body: seconds until the connection ended", round(waited, 3))
        self.assertLess(waited, 5)
        self.assertNotIn(b"200 OK", reply)
        self.assertEqual(len(self.served.shares()), 1)
        self.assert_serving()


class HostileNames(unittest.TestCase):
    NAMES = [
        "crlf\r\nX-Injected: yes\r\n.txt",
        "lf\nSet-Cookie: a=b.txt",
        "cr\rLocation: evil.txt",
        'quote"; filename="evil.exe',
        "back\\slash\\\".txt",
        "<script>alert(1)&lt;script>.html",
        "<img src=x onerror=alert(1)>.svg",
        "semi;colon, comma=.txt",
        "tab\there.txt",
        "non-ascii \u00e9\u4e2d\u6587 \U0001f600.txt",
        "%0d%0aX-Encoded: yes.txt",
    ]

    def setUp(self):
        self.served = Served()
        self.addCleanup(self.served.close)

    def test_disposition_stays_one_header_and_no_header_is_split(self):
        for i, name in enumerate(self.NAMES):
            with open(os.path.join(self.served.shared, name), "wb") as f:
                f.write(b"content %d\n" % i)
        checked = 0
        for name in self.NAMES:
            for endpoint in ("/api/download", "/api/preview"):
                with self.subTest(name=name, endpoint=endpoint):
                    query = urllib.parse.urlencode({"share_id": self.served.share_id,
                                                    "subpath": name})
                    reply = raw_exchange(self.served.port,
                                         b"GET %s?%s HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n"
                                         % (endpoint.encode(), query.encode()))
                    head, _, body = reply.partition(b"\r\n\r\n")
                    self.assertEqual(status_of(reply), 200, head)
                    self.assertEqual(body, b"content %d\n" % self.NAMES.index(name))
                    lines = head.split(b"\r\n")[1:]
                    for line in lines:
                        self.assertNotIn(b"\n", line)
                        self.assertNotIn(b"\r", line)
                        self.assertRegex(line, rb"^[A-Za-z0-9-]+: ")
                    names = [l.split(b":", 1)[0].lower() for l in lines]
                    for injected in (b"x-injected", b"set-cookie", b"location", b"x-encoded"):
                        self.assertNotIn(injected, names)
                    dispositions = [l for l in lines if l.lower().startswith(b"content-disposition:")]
                    if endpoint == "/api/download":
                        self.assertEqual(len(dispositions), 1, head)
                        # The name survives in the UTF-8 form, less its
                        # control characters.
                        value = dispositions[0].decode("latin-1")
                        star = value.split("filename*=UTF-8''", 1)[1].split(";")[0]
                        self.assertEqual(urllib.parse.unquote(star, errors="strict"),
                                         "".join(c for c in name if c >= " " and c != "\x7f"))
                        # The quoted form holds one quoted string: no inner
                        # quote ends it early.
                        quoted = value.split("filename=", 1)[1]
                        self.assertRegex(quoted, r'^"(?:[^"\\]|\\.)*"; filename\*=')
                    else:
                        self.assertLessEqual(len(dispositions), 1, head)
                    checked += 1
        figure("hostile file names checked", "%d names, %d replies" % (len(self.NAMES), checked))


if __name__ == "__main__":
    unittest.main()
