"""Finding and reading the configuration file, seen from the command line.

Every run gets a private HOME, working directory and program directory (a symbolic link to the
binary), so the search only finds what a test puts there. /etc/ferrygate/config.json must not
exist on the test machine; the tests that depend on that are skipped when it does.
"""

import os
import shutil
import subprocess
import tempfile
import unittest

BIN = os.environ.get("FERRYGATE_BIN", "")
SYSTEM_CONFIG = "/etc/ferrygate/config.json"
CHECK_ERROR = '{\n  "user": "a"\n  "group": "b"\n}\n'  # line 3 lacks the comma before it
VALID = '{\n  # who runs the tunnels\n  "user": "nobody",\n  "tunnels": []\n}\n'


def aborted(path, detail):
    return "ABORTED: Failed to read configuration file: %s.\n         Error: %s.\n" % (path, detail)


def check_error(path, line=3):
    return 'Invalid quotatine mark (") in line %d of file %s' % (line, path)


@unittest.skipUnless(BIN, "FERRYGATE_BIN is not set")
class ConfigReading(unittest.TestCase):
    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="fg-cfg-")
        self.addCleanup(shutil.rmtree, self.root, ignore_errors=True)
        self.home = self.mkdir("home")
        self.work = self.mkdir("work")
        self.exec_dir = self.mkdir("exec")
        self.program = os.path.join(self.exec_dir, "ferrygate")
        os.symlink(os.path.abspath(BIN), self.program)
        self.env = dict(os.environ, HOME=self.home)

    def mkdir(self, rel):
        path = os.path.join(self.root, rel)
        os.makedirs(path, exist_ok=True)
        return path

    def write(self, rel, text, mode=0o644):
        path = os.path.join(self.root, rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w") as f:
            f.write(text)
        os.chmod(path, mode)
        return path

    def run_program(self, *args, argv0=None, env=None):
        """Runs the program from the private program directory in --mono; returns
        (status, stdout, stderr)."""
        proc = subprocess.run(
            [argv0 if argv0 is not None else self.program, "--mono", *args],
            executable=self.program, cwd=self.work, env=env or self.env,
            stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=30)
        return proc.returncode, proc.stdout, proc.stderr

    def skip_if_system_config(self):
        if os.path.lexists(SYSTEM_CONFIG):
            self.skipTest(SYSTEM_CONFIG + " exists on this machine")

    # --config

    def test_config_naming_a_directory_does_not_fall_back_to_the_search(self):
        self.write("home/ferrygate.json", VALID)
        target = self.mkdir("work/conf.d")
        for value in (target, "conf.d", "conf.d/"):
            status, _, err = self.run_program("--config", value)
            self.assertEqual(status, 3, value)
            self.assertEqual(err, aborted(target, target + " isn't a file"), value)

    def test_config_naming_a_missing_file_is_status_three(self):
        self.write("home/ferrygate.json", VALID)
        target = os.path.join(self.work, "missing.json")
        status, _, err = self.run_program("--config=missing.json")
        self.assertEqual(status, 3)
        self.assertEqual(err, aborted(target, "stat %s: no such file or directory" % target))

    def test_relative_config_is_read_from_the_working_directory(self):
        bad = self.write("work/conf/bad.json", CHECK_ERROR)
        status, _, err = self.run_program("--config", "conf/../conf/bad.json")
        self.assertEqual(status, 3)
        self.assertEqual(err, aborted(bad, check_error(bad)))

        self.write("work/conf/a.json", VALID)
        status, out, err = self.run_program("--showcfg", "--config", "conf/a.json")
        self.assertEqual(status, 0, err)
        self.assertNotIn("ABORTED", err)

    def test_missing_include_through_config_is_a_read_failure(self):
        cfg = self.write("work/a.json", '{\n%parts/none.json\n}\n')
        missing = os.path.join(self.work, "parts", "none.json")
        status, _, err = self.run_program("--config", "a.json")
        self.assertEqual(status, 3)
        self.assertEqual(err, aborted(cfg, "stat %s: no such file or directory" % missing))

    # The search

    def test_search_reads_the_home_candidate_first(self):
        home_cfg = self.write("home/ferrygate.json", CHECK_ERROR)
        self.write("exec/ferrygate.json", VALID)
        status, _, err = self.run_program()
        self.assertEqual(status, 3)
        self.assertEqual(err, aborted(home_cfg, check_error(home_cfg)))

        self.write("home/ferrygate.json", VALID)
        status, _, err = self.run_program("--showcfg")
        self.assertEqual(status, 0, err)
        self.assertNotIn("ABORTED", err)

    def test_home_candidate_with_a_missing_include_counts_as_missing(self):
        self.skip_if_system_config()
        self.write("home/ferrygate.json", '{\n%parts/none.json\n}\n')
        status, _, err = self.run_program()
        self.assertEqual(status, 2)
        self.assertEqual(err, "ABORTED: Cannot find configuration file.\n")

        # The search went on to the program's directory.
        exec_cfg = self.write("exec/ferrygate.json", CHECK_ERROR)
        status, _, err = self.run_program()
        self.assertEqual(status, 3)
        self.assertEqual(err, aborted(exec_cfg, check_error(exec_cfg)))

    def test_home_candidate_that_cannot_be_read_ends_the_search(self):
        self.write("exec/ferrygate.json", VALID)
        home_cfg = os.path.join(self.home, "ferrygate.json")
        os.mkdir(home_cfg)
        status, _, err = self.run_program()
        self.assertEqual(status, 3)
        self.assertEqual(err, aborted(home_cfg, home_cfg + " isn't a file"))

    def test_home_comes_from_the_user_database_without_HOME(self):
        db_home = self.mkdir("db home")
        fake = self.write("fakebin/getent",
                          "#!/bin/sh\n[ \"$1\" = passwd ] && [ \"$2\" = \"$(id -u)\" ] || exit 5\n"
                          "echo 'someone:x:1:1:Some One:%s:/bin/sh'\n" % db_home, 0o755)
        cfg = self.write("db home/ferrygate.json", CHECK_ERROR)
        env = {k: v for k, v in self.env.items() if k != "HOME"}
        env["PATH"] = os.path.dirname(fake) + ":" + os.environ.get("PATH", "/usr/bin:/bin")
        status, _, err = self.run_program(env=env)
        self.assertEqual(status, 3)
        self.assertEqual(err, aborted(cfg, check_error(cfg)))

    def test_unknown_program_directory_is_a_warning(self):
        self.skip_if_system_config()
        # A bare name found only through a relative PATH entry is refused, and an empty name
        # names nothing; either way the search goes on.
        cases = [("ferrygate", dict(self.env, PATH="../exec"), "relative PATH entry"),
                 ("", self.env, "")]
        for argv0, env, detail in cases:
            status, _, err = self.run_program(argv0=argv0, env=env)
            self.assertEqual(status, 2, argv0)
            lines = err.splitlines(keepends=True)
            self.assertEqual(len(lines), 3, err)
            self.assertEqual(lines[0], "WARNING: Failed to fetch executable path.\n")
            self.assertTrue(lines[1].startswith("         Error: "), err)
            self.assertIn(detail, lines[1])
            self.assertEqual(lines[2], "ABORTED: Cannot find configuration file.\n")

if __name__ == "__main__":
    unittest.main()
