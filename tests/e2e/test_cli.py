"""The command line, the start-up sequence and the hand-off between processes."""

import json
import os
import re
import socket
import subprocess
import tempfile
import time
import unittest

from harness import (AppData, BINARY, Instance, WINDOWS, free_port, get_json, native_path,
                     port_is_free, post_json, remove_tree, run, wait_for_file)


class Options(unittest.TestCase):
    def setUp(self):
        self.appdata = AppData()
        self.addCleanup(self.appdata.cleanup)

    def test_help_lists_options_and_exits_zero(self):
        for flag in ("-h", "--help", "-help"):
            with self.subTest(flag=flag):
                r = run(self.appdata, flag)
                self.assertEqual(r.returncode, 0)
                text = (r.stdout + r.stderr).decode()
                for option in ("share", "unshare", "install-context-menu", "port", "pin",
                               "no-tray", "no-hide", "foreground", "daemon"):
                    self.assertIn(option, text)

    def test_unknown_option_or_bad_value_exits_two(self):
        for args in (["--bogus"], ["--port=abc"], ["--no-tray=maybe"]):
            with self.subTest(args=args):
                r = run(self.appdata, *args)
                self.assertEqual(r.returncode, 2)
                self.assertIn(b"share", r.stderr)  # the option list follows the error


@unittest.skipIf(WINDOWS, "the Windows lane runs the hand-off test only")
class StartUp(unittest.TestCase):
    def setUp(self):
        self.appdata = AppData()
        self.addCleanup(self.appdata.cleanup)

    def start(self, *args, appdata=None):
        inst = Instance(appdata or self.appdata, *args)
        self.addCleanup(inst.stop)
        return inst

    def runtime(self, appdata=None):
        appdata = appdata or self.appdata
        path = appdata.runtime_path()
        wait_for_file(path)
        for _ in range(50):
            try:
                return appdata.runtime_json()
            except OSError:
                time.sleep(0.1)
        raise AssertionError("runtime.json unreadable")

    def test_port_below_one_tries_80_first(self):
        if not port_is_free(80):
            self.skipTest("port 80 is taken on this machine")
        for value in (["--port=0"], ["--port", "-5"]):
            with self.subTest(value=value):
                inst = self.start(*value)
                self.assertEqual(inst.wait_port([80, 8080, 8081, 8888, 9090]), 80)
                inst.stop()

    def test_busy_configured_port_falls_back_in_order(self):
        blocker = socket.socket(socket.AF_INET6)
        blocker.bind(("::", 0))
        blocker.listen()
        self.addCleanup(blocker.close)
        busy = blocker.getsockname()[1]
        expected = next((p for p in (8080, 8081, 8888, 9090) if port_is_free(p)), None)
        inst = self.start("--port=%d" % busy)
        if expected is None:
            self.skipTest("all fallback ports are taken on this machine")
        self.assertEqual(inst.wait_port([expected]), expected)

    def test_runtime_record_and_share_hand_off(self):
        inst = self.start("--port=%d" % free_port())
        port = inst.wait_serving()
        record = self.runtime()
        parsed = json.loads(record)
        self.assertEqual(list(parsed), ["port", "url", "pid", "token"])
        self.assertEqual(parsed["port"], port)
        self.assertEqual(parsed["pid"], inst.proc.pid)
        self.assertRegex(parsed["token"], r"\A[0-9a-f]{32,}\Z")
        self.assertNotIn(b" ", record)
        self.assertFalse(record.endswith(b"\n"))
        # The token lets a program share any folder: the record is the user's alone.
        self.assertEqual(os.stat(self.appdata.runtime_path()).st_mode & 0o777, 0o600)

        with tempfile.TemporaryDirectory() as folder:
            r = run(self.appdata, "--share", folder)
            self.assertEqual(r.returncode, 0, r)
            self.assertEqual(r.stdout.decode(), "Successfully shared path via IPC: %s\n" % folder)
            paths = [s["path"] for s in get_json(port, "/api/shares")]
            self.assertEqual(paths, [folder])

            r = run(self.appdata, "--unshare", folder)
            self.assertEqual(r.returncode, 0, r)
            self.assertEqual(r.stdout.decode(),
                             "Successfully unshared path via IPC: %s\n" % folder)
            self.assertEqual(get_json(port, "/api/shares"), [])

    def test_instance_with_pin_accepts_the_hand_off_and_no_second_instance_starts(self):
        inst = self.start("--port=%d" % free_port(), "--pin", "4321")
        port = inst.wait_serving()
        record = self.runtime()
        with tempfile.TemporaryDirectory() as folder:
            # The hand-off presents the record's owner token in place of the
            # PIN; the process ends instead of serving, and the record stays
            # the first instance's.
            for verb, done, want in (("--share", "shared", [folder]), ("--unshare", "unshared", [])):
                with self.subTest(verb=verb):
                    r = run(self.appdata, verb, folder)
                    self.assertEqual(r.returncode, 0, r)
                    self.assertEqual(r.stdout.decode(),
                                     "Successfully %s path via IPC: %s\n" % (done, folder))
                    self.assertEqual(self.appdata.runtime_json(), record)
                    shares = get_json(port, "/api/shares?pin=4321")
                    self.assertEqual([s["path"] for s in shares], want)
            self.assertIsNone(inst.proc.poll())

    def test_a_hand_off_that_cannot_be_made_ends_with_1_and_leaves_the_instance_alone(self):
        inst = self.start("--port=%d" % free_port())
        port = inst.wait_serving()
        record = self.runtime()
        with tempfile.TemporaryDirectory() as folder:
            not_utf8 = os.fsencode(folder) + b"/caf\xe9"
            os.mkdir(not_utf8)
            cases = [
                # The instance refuses, and its reason is told.
                (["--unshare", folder],
                 r"\AFailed to unshare path via IPC: %s: path is not shared\n\Z"
                 % re.escape(folder)),
                (["--share", folder + "/missing"],
                 r"\AFailed to share path via IPC: %s/missing: path does not exist\b[^\n]*\n\Z"
                 % re.escape(folder)),
                # Not representable: refused before any hand-off.
                (["--share", not_utf8],
                 r"\AFailed to share path: %s/caf\ufffd: the name is not valid UTF-8\n\Z"
                 % re.escape(folder)),
                (["--unshare", not_utf8, "--port=%d" % port],
                 r"\AFailed to unshare path: %s/caf\ufffd: the name is not valid UTF-8\n\Z"
                 % re.escape(folder)),
            ]
            for args, line in cases:
                with self.subTest(args=args):
                    r = run(self.appdata, *args)
                    self.assertEqual(r.returncode, 1, r)
                    self.assertRegex(r.stdout.decode(), line)
                    self.assertEqual(self.appdata.runtime_json(), record)
                    self.assertEqual(get_json(port, "/api/shares"), [])
                    self.assertIsNone(inst.proc.poll())

    def test_a_name_that_is_not_utf8_is_refused_without_an_instance_too(self):
        with tempfile.TemporaryDirectory() as folder:
            not_utf8 = os.fsencode(folder) + b"/\xff\xfe"
            os.mkdir(not_utf8)
            r = run(self.appdata, "--share", not_utf8, "--port=%d" % free_port())
            self.assertEqual(r.returncode, 1, r)
            self.assertIn(b"the name is not valid UTF-8", r.stdout)
            self.assertFalse(os.path.exists(self.appdata.runtime_path()))
            self.assertFalse(os.path.exists(os.path.join(self.appdata.config, "shares.json")))

    def test_a_damaged_registry_is_kept_aside_and_reported(self):
        folder = os.path.dirname(self.appdata.runtime_path())
        os.makedirs(folder, exist_ok=True)
        document = os.path.join(folder, "shares.json")
        damaged = b'{"shares": {"k": {"path": "/x"}}, "pin": '
        with open(document, "wb") as f:
            f.write(damaged)
        inst = self.start("--port=%d" % free_port())
        port = inst.wait_serving()
        said = re.search(rb"The list of shares could not be read and is kept as (.+?); shares "
                         rb"and PIN start empty\.", inst.output()[0])
        self.assertIsNotNone(said, inst.output())
        kept = [n for n in os.listdir(folder) if n.startswith("shares.json.damaged-")]
        self.assertEqual(len(kept), 1, os.listdir(folder))
        self.assertTrue(said.group(1).decode().endswith(kept[0]), said.group(1))
        self.assertFalse(get_json(port, "/api/status")["has_pin"])
        # The next change writes a new document; the damaged one stays as it was.
        with tempfile.TemporaryDirectory() as shared:
            self.assertEqual(run(self.appdata, "--share", native_path(shared)).returncode, 0)
        with open(os.path.join(folder, kept[0]), "rb") as f:
            self.assertEqual(f.read(), damaged)
        with open(document, "rb") as f:
            self.assertIn(b'"shares"', f.read())

    def test_without_an_instance_unshare_changes_the_registry_and_serves_nothing(self):
        with tempfile.TemporaryDirectory() as folder:
            inst = self.start("--port=%d" % free_port(), "--share", folder)
            inst.wait_serving()
            inst.stop()
            # Each run ends by itself (run() fails on a time-out): none serves.
            r = run(self.appdata, "--unshare", folder)
            self.assertEqual((r.returncode, r.stdout.decode()),
                             (0, "Successfully unshared path: %s\n" % folder))
            with open(os.path.join(self.appdata.config, "shares.json"), "rb") as f:
                self.assertNotIn(os.fsencode(folder), f.read())
            r = run(self.appdata, "--unshare", folder)
            self.assertEqual((r.returncode, r.stdout.decode()),
                             (1, "Failed to unshare path: %s: path is not shared\n" % folder))

    def test_without_an_instance_a_missing_path_is_refused_and_nothing_serves(self):
        with tempfile.TemporaryDirectory() as folder:
            missing = os.path.join(folder, "missing")
            r = run(self.appdata, "--share", missing, "--port=%d" % free_port())
            self.assertEqual(r.returncode, 1, r)
            self.assertRegex(r.stdout.decode(),
                             r"\AFailed to share path: %s: path does not exist" % re.escape(missing))

    def test_a_second_plain_start_opens_the_running_page_and_serves_nothing(self):
        fake = tempfile.mkdtemp()
        self.addCleanup(remove_tree, fake)
        opened = os.path.join(fake, "opened")
        opener = os.path.join(fake, "xdg-open")
        with open(opener + ".tmp", "w") as f:
            f.write('#!/bin/sh\nprintf "%%s\\n" "$*" >> %s\n' % opened)
        os.chmod(opener + ".tmp", 0o755)
        os.rename(opener + ".tmp", opener)
        self.appdata.env["PATH"] = fake + os.pathsep + self.appdata.env.get("PATH", "")
        inst = self.start("--port=%d" % free_port())
        inst.wait_serving()
        record = self.runtime()
        url = json.loads(record)["url"]
        r = run(self.appdata, "--port=%d" % free_port())
        self.assertEqual((r.returncode, r.stdout.decode()),
                         (0, "ZENT Share File is already running: %s\n" % url))
        deadline = time.time() + 10
        while not os.path.exists(opened) and time.time() < deadline:
            time.sleep(0.05)
        with open(opened) as f:
            self.assertEqual(f.read(), url + "\n")
        self.assertEqual(self.appdata.runtime_json(), record)
        self.assertIsNone(inst.proc.poll())

    def test_a_record_of_an_ended_instance_is_ignored(self):
        # Another program now holds the recorded port, and never answers.
        foreign = socket.socket()
        self.addCleanup(foreign.close)
        foreign.bind(("127.0.0.1", 0))
        foreign.listen()
        ended_pid = subprocess.Popen(["true"])
        ended_pid.wait()
        os.makedirs(self.appdata.config, exist_ok=True)
        with open(self.appdata.runtime_path(), "w") as f:
            json.dump({"port": foreign.getsockname()[1], "url": "http://x", "pid": ended_pid.pid,
                       "token": "0" * 32}, f)
        with tempfile.TemporaryDirectory() as folder:
            started = time.time()
            inst = self.start("--port=%d" % free_port(), "--share", folder)
            port = inst.wait_serving()
            self.assertLess(time.time() - started, 4, "waited for the foreign program")
            self.assertEqual([s["path"] for s in get_json(port, "/api/shares")], [folder])

    def test_share_without_instance_starts_serving_it(self):
        with tempfile.TemporaryDirectory() as folder:
            inst = self.start("--port=%d" % free_port(), "--share", folder, "--foreground",
                              "--daemon")
            port = inst.wait_serving()
            self.assertEqual([s["path"] for s in get_json(port, "/api/shares")], [folder])


class ContextMenu(unittest.TestCase):
    # The AppUserModelID in a shortcut's property store: the format
    # {9F4C2855-9F79-4B39-A8D0-E1D42DE1D5F3} as stored, then property 5 as a
    # UTF-16 string.
    APP_ID_FORMAT = bytes.fromhex("55284c9f799f394ba8d0e1d42de1d5f3")

    @classmethod
    def installed(cls, appdata):
        """The file manager's entries and the program's own entry, as a pair."""
        if WINDOWS:
            r = subprocess.run(["wine", "reg", "query", r"HKCU\Software\Classes\*\shell\ZENTShare"],
                               env=appdata.env, capture_output=True, timeout=60,
                               stdin=subprocess.DEVNULL)
            profile = os.path.dirname(os.path.dirname(appdata.runtime_path()))
            shortcut = os.path.join(profile, "Microsoft", "Windows", "Start Menu", "Programs",
                                    "ZENT Share File.lnk")
            app_id = None
            if os.path.exists(shortcut):
                with open(shortcut, "rb") as f:
                    data = f.read()
                at = data.find(cls.APP_ID_FORMAT)
                wanted = "ZENT Share File\0".encode("utf-16-le")
                app_id = at >= 0 and wanted in data[at:]
            return r.returncode == 0, app_id
        data = appdata.env["XDG_DATA_HOME"]
        return (os.path.exists(os.path.join(data, "kio", "servicemenus", "zent-share.desktop")),
                os.path.exists(os.path.join(data, "applications", "zent-share.desktop")) or None)

    def test_an_uninstall_sticks_across_a_start_and_an_install_undoes_it(self):
        appdata = AppData()
        self.addCleanup(appdata.cleanup)
        # A first start puts both in place; on Windows the shortcut carries
        # the identifier that toasts are shown for.
        inst = Instance(appdata, "--port=%d" % free_port())
        self.addCleanup(inst.stop)
        inst.wait_serving(timeout=60)
        self.assertEqual(self.installed(appdata), (True, True))
        inst.stop()
        self.assertEqual(run(appdata, "--uninstall-context-menu", timeout=60).returncode, 0)
        self.assertEqual(self.installed(appdata), (False, None))
        inst = Instance(appdata, "--port=%d" % free_port())
        self.addCleanup(inst.stop)
        inst.wait_serving(timeout=60)
        self.assertEqual(self.installed(appdata), (False, None))
        inst.stop()
        self.assertEqual(run(appdata, "--install-context-menu", timeout=60).returncode, 0)
        self.assertEqual(self.installed(appdata), (True, True))


class NameOnTheNetwork(unittest.TestCase):
    def test_without_a_name_responder_it_serves_with_no_local_url(self):
        # Linux: no system bus here. Wine: its dnsapi.dll has no
        # DnsServiceRegister, so the program must carry on without it.
        appdata = AppData()
        self.addCleanup(appdata.cleanup)
        inst = Instance(appdata, "--port=%d" % free_port())
        self.addCleanup(inst.stop)
        port = inst.wait_serving(timeout=60)
        status = get_json(port, "/api/status")
        self.assertIn("local_url", status)
        self.assertIsNone(status["local_url"])
        self.assertNotIn(b"Or by name", inst.output()[0])


@unittest.skipUnless(WINDOWS, "Windows lane")
class WindowsProgram(unittest.TestCase):
    def test_the_exe_carries_its_manifest_and_version_information(self):
        # The cross toolchain's resource compiler reads an executable's
        # resources back as resource script.
        r = subprocess.run(["x86_64-w64-mingw32-windres", "-i", BINARY, "-O", "rc"],
                           capture_output=True, text=True, timeout=60)
        self.assertEqual(r.returncode, 0, r.stderr)
        script = r.stdout
        self.assertEqual(script.count("RT_MANIFEST"), 1)
        for wanted in ('level=""asInvoker""', ">PerMonitorV2</dpiAwareness>",
                       ">true</longPathAware>", 'name=""Microsoft.Windows.Common-Controls""'):
            self.assertIn(wanted, script)
        self.assertIn("VERSIONINFO", script)
        for name, value in (("ProductName", "ZENT Share File"), ("CompanyName", "ZENT"),
                            ("FileDescription", "ZENT Share File"),
                            ("OriginalFilename", "zent-share.exe")):
            self.assertIn('VALUE "%s", "%s"' % (name, value), script)
        self.assertRegex(script, r'VALUE "ProductVersion", "\d+\.\d+\.\d+"')


@unittest.skipUnless(WINDOWS, "Windows lane")
class WindowsHandOff(unittest.TestCase):
    def test_second_exe_hands_off_a_share_to_a_pin_locked_instance(self):
        appdata = AppData()
        self.addCleanup(appdata.cleanup)
        inst = Instance(appdata, "--port=%d" % free_port(), "--pin", "4321")
        self.addCleanup(inst.stop)
        port = inst.wait_serving(timeout=60)
        # The record in the prefix's profile holds this instance's token.
        self.assertEqual(json.loads(appdata.runtime_json())["port"], port)
        self.assertRegex(appdata.owner_token(), r"\A[0-9a-f]{32,}\Z")
        with tempfile.TemporaryDirectory() as folder:
            body = json.dumps({"path": native_path(folder)}).encode()
            status = post_json(port, "/api/share", body, {"X-PIN": "4321"})
            self.assertEqual(status, 403)
            for _ in range(100):  # the record follows the first reply closely
                r = run(appdata, "--share", folder, timeout=60)
                if r.returncode == 0:
                    break
                time.sleep(0.2)
            self.assertEqual(r.returncode, 0, r)
            self.assertIn(b"Successfully shared path via IPC", r.stdout)
            shares = get_json(port, "/api/shares?pin=4321")
            self.assertEqual([s["path"] for s in shares], [native_path(folder)])


if __name__ == "__main__":
    unittest.main()
