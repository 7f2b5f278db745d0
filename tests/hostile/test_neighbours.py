"""Neighbours: the devices of one IPv6 network are no single client to the PIN
lockout; a client cannot use up the descriptors the server needs, nor hold
the connection cap with requests that never end their header. Another address
is answered promptly throughout (common.Bystander)."""

import os
import resource
import socket
import unittest

from common import (WINDOWS, Bystander, Served, add_loopback_ipv6, figure, raise_fd_limit,
                    request_from)

PIN = "4321"


def attackers(count):
    """Loopback sources other than the bystander's 127.0.0.2."""
    return ["127.0.0.%d" % (3 + i) for i in range(count)]


def flood(test, port, sources, per_source, payload, lan_like=False):
    """Opens `per_source` connections from each source, each sending
    `payload` and reading nothing; returns those the server kept."""
    socks = []
    test.addCleanup(lambda: [s.close() for s in socks])
    for source in sources:
        for _ in range(per_source):
            s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
            socks.append(s)
            s.settimeout(10)
            if lan_like:
                # A LAN's segment size and a small window: loopback's 64 KiB
                # segments would make the kernel give each unread reply a
                # send buffer of megabytes (gigabytes in all, for the whole
                # machine), which a network client cannot make it do.
                s.setsockopt(socket.IPPROTO_TCP, socket.TCP_MAXSEG, 1448)
                s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
            s.bind((source, 0))
            try:
                s.connect(("127.0.0.1", port))
                s.sendall(payload)
            except OSError:
                pass  # closed at once: the source is over its cap
    return socks


def still_open(socks):
    """Sockets the server has not closed (of ones it sends nothing on)."""
    count = 0
    for s in socks:
        s.setblocking(False)
        try:
            if s.recv(1, socket.MSG_PEEK) != b"":
                count += 1
        except BlockingIOError:
            count += 1
        except OSError:
            pass
    return count


def descriptors(pid):
    """(sockets, other descriptors) the process holds."""
    sockets = files = 0
    for fd in os.listdir("/proc/%d/fd" % pid):
        try:
            target = os.readlink("/proc/%d/fd/%s" % (pid, fd))
        except OSError:
            continue  # closed meanwhile
        if target.startswith("socket:"):
            sockets += 1
        else:
            files += 1
    return sockets, files


def open_file_limits(pid):
    with open("/proc/%d/limits" % pid) as f:
        for line in f:
            if line.startswith("Max open files"):
                soft, hard = line.split()[3:5]
                return int(soft), int(hard)
    raise AssertionError("no open-file limit in /proc/%d/limits" % pid)


class IPv6Neighbours(unittest.TestCase):
    NET = "2001:db8:5:6::"

    def setUp(self):
        self.devices = [self.NET + "%x" % n for n in range(0x10, 0x1b)]
        self.elsewhere = "2001:db8:5:7::10"
        add_loopback_ipv6(self, self.devices + [self.elsewhere])
        self.served = Served(pin=PIN)
        self.addCleanup(self.served.close)
        self.browse = "/api/browse?share_id=" + self.served.share_id

    def guess(self, source, pin):
        status, headers, _ = request_from(self.served, source, "GET", self.browse,
                                          headers={"X-PIN": pin}, timeout=60)
        return status, headers

    def test_a_device_locks_out_itself_and_its_network_only_after_a_hundred(self):
        with Bystander(self.served) as b:
            first, neighbour = self.devices[0], self.devices[1]
            for i in range(10):
                self.assertEqual(self.guess(first, "%04d" % i)[0], 401, i)
            self.assertEqual(self.guess(first, PIN)[0], 429)
            # Its neighbour in the /64 is another device.
            self.assertEqual(self.guess(neighbour, PIN)[0], 200)
            # Ten devices with ten wrong PINs each: every one is evaluated.
            for device in self.devices[1:10]:
                for i in range(10):
                    self.assertEqual(self.guess(device, "%04d" % i)[0], 401, (device, i))
            # Then the /64 is locked, for devices that guessed nothing too.
            status, headers = self.guess(self.devices[10], PIN)
            self.assertEqual(status, 429)
            self.assertTrue(0 < int(headers["retry-after"]) <= 600)
            self.assertEqual(self.guess(self.elsewhere, PIN)[0], 200)
        figure("IPv6 /64 with 100 wrong PINs from 10 devices",
               "device locked after 10, neighbour accepted, /64 locked after 100")
        b.check(self, "listing while one IPv6 /64 guesses PINs")


class Flood(unittest.TestCase):
    """Opens PER_SOURCE connections from each of SOURCES addresses."""

    SOURCES = 0
    PER_SOURCE = 125

    def setUp(self):
        if raise_fd_limit(8192) < 2 * self.SOURCES * self.PER_SOURCE:
            self.skipTest("open-file limit of the test too low")


@unittest.skipIf(WINDOWS, "descriptor limits are a Linux matter")
class Descriptors(Flood):
    SOURCES = 7

    def test_a_low_soft_limit_is_raised_and_unread_downloads_leave_room(self):
        own_hard = resource.getrlimit(resource.RLIMIT_NOFILE)[1]
        # (soft, hard) of the server at start: a low soft limit under a high
        # hard one is raised; a low hard one makes the cap smaller.
        for soft, hard in ((256, 4096), (512, 512)):
            if own_hard != resource.RLIM_INFINITY and own_hard < hard:
                continue
            with self.subTest(soft=soft, hard=hard):
                self.downloads_under(soft, hard)

    def downloads_under(self, soft, hard):
        served = Served(preexec_fn=lambda: resource.setrlimit(resource.RLIMIT_NOFILE,
                                                              (soft, hard)))
        self.addCleanup(served.close)
        with open(os.path.join(served.shared, "big.bin"), "wb") as f:
            f.truncate(1 << 30)
        limits = open_file_limits(served.pid)
        self.assertEqual(limits, (hard, hard))
        request = ("GET /api/download?share_id=%s&subpath=big.bin HTTP/1.1\r\n"
                   "Host: 127.0.0.1\r\n\r\n" % served.share_id).encode()
        b = Bystander(served)
        socks = flood(self, served.port, attackers(self.SOURCES), self.PER_SOURCE, request,
                      lan_like=True)
        # Probes while the downloads are held, after the burst that set them up.
        with b:
            b.wait_probes(50)
            sockets, files = descriptors(served.pid)
        figure("unread downloads, soft limit %d of %d at start" % (soft, hard),
               "limit now %d; %d attempted, server holds %d sockets and %d other descriptors" %
               (limits[0], len(socks), sockets, files))
        b.check(self, "listing during 7 x 125 unread downloads (limit %d:%d at start)" %
                (soft, hard))
        self.assertLess(sockets + files, limits[0])
        served.close()
        for s in socks:
            s.close()


class HeaderFlood(Flood):
    SOURCES = 8

    def test_connections_short_of_a_header_make_room_at_the_cap(self):
        served = Served()
        self.addCleanup(served.close)
        b = Bystander(served)
        socks = flood(self, served.port, attackers(self.SOURCES), self.PER_SOURCE, b"G")
        # Probes while the connections are held, after the burst that made them.
        with b:
            b.wait_probes(50)
            held = still_open(socks)
        figure("connections that sent only G", "%d of %d still open after %d probes" %
               (held, len(socks), len(b.times)))
        b.check(self, "listing with 1,000 connections short of a header")
        # The cap was reached, and each probe at the cap took the place of
        # one of them, no more.
        self.assertLess(held, len(socks))
        self.assertGreaterEqual(held, len(socks) - len(b.times))


if __name__ == "__main__":
    unittest.main()
