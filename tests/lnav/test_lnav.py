"""The lnav format qmt_log with the real lnav, headless: installed with `lnav -i` into a
private HOME, it reads the JSON Lines of `qmtlog show --json` and `qmtlog dump --json`,
its counts by location and by return code equal `qmtlog stats --json` on the same log,
each record keeps its own capture time although the lines are not in time order, and
members the format does not know (as a "version") change nothing.

Run by ctest with QMT_BIN the built programs' folder and QMT_LNAV_FORMAT the format file.
"""

import json
import os
import shutil
import subprocess
import tempfile
import unittest

BIN = os.environ["QMT_BIN"]
FORMAT = os.environ["QMT_LNAV_FORMAT"]
# Records with no capture time (stored as 0) are left out: lnav 0.11 takes a time of 0
# for none and does not keep such a line as a message of its own.
SINCE = "1970-01-02T00:00:00Z"


def qmtlog(*args):
    return subprocess.run([os.path.join(BIN, "qmtlog")] + list(args), check=True, capture_output=True,
                          env=dict(os.environ, TZ="UTC")).stdout


class Lnav(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.lnav = shutil.which("lnav")
        if not cls.lnav:
            raise AssertionError("lnav not found: install the Debian package lnav")
        cls.dir = tempfile.TemporaryDirectory()
        cls.home = os.path.join(cls.dir.name, "home")
        os.mkdir(cls.home)
        run = subprocess.run([cls.lnav, "-i", FORMAT], capture_output=True, text=True, env=cls.env())
        assert run.returncode == 0, run.stderr
        cls.log = os.path.join(cls.dir.name, "gen.log")
        subprocess.run([os.path.join(BIN, "genlog"), "2000", "17", cls.log, "realistic"], check=True)

    @classmethod
    def tearDownClass(cls):
        cls.dir.cleanup()

    @classmethod
    def env(cls):
        return dict(os.environ, HOME=cls.home, TZ="UTC")

    def sql(self, query, path):
        run = subprocess.run([self.lnav, "-n", "-c", ";" + query, path], capture_output=True, text=True,
                             env=self.env())
        self.assertEqual(run.returncode, 0, run.stderr)
        rows = [line.split() for line in run.stdout.splitlines()[1:] if line.strip()]
        return rows

    def write(self, name, data):
        path = os.path.join(self.dir.name, name)
        with open(path, "wb") as f:
            f.write(data)
        return path

    def counts(self, path):
        by_location = {r[0]: int(r[1]) for r in self.sql('SELECT "location/name", count(*) FROM qmt_log GROUP BY 1',
                                                         path)}
        by_code = {r[0]: int(r[1]) for r in self.sql("SELECT return_code, count(*) FROM qmt_log GROUP BY 1", path)}
        return by_location, by_code

    def test_counts_equal_stats(self):
        stats = json.loads(qmtlog("stats", "--json", "--since", SINCE, self.log))
        self.assertGreater(stats["records"], 1500)
        for command in ("show", "dump"):
            if command == "show":
                lines = qmtlog("show", "--json", "--since", SINCE, self.log)
            else:
                lines = b"".join(line + b"\n" for line in qmtlog("dump", "--json", self.log).splitlines()
                                 if b'"capture_time":{"number":0}' not in line)
            path = self.write(command + ".json", lines)
            by_location, by_code = self.counts(path)
            self.assertEqual(by_location, stats["by_location"], command)
            self.assertEqual(by_code, stats["by_return_code"], command)

    def test_times_out_of_order_and_extra_members(self):
        lines = qmtlog("show", "--json", "--since", SINCE, self.log).splitlines()
        # Newest first, and every line with a member the format does not know.
        changed = [b'{"version":1,' + line[1:] for line in reversed(lines)]
        path = self.write("reversed.json", b"\n".join(changed) + b"\n")
        rows = self.sql("SELECT count(*), sum(strftime('%Y-%m-%dT%H:%M:%SZ', log_time) = \"capture_time/utc\") "
                        "FROM qmt_log", path)
        self.assertEqual(rows, [[str(len(lines)), str(len(lines))]])
        stats = json.loads(qmtlog("stats", "--json", "--since", SINCE, self.log))
        self.assertEqual(self.counts(path), (stats["by_location"], stats["by_return_code"]))

    def test_standard_input(self):
        # No file pattern: what arrives on standard input is recognised too.
        lines = qmtlog("show", "--json", "--since", SINCE, self.log)
        run = subprocess.run([self.lnav, "-n", "-c", ";SELECT count(*) FROM qmt_log"], input=lines,
                             capture_output=True, env=self.env())
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertEqual(run.stdout.split()[-1], str(len(lines.splitlines())).encode())


if __name__ == "__main__":
    unittest.main()
