"""Faults: the server killed while it writes its registry, a disk that fills up
during an upload, and clients that vanish in the middle of a transfer."""

import base64
import http.client
import json
import os
import random
import socket
import struct
import subprocess
import tempfile
import threading
import time
import unittest

from common import Served, figure, multipart


def post_json(port, path, value, headers):
    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=5)
    try:
        conn.request("POST", path, body=json.dumps(value),
                     headers=dict({"Content-Type": "application/json"}, **headers))
        r = conn.getresponse()
        r.read()
        return r.status
    finally:
        conn.close()


def temp_debris(folder):
    return sorted(n for n in os.listdir(folder) if n.startswith(".") or n.endswith(".tmp"))


class KillDuringWrites(unittest.TestCase):
    ROUNDS = 20
    CLIENTS = 8

    def setUp(self):
        self.served = Served()
        self.addCleanup(self.served.close)
        self.folders = []
        for i in range(self.CLIENTS):
            path = os.path.join(self.served.outer, "f%d" % i)
            os.mkdir(path)
            self.folders.append(path)

    def test_registry_survives_kill_nine_during_share_and_unshare(self):
        s = self.served
        document = os.path.join(s.appdata.config, "shares.json")
        allowed = set(self.folders) | {s.shared}
        rng = random.Random(7)
        writes = 0
        states = []
        for round_no in range(self.ROUNDS):
            stop = threading.Event()
            done = [0] * self.CLIENTS
            owner = s.appdata.owner_headers()  # each start makes a new token

            def client(i):
                port = s.port
                while not stop.is_set():
                    for path in ("/api/share", "/api/unshare"):
                        try:
                            if post_json(port, path, {"path": self.folders[i]}, owner) == 200:
                                done[i] += 1
                        except OSError:
                            return

            workers = [threading.Thread(target=client, args=(i,)) for i in range(self.CLIENTS)]
            for t in workers:
                t.start()
            time.sleep(rng.uniform(0.2, 0.8))
            os.kill(s.pid, 9)
            s.inst.proc.wait()
            stop.set()
            for t in workers:
                t.join(timeout=30)
            writes += sum(done)

            with open(document, "rb") as f:
                text = f.read()
            s.kill()
            s.start()
            served = {rec["path"] for rec in s.shares()}
            with self.subTest(round=round_no):
                value = json.loads(text)  # always a whole document
                on_disk = {rec["path"] for rec in value["shares"].values()}
                self.assertLessEqual(on_disk, allowed)
                self.assertIn(s.shared, on_disk)
                states.append(len(on_disk) - 1)
                # The restarted instance holds exactly what the last write left.
                self.assertEqual(served, on_disk)

        debris = temp_debris(s.appdata.config)
        figure("kill -9 rounds", "%d rounds, %d clients, %d successful share/unshare writes" %
               (self.ROUNDS, self.CLIENTS, writes))
        figure("kill -9 folders shared at each kill", states)
        figure("kill -9 temporary files left in the settings folder", debris)
        self.assertGreater(writes, 0)


class DiskFull(unittest.TestCase):
    SIZE = 2 << 20

    def setUp(self):
        self.served = Served()
        self.addCleanup(self.served.close)
        self.mount = self.served.shared
        r = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=%d" % self.SIZE, "tmpfs",
                            self.mount], capture_output=True)
        if r.returncode != 0:
            self.skipTest("cannot mount a tmpfs here: %s" % r.stderr.decode().strip())
        self.addCleanup(subprocess.run, ["umount", "-l", self.mount], capture_output=True)

    def test_upload_that_fills_the_disk_keeps_the_old_file(self):
        old = os.urandom(512 << 10)
        with open(os.path.join(self.mount, "big.bin"), "wb") as f:
            f.write(old)
        small1, small2 = os.urandom(10000), os.urandom(20000)
        body, ctype = multipart([(b"small1.bin", small1), (b"big.bin", os.urandom(3 << 20)),
                                 (b"small2.bin", small2)])
        status, _, reply = self.served.request(
            "POST", "/api/upload?share_id=" + self.served.share_id, body=body,
            headers={"Content-Type": ctype}, timeout=60)
        with open(os.path.join(self.mount, "big.bin"), "rb") as f:
            after = f.read()
        debris = temp_debris(self.mount)
        figure("full disk upload reply", "%d %s" % (status, reply.decode().strip()))
        figure("full disk temporary files left", debris)
        self.assertEqual(after, old)
        self.assertEqual(debris, [])
        self.assertEqual(status, 200)
        self.assertEqual(json.loads(reply)["uploaded"], 2)
        for name, data in (("small1.bin", small1), ("small2.bin", small2)):
            with open(os.path.join(self.mount, name), "rb") as f:
                self.assertEqual(f.read(), data, name)
        self.assertEqual(sorted(os.listdir(self.mount)), ["big.bin", "small1.bin", "small2.bin"])


    def test_resumable_upload_that_fills_the_disk_keeps_its_bytes_for_a_retry(self):
        data = os.urandom(3 << 20)
        tus = {"Tus-Resumable": "1.0.0"}
        meta = "share_id %s,filename %s" % (
            base64.b64encode(self.served.share_id.encode()).decode(),
            base64.b64encode(b"big.bin").decode())
        # The length is left open: a known one would be refused at once for want of space.
        status, headers, _ = self.served.request("POST", "/api/uploads", headers=dict(
            tus, **{"Upload-Defer-Length": "1", "Upload-Metadata": meta}))
        self.assertEqual(status, 201)
        url = dict(headers)["Location"]
        piece = dict(tus, **{"Content-Type": "application/offset+octet-stream"})
        status, headers, reply = self.served.request(
            "PATCH", url, body=data, headers=dict(piece, **{"Upload-Offset": "0"}), timeout=60)
        figure("full disk resumable reply", "%d %s" % (status, reply.decode().strip()))
        self.assertEqual(status, 507)
        offset = int(dict(headers)["Upload-Offset"])
        self.assertGreater(offset, 0)
        self.assertLess(offset, len(data))
        status, headers, _ = self.served.request("HEAD", url, headers=tus)
        self.assertEqual(int(dict(headers)["Upload-Offset"]), offset)
        # Space is freed: the upload goes on from where it stopped.
        subprocess.run(["mount", "-o", "remount,size=%d" % (4 * self.SIZE), self.mount],
                       check=True, capture_output=True)
        status, _, reply = self.served.request(
            "PATCH", url, body=data[offset:], headers=dict(
                piece, **{"Upload-Offset": str(offset), "Upload-Length": str(len(data))}))
        self.assertEqual(status, 204, reply)
        with open(os.path.join(self.mount, "big.bin"), "rb") as f:
            self.assertEqual(f.read(), data)
        self.assertEqual(temp_debris(self.mount), [])


class VanishingClients(unittest.TestCase):
    TIMES = 100
    FILE = 8 << 20  # larger than loopback socket buffers, and incompressible

    def setUp(self):
        self.served = Served()
        self.addCleanup(self.served.close)
        big = os.path.join(self.served.shared, "big")
        os.mkdir(big)
        with open(os.path.join(big, "rand.bin"), "wb") as f:
            f.write(os.urandom(self.FILE))

    def connect(self, abortive):
        sock = socket.create_connection(("127.0.0.1", self.served.port), timeout=10)
        if abortive:
            # Close with a reset rather than an orderly end.
            sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        return sock

    def vanish_mid_reply(self, target, abortive):
        sock = self.connect(abortive)
        try:
            sock.sendall(b"GET " + target + b" HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")
            got = 0
            while got < 64 << 10:
                chunk = sock.recv(16384)
                if not chunk:
                    raise AssertionError("reply ended early")
                got += len(chunk)
        finally:
            sock.close()

    def vanish_mid_upload(self, abortive):
        s = self.served
        head = (b"--b0undary\r\nContent-Disposition: form-data; name=\"files\"; "
                b"filename=\"partial.bin\"\r\nContent-Type: application/octet-stream\r\n\r\n")
        sock = self.connect(abortive)
        try:
            sock.sendall(b"POST /api/upload?share_id=" + s.share_id.encode() +
                         b" HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                         b"Content-Type: multipart/form-data; boundary=b0undary\r\n"
                         b"Content-Length: %d\r\n\r\n" % (self.FILE + len(head) + 100) + head)
            sock.sendall(os.urandom(256 << 10))
        finally:
            sock.close()

    def test_server_serves_on_and_releases_everything(self):
        s = self.served
        sid = s.share_id.encode()
        # Warm up every path once so that lazily made resources count in the
        # starting figures.
        self.assertEqual(s.request("GET", "/api/zip?share_id=%s&subpath=big" % s.share_id)[0], 200)
        s.quiet()
        base_fds, base_threads = s.fds(), s.threads()
        kinds = {
            "download": lambda a: self.vanish_mid_reply(
                b"/api/download?share_id=" + sid + b"&subpath=big/rand.bin", a),
            "zip": lambda a: self.vanish_mid_reply(b"/api/zip?share_id=" + sid + b"&subpath=big", a),
            "upload": self.vanish_mid_upload,
        }
        for kind, run in kinds.items():
            with self.subTest(kind):
                start = time.time()
                for i in range(self.TIMES):
                    run(i % 2 == 1)
                # Once the server has let go of every connection, it has
                # finished with every request: what it holds then is what
                # it keeps.
                s.quiet(timeout=30)
                fds, threads = s.settle(base_fds, base_threads, timeout=15)
                figure("vanishing %s clients" % kind,
                       "%d in %.1f s; fds %d -> %d, threads %d -> %d" %
                       (self.TIMES, time.time() - start, base_fds, fds, base_threads, threads))
                self.assertEqual(s.request("GET", "/api/status")[0], 200)
                self.assertLessEqual(fds, base_fds)
                self.assertLessEqual(threads, base_threads)
        debris = temp_debris(s.shared) + temp_debris(os.path.join(s.shared, "big"))
        figure("vanishing clients: files left in the share", debris)
        self.assertEqual(debris, [])
        self.assertFalse(os.path.exists(os.path.join(s.shared, "partial.bin")))


if __name__ == "__main__":
    unittest.main()
