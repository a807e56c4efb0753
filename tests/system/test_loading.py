"""Loading of certificate, key and CA files, run as a user would: the warnings of a tunnel in
order, the one fatal line and exit status 2, the pass phrase prompt on a pipe, a file and a
pseudo-terminal.

Runs are --foreground --mono with a configuration whose user does not exist: a tunnel set that
loads goes on to the identity lookup and ends there with status 4, so no tunnel ever starts.
Needs FERRYGATE_BIN and the openssl command."""

import json
import os
import pty
import select
import shutil
import subprocess
import tempfile
import termios
import time
import unittest

BIN = os.environ.get("FERRYGATE_BIN", "")
WAIT = 20.0  # seconds any single run may take
RIGHT = "right phrase"
NO_USER = "fg-no-such-user-7f3a"
FATAL = "ABORTED: Failed read certiticate or private key files."
LOADED = f"ABORTED: Failed to get user {NO_USER} information."
NAME = "<127.0.0.1:18443 -> 127.0.0.1:19000>"


def setUpModule():
    if not BIN:
        raise unittest.SkipTest("FERRYGATE_BIN is not set")
    if shutil.which("openssl") is None:
        raise unittest.SkipTest("the openssl command is missing")


def openssl(cwd, *args):
    subprocess.run(["openssl", *args], cwd=cwd, check=True, timeout=60,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def bad_padding(d, key, phrase):
    """Whether PHRASE fails to decrypt KEY by its padding ("bad decrypt"), as wrong ones usually do."""
    r = subprocess.run(["openssl", "rsa", "-in", key, "-passin", f"pass:{phrase}", "-noout"],
                       cwd=d, capture_output=True, text=True, timeout=30)
    return r.returncode != 0 and "bad decrypt" in r.stderr


def status_lines(stderr):
    """The heads of the status lines, without their "Error:" detail lines."""
    return [l for l in stderr.splitlines() if l.startswith(("WARNING: ", "ABORTED: ", "SUCCESS: "))]


def detail_after(stderr, head):
    """The "Error:" detail line that follows the status line HEAD."""
    lines = stderr.splitlines()
    i = lines.index(head)
    return lines[i + 1].strip() if i + 1 < len(lines) else ""


class LoadingTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.pki = tempfile.mkdtemp(prefix="fg-load-pki-")
        d = cls.pki
        openssl(d, "genpkey", "-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:1024", "-out", "rsa.key")
        openssl(d, "req", "-x509", "-new", "-key", "rsa.key", "-subj", "/CN=rsa", "-days", "2",
                "-out", "rsa.crt")
        # An empty pass phrase (the first attempt when none is configured) must break the padding
        # too; once in a few hundred keys it would not, so encrypt again until it does.
        for _ in range(20):
            openssl(d, "rsa", "-in", "rsa.key", "-traditional", "-aes128", "-passout", f"pass:{RIGHT}",
                    "-out", "enc.key")
            if bad_padding(d, "enc.key", ""):
                break
        else:
            raise AssertionError("no encryption of the key rejects the empty pass phrase")
        # Encrypted PKCS #8, as OpenSSL 3 writes keys by default: PBKDF2 and AES-256 for the RSA
        # key, a new EC key with scrypt.
        openssl(d, "pkey", "-in", "rsa.key", "-aes256", "-passout", f"pass:{RIGHT}", "-out", "p8.key")
        openssl(d, "genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256",
                "-out", "ec.key")
        openssl(d, "req", "-x509", "-new", "-key", "ec.key", "-subj", "/CN=ec", "-days", "2",
                "-out", "ec.crt")
        openssl(d, "pkcs8", "-topk8", "-scrypt", "-in", "ec.key", "-passout", f"pass:{RIGHT}",
                "-out", "ec-scrypt.key")
        openssl(d, "ecparam", "-name", "prime256v1", "-genkey", "-out", "ecparam.key")
        openssl(d, "req", "-x509", "-new", "-key", "ecparam.key", "-subj", "/CN=ecp", "-days", "2",
                "-out", "ecparam.crt")
        # A wrong pass phrase that breaks the padding (the usual case): openssl says "bad decrypt".
        cls.wrong = None
        for i in range(50):
            phrase = f"wrong-{i}"
            if bad_padding(d, "enc.key", phrase):
                cls.wrong = phrase
                break
        assert cls.wrong, "no wrong pass phrase with bad padding found"

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.pki, ignore_errors=True)

    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="fg-load-")
        self.home = os.path.join(self.dir, "home")
        os.mkdir(self.home)
        for name in os.listdir(self.pki):
            shutil.copy(os.path.join(self.pki, name), self.dir)

    def tearDown(self):
        shutil.rmtree(self.dir, ignore_errors=True)

    def path(self, name):
        return os.path.join(self.dir, name)

    def write(self, name, data):
        mode = "wb" if isinstance(data, bytes) else "w"
        with open(self.path(name), mode) as f:
            f.write(data)

    @staticmethod
    def tunnel(listen=None, connect=None, port=18443):
        t = {"listen": {"address": "127.0.0.1", "port": port},
             "connect": {"address": "127.0.0.1", "port": 19000}}
        t["listen"].update(listen or {})
        t["connect"].update(connect or {})
        return t

    def config(self, *tunnels, where="cfg.json"):
        full = self.path(where)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, "w") as f:
            json.dump({"user": NO_USER, "tunnels": list(tunnels)}, f)
        return where

    def run_fg(self, cfg=None, stdin_data=b""):
        cfg = cfg or self.path("cfg.json")
        env = {"HOME": self.home, "PATH": os.environ.get("PATH", "/usr/bin:/bin")}
        r = subprocess.run([BIN, "--foreground", "--mono", "--config", cfg], cwd=self.dir, env=env,
                           input=stdin_data, capture_output=True, timeout=WAIT)
        return r.returncode, r.stdout.decode(errors="replace"), r.stderr.decode(errors="replace")

    # --- broken files: every warning of the tunnel, then the fatal line -------------------------

    def test_broken_files_warn_in_order_then_end_with_status_2(self):
        self.write("empty.pem", "")
        self.write("binary.pem", os.urandom(300) + b"\0-----BEGIN CERTIFICATE-----\n\xff\n")
        os.mkdir(self.path("adir"))
        with open(self.path("rsa.crt")) as f:
            cert = f.read()
        self.write("truncated.crt", cert[: len(cert) // 2])
        with open(self.path("rsa.key")) as f:
            key = f.read()
        self.write("mislabelled.key", key.replace("PRIVATE KEY", "CERTIFICATE"))
        self.config(self.tunnel(listen={
            "certs": [
                {"cert": "missing.crt", "key": "empty.pem"},
                {"cert": "  ", "key": ""},
                {"cert": "truncated.crt", "key": "rsa.key"},
                {"cert": "rsa.crt", "key": "mislabelled.key"},
                {"cert": "rsa.crt", "key": "adir"},
            ],
            "ca": ["binary.pem", " ", "rsa.key", "rsa.crt"],
        }))
        rc, _, err = self.run_fg()
        self.assertEqual(rc, 2, err)
        self.assertEqual(status_lines(err), [
            f"WARNING: Failed to read server certificate file: {self.path('missing.crt')}.",
            "WARNING: Failed to load server certificate: missing.crt.",
            f"WARNING: The server certificate file is required: 0:{NAME} - 1.",
            f"WARNING: The server private file is required: 0:{NAME} - 1.",
            "WARNING: Failed to load server certificate:   .",
            "WARNING: Failed to load server certificate: truncated.crt.",
            "WARNING: Failed to load server certificate: rsa.crt.",
            f"WARNING: Failed to read server private key file: {self.path('adir')}.",
            "WARNING: Failed to load server certificate: rsa.crt.",
            f"WARNING: Falied to load CA certificate file: {self.path('binary.pem')}.",
            "WARNING: Failed to read CA certificate file: .",
            f"WARNING: Falied to load CA certificate file: {self.path('rsa.key')}.",
            FATAL,
        ])
        self.assertIn("no such file or directory",
                      detail_after(err, status_lines(err)[0]).lower())
        self.assertNotIn("pass phrase", err)

    def test_client_auth_needs_a_ca_entry(self):
        # The check trims the word; the policy does not, so " Required " also selects none.
        unknown = ['WARNING: Unknown client-auth word " Required " in tunnels[0].listen, '
                   'no client certificate is asked for.']
        cases = [(" Required ", True, unknown), ("ANY", True, []), ("optional", True, []),
                 ("request", False, []), ("no", False, []), ("", False, [])]
        for word, warned, first in cases:
            with self.subTest(word=word):
                self.config(self.tunnel(listen={
                    "certs": [{"cert": "rsa.crt", "key": "rsa.key"}], "client-auth": word}))
                rc, _, err = self.run_fg()
                if warned:
                    self.assertEqual(status_lines(err), first + [
                        "WARNING: The CA certificate is required to validate client "
                        f"certificates: 0:{NAME}.", FATAL])
                    self.assertEqual(rc, 2)
                else:
                    self.assertEqual(status_lines(err), [LOADED])
                    self.assertEqual(rc, 4)

    def test_names_resolve_against_the_configuration_directory(self):
        os.mkdir(self.path("conf"))
        self.config(self.tunnel(listen={"ca": ["certs/a.pem", f"  {self.path('abs.pem')}  "]}),
                    where="conf/cfg.json")
        for cfg, base in [(self.path("conf/cfg.json"), self.path("conf")), ("conf/cfg.json", "conf")]:
            with self.subTest(config=cfg):
                rc, _, err = self.run_fg(cfg)
                self.assertEqual(rc, 2)
                self.assertEqual(status_lines(err), [
                    f"WARNING: Failed to read CA certificate file: {base}/certs/a.pem.",
                    f"WARNING: Failed to read CA certificate file: {self.path('abs.pem')}.",
                    FATAL])

    def test_file_name_with_a_nul_byte_is_refused(self):
        self.config(self.tunnel(listen={"certs": [{"cert": "rsa.crt\u0000.x", "key": "rsa.key"}]}))
        rc, _, err = self.run_fg()
        self.assertEqual(rc, 2, err)
        lines = status_lines(err)
        self.assertTrue(lines[0].startswith("WARNING: Failed to read server certificate file: "),
                        lines)
        self.assertEqual(lines[-1], FATAL)

    def test_connecting_side_is_loaded_only_with_tls(self):
        connect = {"certs": [{"cert": "missing.crt", "key": "rsa.key"}], "ca": ["missing-ca.pem"]}
        self.config(self.tunnel(connect=connect))
        rc, _, err = self.run_fg()
        self.assertEqual((rc, status_lines(err)), (4, [LOADED]))

        self.config(self.tunnel(connect=dict(connect, tls=True)))
        rc, _, err = self.run_fg()
        self.assertEqual(rc, 2)
        self.assertEqual(status_lines(err), [
            f"WARNING: Failed to read client certificate file: {self.path('missing.crt')}.",
            "WARNING: Failed to load client certificate: missing.crt.",
            f"WARNING: Failed to read CA certificate file: {self.path('missing-ca.pem')}.",
            FATAL])

    def test_good_files_load(self):
        self.config(
            self.tunnel(listen={"certs": [{"cert": "rsa.crt", "key": "rsa.key"}],
                                "client-auth": "required", "ca": ["rsa.crt"]}),
            self.tunnel(listen={"ca": ["ecparam.crt"]},
                        connect={"tls": True, "certs": [{"cert": "rsa.crt", "key": "enc.key",
                                                         "passphrase": RIGHT}]},
                        port=18444))
        rc, _, err = self.run_fg()
        self.assertEqual((rc, status_lines(err)), (4, [LOADED]))
        self.assertNotIn("pass phrase", err)

    def test_a_failed_tunnel_stops_the_loading(self):
        self.config(
            self.tunnel(listen={"ca": ["first-missing.pem"]}),
            self.tunnel(listen={"ca": ["second-missing.pem"]}, port=18444))
        rc, _, err = self.run_fg()
        self.assertEqual(rc, 2)
        self.assertEqual(status_lines(err), [
            f"WARNING: Failed to read CA certificate file: {self.path('first-missing.pem')}.",
            FATAL])

        self.config(
            self.tunnel(listen={"ca": ["rsa.crt"]}),
            self.tunnel(listen={"ca": ["second-missing.pem"]}, port=18444))
        rc, _, err = self.run_fg()
        self.assertEqual(rc, 2)
        self.assertEqual(status_lines(err), [
            f"WARNING: Failed to read CA certificate file: {self.path('second-missing.pem')}.",
            FATAL])

    # --- pass phrases ------------------------------------------------------------------------

    def encrypted_tunnel(self, passphrase=None, key="enc.key", cert="rsa.crt"):
        pair = {"cert": cert, "key": key}
        if passphrase is not None:
            pair["passphrase"] = passphrase
        return self.tunnel(listen={"certs": [pair]})

    def test_prompt_on_standard_input(self):
        keys = [("enc.key", "rsa.crt"),        # legacy PEM encryption
                ("p8.key", "rsa.crt"),         # PKCS #8, PBKDF2
                ("ec-scrypt.key", "ec.crt")]   # PKCS #8, scrypt
        cases = [
            # (configured, typed input, prompts, status lines)
            (RIGHT, b"", 0, [LOADED]),
            (None, f"  {RIGHT} \nignored\n".encode(), 1, [LOADED]),
            (self.wrong, f"{RIGHT}\n".encode(), 1, [LOADED]),
            (self.wrong, b"", 2, [f"WARNING: Failed to load server certificate: {{cert}}.", FATAL]),
        ]
        for key, cert in keys:
            prompt = f"Enter {key} pass phrase: "
            for configured, typed, prompts, lines in cases:
                lines = [l.format(cert=cert) for l in lines]
                with self.subTest(key=key, configured=configured, typed=typed):
                    self.config(self.encrypted_tunnel(configured, key=key, cert=cert))
                    rc, _, err = self.run_fg(stdin_data=typed)
                    self.assertEqual(err.count(prompt), prompts, err)
                    self.assertEqual(status_lines(err), lines)
                    self.assertEqual(rc, 4 if lines == [LOADED] else 2)
                    if rc == 2:
                        self.assertEqual(detail_after(err, lines[0]),
                                         "Error: x509: decryption password incorrect.")
                        self.assertIn(prompt + "\n" + prompt + "\n", err)

    def test_no_prompt_for_keys_that_fail_otherwise(self):
        self.config(self.tunnel(listen={"certs": [{"cert": "ecparam.crt", "key": "ecparam.key"}]}))
        rc, _, err = self.run_fg(stdin_data=b"anything\n")
        self.assertEqual(rc, 2)
        self.assertNotIn("pass phrase", err)
        head = "WARNING: Failed to load server certificate: ecparam.crt."
        self.assertEqual(status_lines(err), [head, FATAL])
        self.assertIn("EC PARAMETERS", detail_after(err, head))

    def test_prompt_on_a_terminal_hides_what_is_typed(self):
        self.config(self.encrypted_tunnel())
        master, slave = pty.openpty()
        env = {"HOME": self.home, "PATH": os.environ.get("PATH", "/usr/bin:/bin")}
        proc = subprocess.Popen([BIN, "--foreground", "--mono", "--config", "cfg.json"],
                                cwd=self.dir, env=env, stdin=slave, stdout=slave, stderr=slave,
                                start_new_session=True)
        os.close(slave)
        shown = b""
        try:
            deadline = time.monotonic() + WAIT

            def read_until(predicate):
                nonlocal shown
                while not predicate() and time.monotonic() < deadline:
                    ready, _, _ = select.select([master], [], [], 0.05)
                    if ready:
                        try:
                            chunk = os.read(master, 4096)
                        except OSError:  # the terminal closed with the process
                            return
                        if not chunk:
                            return
                        shown += chunk

            def echo_off():
                return not termios.tcgetattr(master)[3] & termios.ECHO

            read_until(lambda: b"pass phrase: " in shown and echo_off())
            self.assertTrue(echo_off(), f"echo still on after the prompt: {shown!r}")
            os.write(master, f"{RIGHT}\n".encode())
            read_until(lambda: proc.poll() is not None)
            read_until(lambda: False)  # whatever is left
            self.assertEqual(proc.wait(timeout=WAIT), 4, shown)
        finally:
            if proc.poll() is None:
                proc.kill()
                proc.wait()
            os.close(master)
        text = shown.decode(errors="replace")
        self.assertNotIn(RIGHT, text)
        self.assertEqual(text.count("Enter enc.key pass phrase: "), 1, text)
        self.assertIn(LOADED, text)


if __name__ == "__main__":
    unittest.main()
