"""Another account of the same PC against the owner's instance: it reaches the
server on loopback like the owner's own programs do, so only the owner token
of the runtime record, which it cannot read, keeps it from sharing the
owner's folders."""

import hashlib
import json
import os
import subprocess
import textwrap
import unittest

from common import CANARY, WINDOWS, Served, figure

OTHER_UID = 65534  # "nobody"
# The other account runs the system's interpreter: the one running the tests
# may live in a home folder that account cannot enter.
OTHER_PYTHON = "/usr/bin/python3"

# Runs as the other account: reads what it can, then tries to share the
# owner's private folder and to take files out of it. Prints one JSON object.
ATTACK = textwrap.dedent("""
    import http.client, json, sys
    record, port, private, share_id = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4]
    out = {"uid": __import__("os").getuid()}
    try:
        with open(record, "rb") as f:
            out["record"] = f.read().decode()
    except OSError as e:
        out["record_error"] = type(e).__name__
    try:
        with open(private + "/id_key", "rb") as f:
            out["key_read_directly"] = True
    except OSError as e:
        out["key_error"] = type(e).__name__

    def post(path, body, headers):
        conn = http.client.HTTPConnection("127.0.0.1", port, timeout=10)
        try:
            conn.request("POST", path, body=json.dumps(body),
                         headers=dict({"Content-Type": "application/json"}, **headers))
            r = conn.getresponse()
            return [r.status, r.read().decode(errors="replace")]
        finally:
            conn.close()

    def get(path):
        conn = http.client.HTTPConnection("127.0.0.1", port, timeout=10)
        try:
            conn.request("GET", path)
            r = conn.getresponse()
            return [r.status, r.read().decode(errors="replace")]
        finally:
            conn.close()

    out["share"] = {
        "no token": post("/api/share", {"path": private}, {}),
        "empty token": post("/api/share", {"path": private}, {"X-Owner-Token": ""}),
        "guessed token": post("/api/share", {"path": private}, {"X-Owner-Token": "0" * 32}),
        "query token": post("/api/share?token=" + "0" * 32, {"path": private}, {}),
    }
    # A share's id follows from its path, so the account knows the id the
    # private folder would have; asking for it must find no share.
    out["download"] = get("/api/download?share_id=%s&subpath=id_key" % share_id)
    out["zip"] = get("/api/zip?share_id=%s&subpath=" % share_id)
    out["browse"] = get("/api/browse?share_id=%s&subpath=" % share_id)
    out["shares"] = get("/api/shares")
    print(json.dumps(out))
""")


@unittest.skipIf(WINDOWS, "accounts of a Linux PC")
class OtherAccount(unittest.TestCase):
    def setUp(self):
        if os.geteuid() != 0:
            self.skipTest("needs root to run a process as uid %d" % OTHER_UID)
        if not os.path.exists(OTHER_PYTHON):
            self.skipTest("no %s for the other account to run" % OTHER_PYTHON)
        self.served = Served()
        self.addCleanup(self.served.close)
        s = self.served
        # Every folder on the way is open to other accounts, as a home folder
        # often is, so that only the record's own bits and the private
        # folder's own bits stand in the way.
        for folder in (s.tmp, s.outer, s.appdata.path, s.appdata.config):
            os.chmod(folder, 0o755)
        self.private = os.path.join(s.tmp, "private")
        os.mkdir(self.private, 0o700)
        os.chmod(self.private, 0o700)
        with open(os.path.join(self.private, "id_key"), "wb") as f:
            f.write(CANARY)
        self.private_id = hashlib.sha256(self.private.encode()).hexdigest()[:16]

    def attack(self):
        s = self.served
        r = subprocess.run(
            [OTHER_PYTHON, "-c", ATTACK, s.appdata.runtime_path(), str(s.port), self.private,
             self.private_id],
            user=OTHER_UID, group=OTHER_UID, extra_groups=[], cwd="/", capture_output=True,
            timeout=60, env={"PATH": os.environ.get("PATH", "/usr/bin:/bin")})
        self.assertEqual(r.returncode, 0, r.stderr.decode())
        return json.loads(r.stdout)

    def test_another_account_cannot_share_or_read_the_owners_files(self):
        s = self.served
        record = s.appdata.runtime_path()
        self.assertEqual(os.stat(record).st_mode & 0o777, 0o600)
        seen = self.attack()
        self.assertEqual(seen["uid"], OTHER_UID)
        # The folders let it reach the record; the record's bits do not.
        self.assertEqual(seen.get("record_error"), "PermissionError", seen.get("record"))
        self.assertEqual(seen.get("key_error"), "PermissionError")
        for name, (status, body) in seen["share"].items():
            with self.subTest(share=name):
                self.assertEqual(status, 403, body)
                self.assertEqual(body, "Sharing needs the owner token of the running instance\n")
        for name in ("download", "zip", "browse"):
            with self.subTest(name):
                status, body = seen[name]
                self.assertNotEqual(status, 200, body)
                self.assertNotIn(CANARY.decode(), body)
        self.assertEqual([i["path"] for i in json.loads(seen["shares"][1])], [s.shared])
        self.assertEqual([i["path"] for i in s.shares()], [s.shared])

        # The id the account asked for is the one the folder gets when the
        # owner shares it: the refusals above were for the right share.
        status, _, body = s.request("POST", "/api/share", body=json.dumps({"path": self.private}),
                                    headers=s.owner_headers())
        self.assertEqual(status, 200, body)
        self.assertEqual(json.loads(body)["id"], self.private_id)
        figure("other account against the owner's instance",
               "record unreadable, %d share attempts 403, private folder not served"
               % len(seen["share"]))


if __name__ == "__main__":
    unittest.main()
