"""Pictures made to cost the server's thumbnailer memory or CPU out of all
proportion to their size: decompression bombs, a truncated file and a JPEG
that repeats its last scan, each asked for many times at once and then
abandoned, while another client is served."""

import os
import shutil
import socket
import struct
import subprocess
import time
import unittest
import urllib.parse
import zlib
from concurrent.futures import ThreadPoolExecutor

from common import Bystander, Served, figure


def png_chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))


def png16_bomb(side=8192):
    """A 16-bit RGBA PNG of side x side black pixels: about 510 KB of deflate
    that inflates to 512 MiB of rows, and as many again of pixels. Deflated
    in pieces that each start afresh (a full flush), so one piece made once
    stands for all."""
    rows = 64
    piece = bytes((1 + side * 8) * rows)
    z = zlib.compressobj(9)
    first = z.compress(piece) + z.flush(zlib.Z_FULL_FLUSH)
    again = z.compress(piece) + z.flush(zlib.Z_FULL_FLUSH)
    end = z.flush()[:-4]  # the last block; the checksum is of the whole
    adler = 1
    for _ in range(side // rows):
        adler = zlib.adler32(piece, adler)
    idat = first + again * (side // rows - 1) + end + struct.pack(">I", adler)
    return (b"\x89PNG\r\n\x1a\n" +
            png_chunk(b"IHDR", struct.pack(">IIBBBBB", side, side, 16, 6, 0, 0, 0)) +
            png_chunk(b"IDAT", idat) + png_chunk(b"IEND", b""))


def truncated_bmp(side=4096):
    """70 bytes of a 24-bit BMP whose header announces side x side pixels."""
    header = (b"BM" + struct.pack("<IHHI", 54 + side * side * 3, 0, 0, 54) +
              struct.pack("<IiiHHIIiiII", 40, side, side, 1, 24, 0, 0, 0, 0, 0, 0))
    return header + bytes(70 - len(header))


def canvas_gif(width=4900, height=4900):
    """A 43-byte GIF: one pixel on a canvas of width x height."""
    return (b"GIF89a" + struct.pack("<HH", width, height) +
            b"\x80\x00\x00\x00\x00\x00\xff\xff\xff!\xf9\x04\x01\x00\x00\x00\x00,"
            b"\x00\x00\x00\x00\x01\x00\x01\x00\x00\x02\x02\x44\x01\x00;")


def many_scan_jpeg(side=2048, repeats=300):
    """A progressive JPEG of one colour whose last scan repeats `repeats`
    more times: a few KB, each repetition one more pass over all the
    picture's coefficients."""
    ppm = b"P6 %d %d 255\n" % (side, side) + bytes((90, 120, 200)) * (side * side)
    jpeg = subprocess.run(["cjpeg", "-progressive", "-quality", "80"], input=ppm,
                          capture_output=True, check=True, timeout=120).stdout
    scan, end = jpeg.rfind(b"\xff\xda"), jpeg.rfind(b"\xff\xd9")
    return jpeg[:end] + jpeg[scan:end] * repeats + jpeg[end:]


class Pictures(unittest.TestCase):
    PARALLEL = 16
    ROUNDS = 28  # sizes stay within 1 to 1024

    @classmethod
    def setUpClass(cls):
        cls.bombs = {
            "png16.png": png16_bomb(),
            "cut.bmp": truncated_bmp(),
            "canvas.gif": canvas_gif(),
        }
        if shutil.which("cjpeg"):
            cls.bombs["scans.jpg"] = many_scan_jpeg()

    def setUp(self):
        self.served = Served()
        self.addCleanup(self.served.close)
        for name, data in self.bombs.items():
            with open(os.path.join(self.served.shared, name), "wb") as f:
                f.write(data)

    def target(self, name, size=256):
        return "/api/thumbnail?share_id=%s&subpath=%s&size=%d" % (
            self.served.share_id, urllib.parse.quote(name), size)

    def request_line(self, name, size):
        return ("GET %s HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n" % self.target(name, size)).encode()

    def attack_and_abandon(self, name, sizes):
        """A request for each size at once (sizes differ, so that none is
        merged with another or answered from the cache), all closed before
        any answer."""
        socks = []
        try:
            for size in sizes:
                s = socket.create_connection(("127.0.0.1", self.served.port), timeout=5)
                socks.append(s)
                s.sendall(self.request_line(name, size))
        finally:
            for s in socks:
                s.close()

    def attack(self, name):
        """Rounds of PARALLEL abandoned requests, then PARALLEL answered at
        once, for at least a second and a half (so that the bystander gets
        a fair sample) and at most ROUNDS rounds; the answers' statuses."""
        statuses = []
        end = time.perf_counter() + 1.5
        rounds = 0
        while rounds < 2 or (time.perf_counter() < end and rounds < self.ROUNDS):
            first = 32 + rounds * 2 * self.PARALLEL
            self.attack_and_abandon(name, range(first, first + self.PARALLEL))
            with ThreadPoolExecutor(self.PARALLEL) as pool:
                replies = list(pool.map(
                    lambda size: self.served.request("GET", self.target(name, size), timeout=30),
                    range(first + self.PARALLEL, first + 2 * self.PARALLEL)))
            statuses += [r[0] for r in replies]
            rounds += 1
        return rounds, statuses

    def test_bombs_are_415_without_the_memory_or_cpu(self):
        if "scans.jpg" not in self.bombs:
            figure("pictures: many-scan JPEG", "skipped, cjpeg missing")
        listing = "/api/browse?share_id=" + self.served.share_id
        self.assertEqual(self.served.request("GET", listing)[0], 200)
        for name, data in self.bombs.items():
            with self.subTest(name):
                start = time.perf_counter()
                with Bystander(self.served) as b:
                    rounds, statuses = self.attack(name)
                took = time.perf_counter() - start
                self.assertEqual(set(statuses), {415})
                b.check(self, "pictures: %s (%d bytes), %d rounds of %d abandoned + %d answered "
                        "in %.2f s" % (name, len(data), rounds, self.PARALLEL, self.PARALLEL, took))
                self.assertLess(took, 60)

if __name__ == "__main__":
    unittest.main()
