"""Uploads store what they say and nothing else: no setuid bit survives a
replacement, names that pose as the server's temporaries or carry control
characters are skipped while their siblings are stored, names are read as
browsers write them, and a folder that cannot be written is refused."""

import json
import os
import stat
import subprocess
import unittest

from common import Served, figure, multipart


class Uploads(unittest.TestCase):
    def setUp(self):
        self.served = Served()
        self.addCleanup(self.served.close)

    def upload(self, files, subpath=""):
        body, ctype = multipart(files)
        path = "/api/upload?share_id=" + self.served.share_id
        if subpath:
            path += "&subpath=" + subpath
        status, headers, reply = self.served.request("POST", path, body=body,
                                                     headers={"Content-Type": ctype})
        return status, dict((k.lower(), v) for k, v in headers), reply

    def read(self, name):
        with open(os.path.join(self.served.shared, name), "rb") as f:
            return f.read()

    def test_replacing_a_setuid_file_drops_the_bit(self):
        target = os.path.join(self.served.shared, "tool")
        with open(target, "wb") as f:
            f.write(b"#!/bin/sh\necho trusted\n")
        os.chmod(target, 0o4755)
        status, _, reply = self.upload([(b"tool", b"#!/bin/sh\necho planted\n")])
        mode = stat.S_IMODE(os.stat(target).st_mode)
        figure("setuid file replaced by upload", "mode %o" % mode)
        self.assertEqual((status, json.loads(reply)), (200, {"status": "success", "uploaded": 1}))
        self.assertEqual(self.read("tool"), b"#!/bin/sh\necho planted\n")
        self.assertEqual(mode, 0o755)

    def test_names_that_cannot_be_stored_are_skipped_and_counted(self):
        posing = b".upload-1-0123456789abcdef.tmp"
        status, _, reply = self.upload([
            (b"before.txt", b"before"),
            (posing, b"hidden from listings and archives"),
            (b"cr%0D.txt", b"carriage return"),
            (b"lf%0A.txt", b"line feed"),
            (b"esc\x1b[2J.txt", b"escape"),
            (b"a\\", b"a backslash"),
            (b"say %22hi%22.txt", b"quoted"),
            (b"after.txt", b"after"),
        ])
        figure("upload of posing and control-character names", reply.decode().strip())
        self.assertEqual(status, 200)
        self.assertEqual(json.loads(reply), {"status": "success", "uploaded": 4, "skipped": 4})
        self.assertEqual(self.read("before.txt"), b"before")
        self.assertEqual(self.read("after.txt"), b"after")
        self.assertEqual(self.read("a\\"), b"a backslash")
        self.assertEqual(self.read('say "hi".txt'), b"quoted")
        self.assertEqual(sorted(os.listdir(self.served.shared)),
                         ["a\\", "after.txt", "before.txt", "hello.txt", 'say "hi".txt', "sub"])
        # The names are listed as stored.
        status, _, listing = self.served.request(
            "GET", "/api/browse?share_id=" + self.served.share_id)
        self.assertEqual(status, 200)
        names = sorted(f["name"] for f in json.loads(listing)["items"])
        self.assertEqual(names, ["a\\", "after.txt", "before.txt", "hello.txt", 'say "hi".txt',
                                 "sub"])

    def lock_folder(self, folder):
        """Makes `folder` impossible to write for the server: read-only
        permission bits for an ordinary account, a read-only mount for the
        superuser (whom permission bits do not stop)."""
        if os.geteuid() != 0:
            os.chmod(folder, 0o555)
            self.addCleanup(os.chmod, folder, 0o755)
            return
        r = subprocess.run(["mount", "-t", "tmpfs", "-o", "ro,size=64k", "tmpfs", folder],
                           capture_output=True)
        if r.returncode != 0:
            self.skipTest("running as the superuser and cannot mount a read-only folder: %s" %
                          r.stderr.decode().strip())
        self.addCleanup(subprocess.run, ["umount", "-l", folder], capture_output=True)

    def test_folder_that_cannot_be_written_is_403(self):
        folder = os.path.join(self.served.shared, "locked")
        os.mkdir(folder)
        self.lock_folder(folder)
        status, headers, reply = self.upload([(b"a.txt", b"a"), (b"b.txt", b"b")],
                                             subpath="locked")
        figure("upload into a read-only folder", "%d %s" % (status, reply.decode().strip()))
        self.assertEqual(status, 403)
        self.assertEqual(headers["content-type"], "text/plain; charset=utf-8")
        self.assertEqual(reply, b"Permission denied\n")
        self.assertEqual(os.listdir(folder), [])


if __name__ == "__main__":
    unittest.main()
