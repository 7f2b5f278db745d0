"""Clients that hold a request open: a body promised and never sent, or a
reply never read, keeps a connection, never one of the server's workers."""

import os
import socket
import time
import unittest

from common import Bystander, Served, figure, multipart, raw_exchange, read_to_end

PIN = "4321"
# Comfortably more than the server's workers.
HOLDERS = 40


class StalledBodies(unittest.TestCase):
    def setUp(self):
        self.served = Served(pin=PIN)
        self.addCleanup(self.served.close)
        self.socks = []
        self.addCleanup(lambda: [s.close() for s in self.socks])

    def hold(self, path):
        """A POST whose header promises a body that never comes."""
        s = socket.create_connection(("127.0.0.1", self.served.port), timeout=10)
        s.sendall(b"POST " + path + b" HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                  b"Content-Type: application/json\r\nContent-Length: 20\r\n\r\n")
        self.socks.append(s)

    def test_small_bodies_that_never_come_hold_no_worker(self):
        s = self.served
        with Bystander(s) as b:
            for i in range(HOLDERS):
                self.hold((b"/api/pin", b"/api/share", b"/api/unshare")[i % 3])
            b.wait_probes(20)
            # The owner enters the PIN meanwhile.
            reply = raw_exchange(s.port, b'POST /api/pin HTTP/1.1\r\nHost: 127.0.0.1\r\n'
                                 b'Content-Type: application/json\r\nContent-Length: 14\r\n'
                                 b'Connection: close\r\n\r\n{"pin":"4321"}')
            self.assertTrue(reply.startswith(b"HTTP/1.1 200 "), reply[:200])
        b.check(self, "%d bodies promised and never sent" % HOLDERS)

    def test_uploads_that_stall_hold_no_worker(self):
        s = self.served
        head = (b"--b0undary\r\nContent-Disposition: form-data; name=\"files\"; "
                b"filename=\"stalled.bin\"\r\nContent-Type: application/octet-stream\r\n\r\n")
        with Bystander(s) as b:
            for _ in range(HOLDERS):
                sock = socket.create_connection(("127.0.0.1", s.port), timeout=10)
                self.socks.append(sock)
                sock.sendall(b"POST /api/upload?share_id=" + s.share_id.encode() +
                             b" HTTP/1.1\r\nHost: 127.0.0.1\r\nX-PIN: " + PIN.encode() +
                             b"\r\nContent-Type: multipart/form-data; boundary=b0undary\r\n"
                             b"Content-Length: 1000000\r\n\r\n" + head + b"x" * 1000)
            b.wait_probes(20)
            # A whole upload from the owner goes through meanwhile.
            body, ctype = multipart([(b"fine.txt", b"fine\n")])
            status, _, reply = s.request("POST", "/api/upload?share_id=" + s.share_id, body=body,
                                         headers={"Content-Type": ctype})
            self.assertEqual(status, 200, reply)
        b.check(self, "%d uploads stalled mid-body" % HOLDERS)
        with open(os.path.join(s.shared, "fine.txt"), "rb") as f:
            self.assertEqual(f.read(), b"fine\n")

    def zip_unread(self, sid):
        """An archive asked for and never read: the reply fills the socket's
        buffers and waits to be sent."""
        sock = socket.create_connection(("127.0.0.1", self.served.port), timeout=10)
        sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
        self.socks.append(sock)
        sock.sendall(b"GET /api/zip?share_id=" + sid + b"&subpath=big HTTP/1.1\r\n"
                     b"Host: 127.0.0.1\r\nX-PIN: " + PIN.encode() + b"\r\n\r\n")
        return sock

    def make_big_folder(self):
        big = os.path.join(self.served.shared, "big")
        os.mkdir(big)
        # Incompressible and named as a photo: stored, and larger than the
        # buffers between the server and a client that does not read.
        with open(os.path.join(big, "photo.jpg"), "wb") as f:
            f.write(b"\xff\xd8\xff\xe0" + os.urandom(8 << 20))

    def test_one_address_cannot_take_every_worker(self):
        s = self.served
        self.make_big_folder()
        with Bystander(s) as b:
            for _ in range(HOLDERS):
                self.zip_unread(s.share_id.encode())
            b.wait_probes(40)
        b.check(self, "%d archives never read from one address" % HOLDERS)

    def test_a_body_sent_later_is_still_read(self):
        s = socket.create_connection(("127.0.0.1", self.served.port), timeout=10)
        self.addCleanup(s.close)
        s.sendall(b"POST /api/pin HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                  b"Content-Type: application/json\r\nContent-Length: 14\r\n"
                  b"Connection: close\r\n\r\n{\"pin\":")
        # A pause between the pieces, so that they reach the server apart.
        time.sleep(0.2)
        s.sendall(b'"4321"}')
        reply = read_to_end(s)
        self.assertTrue(reply.startswith(b"HTTP/1.1 200 "), reply[:200])
        self.assertIn(b'"valid":true', reply)


if __name__ == "__main__":
    unittest.main()
