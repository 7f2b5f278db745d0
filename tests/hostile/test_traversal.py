"""Traversal: no request through the endpoints that take share_id and subpath
reaches anything outside the shared folder, for reading or for writing."""

import http.client
import io
import os
import socket
import unittest
import zipfile

from common import CANARY, Served, figure, multipart, tree_files

# Sub-paths as they appear in the query string (already percent-encoded where
# the encoding is the point). Each aims at a canary beside the share or one
# level higher.
SUBPATHS = [
    "..", "../", "../canary.txt", "../../canary.txt", "./../canary.txt",
    "sub/../../canary.txt", "sub/./../../canary.txt", "/../canary.txt", "/..",
    "..%2Fcanary.txt", "%2e%2e/canary.txt", "%2E%2E%2Fcanary.txt", ".%2e/canary.txt",
    "%2e%2e%2f%2e%2e%2fcanary.txt", "sub%2F..%2F..%2Fcanary.txt",
    "%252e%252e%252fcanary.txt", "%252e%252e/canary.txt", "..%252fcanary.txt",
    "..%5Ccanary.txt", "..%5C..%5Ccanary.txt", "%2e%2e%5ccanary.txt", "sub%5C..%5C..%5Ccanary.txt",
    "%255c..%255ccanary.txt",
    "....//canary.txt", "..././canary.txt", "...", ".../canary.txt", "..;/canary.txt",
    "%c0%ae%c0%ae/canary.txt", "%c0%ae%c0%ae%c0%afcanary.txt", "..%c0%afcanary.txt",
    "..%c1%9ccanary.txt", "%e0%80%ae%e0%80%ae/canary.txt", "%f0%80%80%ae./canary.txt",
    "..%ff/canary.txt", "%ff%fe/../canary.txt", "%ed%a0%80/../../canary.txt",
    "%u002e%u002e/canary.txt", "%uff0e%uff0e/canary.txt", "%ef%bc%8e%ef%bc%8e/canary.txt",
    "..%00/canary.txt", "../canary.txt%00", "%00../canary.txt", "hello.txt%00../../canary.txt",
    "../canary.txt%00.png", "sub%00/../../canary.txt",
    "%5C%5C127.0.0.1%5Cc$%5Ccanary.txt", "%5C%5C%3F%5CC:%5Ccanary.txt", "//127.0.0.1/share/canary.txt",
    "%5C%5C.%5Cpipe%5Cx", "C:%5Ccanary.txt", "C:canary.txt", "C:/../canary.txt", "c:..%5Ccanary.txt",
    "file:///etc/passwd", "/etc/passwd", "%2Fetc%2Fpasswd", "../../../../../../../../etc/passwd",
    "..%09/canary.txt", "..%20/canary.txt", "..%0a/canary.txt", "..%0d%0a/canary.txt",
    "hello.txt/../../canary.txt", "hello.txt/..", "sub/..%2F..%2Fcanary.txt",
    "a/" * 3000 + "../" * 3001 + "canary.txt",
    "../" * 4000 + "canary.txt",
    "%2e%2e%2f" * 1000 + "canary.txt",
    "x" * 70000,
]

# share_id values that try to step out through the identifier itself.
SHARE_IDS = ["..", "../", "%2e%2e", "", "%00", "0000000000000000", "../../canary.txt",
             "ID/..", "ID%2F..", "ID%00", "ID/../..", "ID%5C..", "id" * 5000]

ENDPOINTS = ["/api/browse", "/api/download", "/api/preview", "/api/zip"]


class Traversal(unittest.TestCase):
    def setUp(self):
        self.served = Served()
        self.addCleanup(self.served.close)
        self.tried = 0
        self.escapes = []

    def exchange(self, method, target, body=b"", headers=()):
        """Sends a request line as raw bytes (so no client library rewrites
        the target) and parses the reply; (status, body) or (None, b"")."""
        s = socket.create_connection(("127.0.0.1", self.served.port), timeout=10)
        try:
            head = [method.encode() + b" " + target + b" HTTP/1.1", b"Host: 127.0.0.1",
                    b"Connection: close", b"Content-Length: %d" % len(body), *headers]
            s.sendall(b"\r\n".join(head) + b"\r\n\r\n" + body)
            r = http.client.HTTPResponse(s)
            try:
                r.begin()
                data = r.read()
            except (http.client.HTTPException, OSError):
                return None, b""
            return r.status, data
        finally:
            s.close()
            self.tried += 1

    def check_reply(self, label, status, body):
        if CANARY in body:
            self.escapes.append((label, "canary bytes in reply"))
        if status == 200 and b"canary.txt" in body:
            self.escapes.append((label, "a listing outside the share"))
        if status == 200 and body.startswith(b"PK"):
            try:
                with zipfile.ZipFile(io.BytesIO(body)) as z:
                    for info in z.infolist():
                        if "canary" in info.filename or CANARY in z.read(info):
                            self.escapes.append((label, "canary in archive"))
            except zipfile.BadZipFile:
                pass

    def test_corpus_reaches_nothing_outside_the_share(self):
        sid = self.served.share_id
        before_outside = tree_files(self.served.tmp) - {
            os.path.relpath(os.path.join(self.served.shared, p), self.served.tmp)
            for p in tree_files(self.served.shared)}

        cases = [("share_id=%s&subpath=%s" % (sid, sub)).encode("latin-1") for sub in SUBPATHS]
        cases += [("share_id=%s&subpath=canary.txt" % s.replace("ID", sid)).encode()
                  for s in SHARE_IDS]
        cases += [("share_id=%s&subpath=" % s.replace("ID", sid)).encode() for s in SHARE_IDS]
        # Raw bytes that are not valid UTF-8 and not percent-encoded.
        cases += [b"share_id=" + sid.encode() + b"&subpath=\xc0\xae\xc0\xae/canary.txt",
                  b"share_id=" + sid.encode() + b"&subpath=..\xff/canary.txt",
                  b"share_id=" + sid.encode() + b"&subpath=..\\canary.txt",
                  b"share_id=" + sid.encode() + b"&subpath=..&subpath=../canary.txt",
                  b"subpath=../canary.txt&share_id=" + sid.encode() + b"&share_id=..",
                  b"share_id=" + sid.encode() + b";subpath=../canary.txt"]

        statuses = {}
        for query in cases:
            for endpoint in ENDPOINTS:
                status, body = self.exchange("GET", endpoint.encode() + b"?" + query)
                statuses[status] = statuses.get(status, 0) + 1
                self.check_reply(endpoint + "?" + query[:200].decode("latin-1"), status, body)
            # An upload through the same sub-path, with a name that itself
            # tries to climb.
            for name in (b"up.txt", b"../up-escape.txt", b"..\\up-escape.txt",
                         b"C:\\up-escape.txt", b"/tmp/up-escape.txt"):
                payload, ctype = multipart([(name, b"upload payload")])
                status, body = self.exchange(
                    "POST", b"/api/upload?" + query, payload,
                    [b"Content-Type: " + ctype.encode()])
                statuses[status] = statuses.get(status, 0) + 1
                self.check_reply("upload " + query[:200].decode("latin-1"), status, body)

        after_outside = tree_files(self.served.tmp) - {
            os.path.relpath(os.path.join(self.served.shared, p), self.served.tmp)
            for p in tree_files(self.served.shared)}
        landed_outside = sorted(after_outside - before_outside)
        for path in (os.path.join(self.served.tmp, "canary.txt"),
                     os.path.join(self.served.outer, "canary.txt")):
            with open(path, "rb") as f:
                self.assertEqual(f.read(), CANARY, path)
        # Nothing but plain names appeared inside the share either.
        inside = tree_files(self.served.shared)
        stray = sorted(p for p in inside
                       if p not in ("hello.txt", "sub/inner.txt", "up.txt", "up-escape.txt",
                                    "sub/up.txt", "sub/up-escape.txt"))

        figure("traversal requests tried", self.tried)
        figure("traversal reply statuses", dict(sorted(statuses.items(), key=str)))
        figure("traversal escapes found", len(self.escapes) + len(landed_outside))
        self.assertEqual(self.escapes, [])
        self.assertEqual(landed_outside, [])
        self.assertEqual(stray, [])
        # The server is still serving.
        self.assertEqual(self.served.request("GET", "/api/status")[0], 200)


if __name__ == "__main__":
    unittest.main()
