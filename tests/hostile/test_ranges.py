"""Range requests: several parts of a large file are sent from the file, not
gathered in memory, so slow or absent readers cost the server neither memory
nor anyone else's time; many or overlapping ranges get the whole file."""

import os
import socket
import time
import unittest
import urllib.parse

from common import Bystander, Served, figure

GIB = 1 << 30


def pattern(n):
    """Bytes that differ with their offset, so a misplaced part shows."""
    return bytes((i * 7 + i // 251) % 256 for i in range(n))


def split_multipart(content_type, body):
    """[(Content-Range value, part bytes)] of a multipart/byteranges body."""
    boundary = content_type.split("boundary=", 1)[1].encode()
    delim = b"--" + boundary
    parts = []
    pos = body.index(delim)
    while True:
        pos += len(delim)
        if body[pos:pos + 2] == b"--":
            break
        head_end = body.index(b"\r\n\r\n", pos)
        head = body[pos + 2:head_end].decode()
        end = body.index(b"\r\n" + delim, head_end)
        ranges = [l.split(": ", 1)[1] for l in head.split("\r\n")
                  if l.lower().startswith("content-range:")]
        parts.append((ranges[0] if ranges else None, body[head_end + 4:end]))
        pos = end + 2
    return parts


class RangeSocket:
    """One raw request for ranges of a file; its reply head is read, the
    body is left to the caller."""

    def __init__(self, served, name, ranges, rcvbuf=None):
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        if rcvbuf:
            self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, rcvbuf)
        self.sock.settimeout(10)
        self.sock.connect(("127.0.0.1", served.port))
        target = "/api/download?share_id=%s&subpath=%s" % (served.share_id,
                                                           urllib.parse.quote(name))
        self.sock.sendall(("GET %s HTTP/1.1\r\nHost: 127.0.0.1\r\nRange: %s\r\n\r\n"
                           % (target, ranges)).encode())
        data = b""
        while b"\r\n\r\n" not in data:
            chunk = self.sock.recv(4096)
            if not chunk:
                raise AssertionError("closed before the reply head: %r" % data)
            data += chunk
        head, _, self.pending = data.partition(b"\r\n\r\n")
        lines = head.decode("latin-1").split("\r\n")
        self.status = int(lines[0].split()[1])
        self.headers = {k.lower(): v for k, _, v in
                        (l.partition(": ") for l in lines[1:])}

    def read_slowly(self, seconds, piece=16384, pause=0.01):
        """Reads `piece` bytes every `pause` seconds for `seconds`; the bytes read."""
        got = self.pending
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            chunk = self.sock.recv(piece)
            if not chunk:
                break
            if len(got) < 4096:
                got += chunk
            time.sleep(pause)
        return got

    def close(self):
        self.sock.close()


class MultipartRanges(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.served = Served()
        cls.small = pattern(100000)
        with open(os.path.join(cls.served.shared, "small.bin"), "wb") as f:
            f.write(cls.small)
        big = os.path.join(cls.served.shared, "big.bin")
        with open(big, "wb"):
            pass
        os.truncate(big, GIB)  # sparse: costs the disk nothing

    @classmethod
    def tearDownClass(cls):
        cls.served.close()

    def download(self, name, ranges):
        path = "/api/download?share_id=%s&subpath=%s" % (self.served.share_id, name)
        status, headers, body = self.served.request("GET", path, headers={"Range": ranges})
        return status, {k.lower(): v for k, v in headers}, body

    def test_halves_of_a_large_file_read_slowly_or_not_at_all(self):
        half = GIB // 2
        halves = "bytes=0-%d,%d-%d" % (half - 1, half, GIB - 1)
        # Sixteen parts spread over the file, the most one request may ask.
        sixteen = "bytes=" + ",".join("%d-%d" % (i * (GIB // 16), i * (GIB // 16) + (1 << 26) - 1)
                                      for i in range(16))
        fds_before = self.served.fds()
        held = []
        try:
            with Bystander(self.served) as b:
                slow = RangeSocket(self.served, "big.bin", halves, rcvbuf=65536)
                held.append(slow)
                for ranges in (halves, halves, sixteen, sixteen):
                    held.append(RangeSocket(self.served, "big.bin", ranges, rcvbuf=65536))
                fds_held = self.served.fds()
                first = slow.read_slowly(3.0)
            b.check(self, "multi-part ranges of a 1 GiB file, 1 slow and 4 unread readers")
        finally:
            for s in held:
                s.close()
        figure("server descriptors before / with 5 range replies under way",
               "%d / %d" % (fds_before, fds_held))
        for s in held:
            self.assertEqual(s.status, 206)
            self.assertTrue(s.headers["content-type"].startswith("multipart/byteranges; boundary="))
        # The first part text as sent, and the exact length of the whole.
        boundary = slow.headers["content-type"].split("boundary=", 1)[1]
        opening = "--%s\r\nContent-Range: bytes 0-%d/%d\r\nContent-Type: " % (boundary, half - 1,
                                                                               GIB)
        self.assertTrue(first.startswith(opening.encode()), first[:200])
        part_type = first[len(opening):first.index(b"\r\n", len(opening))].decode()
        texts = sum(len("--%s\r\nContent-Range: bytes %d-%d/%d\r\nContent-Type: %s\r\n\r\n"
                        % (boundary, start, start + half - 1, GIB, part_type))
                    for start in (0, half)) + 2 + len("\r\n--%s--\r\n" % boundary)
        self.assertEqual(int(slow.headers["content-length"]), GIB + texts)
        # A socket and one handle on the file each, however many parts.
        self.assertLessEqual(fds_held - fds_before, 2 * len(held) + 4)

    def test_parts_of_a_small_file_are_byte_exact(self):
        status, headers, body = self.download("small.bin", "bytes=20000-49999,-100,0-9,90000-90099")
        self.assertEqual(status, 206)
        self.assertEqual(int(headers["content-length"]), len(body))
        parts = split_multipart(headers["content-type"], body)
        want = [(20000, 30000), (99900, 100), (0, 10), (90000, 100)]
        self.assertEqual([r for r, _ in parts],
                         ["bytes %d-%d/100000" % (s, s + n - 1) for s, n in want])
        for (_, data), (start, n) in zip(parts, want):
            self.assertEqual(data, self.small[start:start + n])

    def test_many_or_overlapping_ranges_get_the_whole_file(self):
        cases = [
            ("nine thousand 0-0", "bytes=" + ",".join(["0-0"] * 9000)),
            ("seventeen", "bytes=" + ",".join("%d-%d" % (i * 100, i * 100 + 9) for i in range(17))),
            ("overlapping", "bytes=0-50000,50000-"),
        ]
        for label, ranges in cases:
            with self.subTest(label):
                status, headers, body = self.download("small.bin", ranges)
                self.assertEqual(status, 200)
                self.assertEqual(int(headers["content-length"]), len(self.small))
                self.assertEqual(body, self.small)
        status, _, _ = self.download("small.bin", "bytes=0-49999,50000-")  # adjacent
        self.assertEqual(status, 206)


if __name__ == "__main__":
    unittest.main()
