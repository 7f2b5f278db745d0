"""The file endpoints of the real executable: a ranged download, a ZIP that an
independent reader accepts, and an upload. Runs in both lanes (under Wine for
the .exe)."""

import io
import json
import os
import tempfile
import unittest
import urllib.parse
import urllib.request
import zipfile

from harness import AppData, Instance, free_port, get_json, native_path


class Files(unittest.TestCase):
    def setUp(self):
        self.appdata = AppData()
        self.addCleanup(self.appdata.cleanup)
        folder = tempfile.TemporaryDirectory()
        self.addCleanup(folder.cleanup)
        self.folder = folder.name
        with open(os.path.join(self.folder, "a.txt"), "wb") as f:
            f.write(bytes(range(256)) * 4)
        os.mkdir(os.path.join(self.folder, "sub"))
        with open(os.path.join(self.folder, "sub", "b.txt"), "wb") as f:
            f.write(b"hello " * 1000)
        inst = Instance(self.appdata, "--port=%d" % free_port(), "--share", self.folder)
        self.addCleanup(inst.stop)
        self.port = inst.wait_serving(timeout=60)
        shares = get_json(self.port, "/api/shares")
        self.assertEqual([s["path"] for s in shares], [native_path(self.folder)])
        self.share_id = shares[0]["id"]

    def url(self, endpoint, subpath):
        query = urllib.parse.urlencode({"share_id": self.share_id, "subpath": subpath})
        return "http://127.0.0.1:%d/api/%s?%s" % (self.port, endpoint, query)

    def test_ranged_download(self):
        req = urllib.request.Request(self.url("download", "a.txt"), headers={"Range": "bytes=10-19"})
        with urllib.request.urlopen(req, timeout=30) as r:
            self.assertEqual(r.status, 206)
            self.assertEqual(r.headers["Content-Range"], "bytes 10-19/1024")
            self.assertEqual(r.read(), bytes(range(10, 20)))

    def test_zip_of_the_share(self):
        with urllib.request.urlopen(self.url("zip", ""), timeout=60) as r:
            data = r.read()
        archive = zipfile.ZipFile(io.BytesIO(data))
        self.assertIsNone(archive.testzip())
        self.assertEqual(archive.namelist(), ["a.txt", "sub/", "sub/b.txt"])
        self.assertEqual(archive.read("sub/b.txt"), b"hello " * 1000)

    def test_upload(self):
        boundary = "----zentboundary"
        body = ("--%s\r\nContent-Disposition: form-data; name=\"files\"; filename=\"up.txt\"\r\n"
                "Content-Type: text/plain\r\n\r\nuploaded bytes\r\n--%s--\r\n" % (boundary, boundary))
        req = urllib.request.Request(
            self.url("upload", "sub"), data=body.encode(), method="POST",
            headers={"Content-Type": "multipart/form-data; boundary=" + boundary})
        with urllib.request.urlopen(req, timeout=60) as r:
            self.assertEqual(json.loads(r.read()), {"status": "success", "uploaded": 1})
        with open(os.path.join(self.folder, "sub", "up.txt"), "rb") as f:
            self.assertEqual(f.read(), b"uploaded bytes")


if __name__ == "__main__":
    unittest.main()
