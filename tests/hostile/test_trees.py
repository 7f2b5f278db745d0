"""Hostile trees: a folder nested thousands of levels deep must cost the
server memory that grows with the depth, never with its square, and a bounded
number of descriptors, while every file in it reaches the archive."""

import io
import os
import subprocess
import threading
import time
import unittest
import zipfile
from urllib.parse import quote

from common import Served, figure

DEPTH = 2000


def make_deep_tree(top, depth):
    """`depth` nested folders "d" below `top`, each with a small file, built
    relative to descriptors: the full path is longer than the system allows
    in one call."""
    fd = os.open(top, os.O_RDONLY | os.O_DIRECTORY)
    try:
        for level in range(depth):
            with open(os.open("f.txt", os.O_WRONLY | os.O_CREAT, 0o644, dir_fd=fd), "wb") as f:
                f.write(b"level %d\n" % level)
            os.mkdir("d", dir_fd=fd)
            nxt = os.open("d", os.O_RDONLY | os.O_DIRECTORY, dir_fd=fd)
            os.close(fd)
            fd = nxt
        with open(os.open("bottom.txt", os.O_WRONLY | os.O_CREAT, 0o644, dir_fd=fd), "wb") as f:
            f.write(b"the bottom\n")
    finally:
        os.close(fd)


class DeepTree(unittest.TestCase):
    def setUp(self):
        self.served = Served()
        self.addCleanup(self.served.close)
        deep = os.path.join(self.served.shared, "sub", "d")
        # GNU rm walks by descriptor: a path this long is no problem to it.
        self.addCleanup(subprocess.run, ["rm", "-rf", deep], check=True)
        started = time.time()
        make_deep_tree(os.path.join(self.served.shared, "sub"), DEPTH)
        figure("deep tree build time (s)", "%.2f" % (time.time() - started))

    def test_deep_tree_zips_in_bounded_memory_and_descriptors(self):
        s = self.served
        target = "/api/zip?share_id=%s&subpath=%s" % (s.share_id, quote("sub"))
        # A small archive first, so that what the first request of any kind
        # costs is in the idle figure.
        status, _, _ = s.request("GET", "/api/zip?share_id=%s&subpath=%s" %
                                 (s.share_id, quote("hello.txt")))
        self.assertEqual(status, 200)
        idle_rss, idle_hwm = s.memory()
        idle_fds = s.fds()
        peak_fds = [idle_fds]
        stop = threading.Event()

        def watch():
            while not stop.is_set():
                try:
                    peak_fds[0] = max(peak_fds[0], s.fds())
                except OSError:
                    pass
                time.sleep(0.005)

        watcher = threading.Thread(target=watch)
        watcher.start()
        started = time.time()
        try:
            status, _, body = s.request("GET", target, timeout=120)
        finally:
            stop.set()
            watcher.join()
        elapsed = time.time() - started
        rss, hwm = s.memory()
        self.assertEqual(status, 200)
        archive = zipfile.ZipFile(io.BytesIO(body))
        self.assertIsNone(archive.testzip())
        names = archive.namelist()
        bottom = "d/" * DEPTH + "bottom.txt"
        figure("deep tree levels / entries / archive bytes", "%d / %d / %d" %
               (DEPTH, len(names), len(body)))
        figure("deep tree ZIP time (s)", "%.2f" % elapsed)
        figure("deep tree VmHWM idle / after (KiB), growth bound", "%d / %d, %d" %
               (idle_hwm, hwm, 16384))
        figure("deep tree descriptors idle / peak", "%d / %d" % (idle_fds, peak_fds[0]))
        # Every file of every level, down to the last (and inner.txt of the
        # share's own sub-folder).
        self.assertEqual(len(names), 2 * DEPTH + 2)
        self.assertIn(bottom, names)
        self.assertEqual(archive.read(bottom), b"the bottom\n")
        self.assertLess(hwm - idle_hwm, 16384)
        self.assertLess(peak_fds[0] - idle_fds, 64)


if __name__ == "__main__":
    unittest.main()
