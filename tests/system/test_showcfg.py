"""End-to-end runs of --showcfg: the configuration file shown as indented JSON, plain or coloured,
with pass phrases masked unless --passphrase is given by root."""

import os
import re
import shutil
import subprocess
import tempfile
import unittest

BIN = os.environ.get("FERRYGATE_BIN", "")
BANNER_MONO = "\nFerryGate (version 1.1, build 6137)\n\n"
BANNER_COLOUR = ("\n\x1b[38;5;13;1mFerryGate \x1b[0m(version \x1b[38;5;27m1.1\x1b[0m, "
                 "build \x1b[38;5;33m6137\x1b[0m)\n\n")
AS_NOBODY = ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"]
SGR = re.compile(r"\x1b\[[0-9;]*m")

LONG = "a&b-" + "0123456789" * 15
LONG_SHOWN = '"' + LONG + '"'  # 156 bytes, at column 31: 87 on the first line, the rest below

MAIN_CONFIG = r"""// a configuration with long values, escapes and a pass phrase
{
    "user": "nobody",
    "tunnels": [
        {
            "listen": {
                "address": "127.0.0.1",
                "port": 8443,
                "certs": [
                    {"cert": "a<b>&c.pem", "key": "k.pem", "passphrase": " pass "}
                ],
                "ca": ["ca&1.pem"],
                "custom": "first\nsecond<x>"
            },
            "connect": {
                "address": "127.0.0.1",
                "port": 80,
                "server-name": "%s"
            }
        }
    ]
}
""" % LONG


def main_display(passphrase):
    """The plain display of MAIN_CONFIG, ending with the "\n" of its last line."""
    lines = [
        '{',
        '    "user": "nobody",',
        '    "group": "",',
        '    "tunnels": [',
        '        {',
        '            "listen": {',
        '                "address": "127.0.0.1",',
        '                "port": 8443,',
        '                "certs": [',
        '                    {',
        '                        "cert": "a<b>&c.pem",',
        '                        "key": "k.pem",',
        '                        "passphrase": "%s"' % passphrase,
        '                    }',
        '                ],',
        '                "client-auth": "",',
        '                "client-verify": "",',
        '                "ca": [',
        '                    "ca&1.pem"',
        '                ],',
        '                "custom": "first',
        ' ' * 27 + 'second<x>"',
        '            },',
        '            "connect": {',
        '                "address": "127.0.0.1",',
        '                "port": 80,',
        '                "timeout": 0,',
        '                "tls": false,',
        '                "server-name": ' + LONG_SHOWN[:87] + ' ',
        ' ' * 32 + LONG_SHOWN[87:] + ',',
        '                "certs": [],',
        '                "server-verify": "",',
        '                "ca": [],',
        '                "custom": ""',
        '            }',
        '        }',
        '    ]',
        '}',
    ]
    return "".join(line + "\n" for line in lines)


def pair(passphrase):
    return '{"cert": "c.pem", "key": "k.pem", "passphrase": "%s"}' % passphrase


def two_sided(listen_phrase, connect_phrase):
    """One tunnel with one certificate entry on each side."""
    return ('{"tunnels": [{\n"listen": {"port": 1, "certs": [%s]},\n'
            '"connect": {"port": 2, "certs": [%s]}\n}]}\n' % (pair(listen_phrase),
                                                            pair(connect_phrase)))


class ShowCfgTest(unittest.TestCase):
    def setUp(self):
        self.assertTrue(BIN, "FERRYGATE_BIN is not set")
        self.dir = tempfile.mkdtemp(prefix="showcfg-")
        os.chmod(self.dir, 0o755)  # readable by the unprivileged user too
        self.home = os.path.join(self.dir, "home")
        os.mkdir(self.home, 0o755)

    def tearDown(self):
        shutil.rmtree(self.dir)

    def write(self, text, name="config.json"):
        path = os.path.join(self.dir, name)
        with open(path, "w", encoding="utf-8") as f:
            f.write(text)
        os.chmod(path, 0o644)
        return path

    def showcfg(self, config, *options, prefix=(), cwd=None):
        env = {"HOME": self.home, "PATH": os.environ.get("PATH", "/usr/bin:/bin")}
        proc = subprocess.run([*prefix, BIN, "--showcfg", "--config", config, *options],
                              capture_output=True, env=env, cwd=cwd or self.dir, timeout=30)
        return proc.returncode, proc.stdout.decode("utf-8"), proc.stderr.decode("utf-8")

    def shown(self, text, *options, prefix=()):
        """The plain display of TEXT; fails unless the run succeeds with the expected framing."""
        path = self.write(text)
        rc, out, err = self.showcfg(path, "--mono", *options, prefix=prefix)
        self.assertEqual((rc, err), (0, ""))
        head = BANNER_MONO + "Configuration file: %s\n" % path
        self.assertTrue(out.startswith(head), out)
        self.assertTrue(out.endswith("\n\n"), out)
        return out[len(head):-1]

    def test_plain_display_is_exact(self):
        body = self.shown(MAIN_CONFIG)
        self.assertEqual(body, main_display("******"))
        for line in body.split("\n"):
            self.assertLessEqual(len(line.encode()), 119, line)

    def test_colour_display_is_the_plain_one_coloured(self):
        path = self.write(MAIN_CONFIG)
        rc, out, err = self.showcfg(path)
        self.assertEqual((rc, err), (0, ""))
        head = BANNER_COLOUR + ("\x1b[1;1mConfiguration file: \x1b[0m\x1b[38;5;19m%s\x1b[0m\n"
                                % path)
        self.assertTrue(out.startswith(head), out)
        body = out[len(head):]
        self.assertTrue(body.endswith("\x1b[35;1m}\x1b[0m\n\n\n"), body[-40:])
        self.assertEqual(SGR.sub("", body[:-2]), main_display("******"))
        for piece in [
            "\x1b[34m                        \"cert\"\x1b[31;1m: \x1b[0m"
            "\x1b[38;5;33m\"a<b>&c.pem\"\x1b[0m\x1b[31;1m,\x1b[0m\n",
            "\x1b[34m                        \"passphrase\"\x1b[31;1m: \x1b[0m"
            "\x1b[38;5;33m\"******\"\x1b[0m\x1b[31;1m\x1b[0m\n",
            "\x1b[34m                \"custom\"\x1b[31;1m: \x1b[0m\x1b[38;5;33m\"first\x1b[0m\n"
            "\x1b[38;5;33m" + " " * 27 + "second<x>\"\x1b[0m\x1b[31;1m\x1b[0m\n",
            "\x1b[38;5;33m" + LONG_SHOWN[:87] + " \n" + " " * 32 + LONG_SHOWN[87:] +
            "\x1b[0m\x1b[31;1m,\x1b[0m\n",
            "\x1b[35;1m                    {\x1b[0m\x1b[31;1m\x1b[0m\n",
            "\x1b[34m                \"port\"\x1b[31;1m: \x1b[0m\x1b[38;5;205m8443\x1b[0m"
            "\x1b[31;1m,\x1b[0m\n",
        ]:
            self.assertIn(piece, body)

    def test_absent_and_null_lists(self):
        cases = [
            ('{"user": "u"}',
             '{\n    "user": "u",\n    "group": "",\n    "tunnels": null\n}\n'),
            ('{"tunnels": null}',
             '{\n    "user": "",\n    "group": "",\n    "tunnels": null\n}\n'),
            ('{"tunnels": []}',
             '{\n    "user": "",\n    "group": "",\n    "tunnels": []\n}\n'),
        ]
        for text, want in cases:
            with self.subTest(text=text):
                self.assertEqual(self.shown(text), want)

        body = self.shown('{"tunnels": [{\n"listen": {"certs": null, "ca": null},\n'
                          '"connect": {"ca": []}\n}]}')
        self.assertEqual(body.count('                "certs": [],\n'), 2)
        self.assertEqual(body.count('                "ca": [],\n'), 2)
        self.assertNotIn("null", body)

    def test_metrics_shown_only_when_present(self):
        without = '{\n    "user": "u",\n    "group": "",\n    "tunnels": null\n}\n'
        cases = [
            ('{"user": "u"}', without),
            ('{"user": "u", "metrics": null}', without),
            ('{"user": "u", "Metrics": {"address": "127.0.0.1", "port": 9400}}',
             without[:-3] + ',\n    "metrics": {\n        "address": "127.0.0.1",\n'
                            '        "port": 9400\n    }\n}\n'),
            ('{"user": "u", "metrics": {}}',
             without[:-3] + ',\n    "metrics": {\n        "address": "",\n'
                            '        "port": 0\n    }\n}\n'),
        ]
        for text, want in cases:
            with self.subTest(text=text):
                self.assertEqual(self.shown(text), want)

    def test_pem_fields_never_shown(self):
        body = self.shown('{"tunnels": [{\n"listen": {"certs": [{"cert": "c", "key": "k", '
                          '"cert_pem": "SECRET-1", "key_pem": "SECRET-2"}],\n'
                          '"ca_pem": [{"cert": "x", "cert_pem": "SECRET-3"}]},\n'
                          '"connect": {"ca_pem": [{"cert_pem": "SECRET-4"}]}\n}]}')
        for word in ("SECRET", "cert_pem", "key_pem", "ca_pem"):
            self.assertNotIn(word, body)
        self.assertIn('"cert": "c",', body)

    def test_pass_phrases_masked_per_byte(self):
        text = ('{"tunnels": [{\n"listen": {"certs": [%s,\n%s]},\n"connect": {"certs": [%s,\n%s]}'
                '\n}]}' % (pair(" pass "), pair("\u00e9"), pair("  \\t"), pair("")))
        body = self.shown(text)
        shown = re.findall(r'"passphrase": (".*")', body)
        self.assertEqual(shown, ['"******"', '"**"', '"  \\t"', '""'])

    def test_pass_phrases_shown_to_root(self):
        body = self.shown(two_sided(" pass word ", "\u00e9"), "--passphrase")
        self.assertEqual(re.findall(r'"passphrase": (".*")', body),
                         ['" pass word "', '"\u00e9"'])

    def test_pass_phrases_refused_to_others(self):
        for listen, connect in [(" x ", ""), ("", "secret"), ("\\t", "y")]:
            with self.subTest(listen=listen, connect=connect):
                path = self.write(two_sided(listen, connect))
                rc, out, err = self.showcfg(path, "--mono", "--passphrase", prefix=AS_NOBODY)
                self.assertEqual(rc, 3)
                self.assertEqual(err, "ABORTED: Displaying pass phrases requires running as root.\n")
                self.assertEqual(out, BANNER_MONO + "\n")

        path = self.write(two_sided("x", ""))
        rc, out, err = self.showcfg(path, "--passphrase", prefix=AS_NOBODY)
        self.assertEqual(rc, 3)
        self.assertEqual(err, "\x1b[38;5;124;1mABORTED: \x1b[0;38;5;9mDisplaying pass phrases "
                              "requires running as root.\x1b[0m\n")

    def test_blank_pass_phrases_need_no_root(self):
        body = self.shown(two_sided("  ", "\\t "), "--passphrase", prefix=AS_NOBODY)
        self.assertEqual(re.findall(r'"passphrase": (".*")', body), ['"  "', '"\\t "'])

    def test_others_see_masked_pass_phrases(self):
        body = self.shown(two_sided("ab", ""), prefix=AS_NOBODY)
        self.assertEqual(re.findall(r'"passphrase": (".*")', body), ['"**"', '""'])

    def test_relative_path_in_header(self):
        self.write('{"user": "r"}', name="rel.json")
        rc, out, err = self.showcfg("rel.json", "--mono")
        self.assertEqual((rc, err), (0, ""))
        self.assertTrue(out.startswith(BANNER_MONO + "Configuration file: rel.json\n{\n"), out)

    def test_unreadable_configurations_end_with_status_3(self):
        cases = [
            '{"tunnels": [{"listen": {"port": "443"}}]}',
            '{"user": }',
            '{"user": "a"} x',
            '{"user": "a"\n"group": "b"}',
        ]
        for text in cases:
            with self.subTest(text=text):
                path = self.write(text)
                rc, out, err = self.showcfg(path, "--mono")
                self.assertEqual(rc, 3)
                self.assertTrue(err.startswith("ABORTED: Failed to read configuration file: %s.\n"
                                               "         Error: " % path), err)
                self.assertEqual(out, BANNER_MONO + "\n")


if __name__ == "__main__":
    unittest.main()
