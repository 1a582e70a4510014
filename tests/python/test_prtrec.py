"""The Python module against `qmtlog dump --json`: every field of every record of the
example log, generated logs and a mutated set (read past damage with resync, as
`dump --json --resync` does), then damage as exceptions, follow and the report.

Run by ctest with PYTHONPATH naming python/ of the source tree, PRTREC_LIBRARY the built
library and QMT_BIN the built programs' folder."""

import ctypes
import datetime
import json
import os
import random
import subprocess
import sys
import tempfile
import threading
import time
import unittest

import prtrec

BIN = os.environ["QMT_BIN"]
EXAMPLE = os.environ["QMT_EXAMPLE_LOG"]


def dump(path, resync=False):
    args = [os.path.join(BIN, "qmtlog"), "dump", "--json"] + (["--resync"] if resync else []) + [path]
    run = subprocess.run(args, capture_output=True, env=dict(os.environ, TZ="UTC"))
    return run.returncode, [json.loads(line) for line in run.stdout.splitlines()]


def as_json_form(r):
    """A record of the module in the members of dump --json."""
    out = {"offset": r.offset, "location": {"number": r.location}, "capture_time": {"number": None},
           "receive_time": {"number": None}, "return_code": r.return_code}
    if r.location_name:
        out["location"]["name"] = r.location_name
    for name, t in (("capture_time", r.capture_time), ("receive_time", r.receive_time)):
        seconds = int((t - datetime.datetime(1970, 1, 1, tzinfo=datetime.timezone.utc)).total_seconds())
        out[name]["number"] = seconds
        assert t.tzinfo is not None
    for name in prtrec.SLOTS:
        m = getattr(r, name)
        if m is not None:
            out[name] = {"number": m.number, "texts": m.texts, "text": m.text}
    out["source"] = {"name": r.source, "line": r.line}
    out["call_trace"] = r.call_trace
    return out


def comparable(j):
    """dump's object without what the module gives in another form (the utc texts, which
    are the times) and without members the module does not know (notes, version)."""
    j = dict(j)
    for name in ("capture_time", "receive_time"):
        j[name] = {"number": j[name]["number"]}
    keep = {"offset", "location", "capture_time", "receive_time", "return_code", "source", "call_trace"}
    return {k: v for k, v in j.items() if k in keep or k in prtrec.SLOTS}


def skipped_form(j):
    """dump's object for a skipped stretch, without the members the module does not know
    (version)."""
    return {k: v for k, v in j.items() if k in ("offset", "reason", "skipped")}


def generated(directory, count, seed, shape):
    path = os.path.join(directory, "gen-%s.log" % shape)
    subprocess.run([os.path.join(BIN, "genlog"), str(count), str(seed), path, shape], check=True)
    return path


def report_of(path, k):
    """The report of record k of path, stepping a log of its own to it."""
    log = prtrec.open(path)
    for _ in range(k + 1):
        log.next()
    return log.report()


def mutate(data, rng):
    b = bytearray(data)
    for _ in range(rng.randint(1, 3)):
        what = rng.randrange(4)
        at = rng.randrange(len(b))
        if what == 0:
            b[at] ^= 1 << rng.randrange(8)
        elif what == 1:
            b[at] = rng.choice((0, 0xFF, 0x7F, 0x80))
        elif what == 2 and len(b) > 8:
            del b[at:]
        else:
            piece = b[rng.randrange(len(b)):][:rng.randint(1, 40)]
            b[at:at] = piece
    return bytes(b)


class AgainstDumpJson(unittest.TestCase):
    def compare(self, path):
        code, expected = dump(path, resync=True)
        got = []
        log = prtrec.open(path, resync=True)

        def skips():
            while log.skipped:
                s = log.skipped.pop(0)
                got.append({"offset": s.offset, "reason": s.reason, "skipped": s.skipped})

        for r in log:
            skips()
            got.append(comparable(as_json_form(r)))
        skips()
        self.assertEqual(got, [skipped_form(j) if "skipped" in j else comparable(j) for j in expected], path)
        return code

    def test_example_and_generated_logs(self):
        with tempfile.TemporaryDirectory() as d:
            for path in [EXAMPLE] + [generated(d, 300, 9, s) for s in ("short", "realistic", "large")]:
                self.assertEqual(self.compare(path), 0)

    def test_mutated_logs(self):
        rng = random.Random(20270102)
        original = open(EXAMPLE, "rb").read() * 3
        damaged = 0
        with tempfile.TemporaryDirectory() as d:
            path = os.path.join(d, "mutant.log")
            for _ in range(int(os.environ.get("QMT_PY_MUTANTS", "150"))):
                with open(path, "wb") as f:
                    f.write(mutate(original, rng))
                damaged += self.compare(path) != 0
                # Without resync, the damage dump stops at is the exception's.
                code, plain = dump(path)
                records = []
                try:
                    for r in prtrec.open(path):
                        records.append(r)
                except prtrec.DamagedError as e:
                    # dump ends with the damage as an object of its own.
                    self.assertEqual(code, 1)
                    self.assertEqual({"offset": e.damage.offset, "error": e.damage.reason},
                                     {k: v for k, v in plain[-1].items() if k in ("offset", "error")})
                    self.assertEqual(e.code, prtrec.E_DAMAGED)
                    plain.pop()
                self.assertEqual([r.offset for r in records], [j["offset"] for j in plain])
        self.assertGreater(damaged, 10)


class Behaviour(unittest.TestCase):
    def test_fields_and_report(self):
        log = prtrec.open(EXAMPLE)
        r = next(log)
        self.assertEqual(r.capture_time, datetime.datetime(2001, 3, 14, 9, 26, 53, tzinfo=datetime.timezone.utc))
        self.assertEqual((r.location, r.location_name, r.return_code, r.primary.number), (2, "client", 13, 101))
        self.assertEqual(r.call_trace, ["main", "run_test", "send_pairs", "buffer_alloc"])
        self.assertIsNone(r.advanced)
        os.environ["TZ"] = "UTC"
        time.tzset()
        self.assertIn("Return code: 13\n", log.report())
        self.assertEqual(r.label, EXAMPLE)
        log.close()

    def test_batches_steps_and_positions(self):
        """Records stay whole after their batch is gone, whatever the batch and text buffer
        sizes; next(), iteration, tell(), report() and seek() agree on the position."""
        with tempfile.TemporaryDirectory() as d:
            path = generated(d, 300, 5, "realistic")
            expected = [comparable(j) for j in dump(path)[1]]
            os.environ["TZ"] = "UTC"
            time.tzset()
            log = prtrec.open(path)
            log._entries = (prtrec.Record * 3)()
            log._text_buffer = ctypes.create_string_buffer(16)  # each batch first grows it
            records, reports = [], []
            for r in log:
                records.append(r)
                reports.append(log.report())
            log.close()
            self.assertEqual([comparable(as_json_form(r)) for r in records], expected)
            self.assertEqual(len({r for r in records} | {r.primary for r in records}), 2 * len(records))
            printed = subprocess.run([os.path.join(BIN, "prtrec"), path], capture_output=True,
                                     env=dict(os.environ, TZ="UTC")).stdout
            self.assertTrue(printed.endswith("".join(reports).encode()))
            offsets = [j["offset"] for j in expected]
            log = prtrec.open(path)
            log._entries = (prtrec.Record * 4)()
            self.assertEqual(log.tell(), 0)
            got = []
            for r in log:
                got.append(r.offset)
                if len(got) == 6:
                    got.append(log.next().offset)  # the iteration goes on after it
                    self.assertEqual(log.tell(), offsets[7])
                    self.assertEqual(log.report(), report_of(path, 6))
                    self.assertEqual(log.report(records[2]), report_of(path, 2))
                if len(got) == 10:
                    log.seek(offsets[20])  # the rest of the batch is dropped
            self.assertEqual(got, offsets[:10] + offsets[20:])

    def test_errors_are_exceptions(self):
        with self.assertRaises(prtrec.Error) as e:
            prtrec.open("/nonexistent/x.log")
        self.assertEqual(e.exception.code, prtrec.E_OPEN)
        self.assertIn("No such file or directory", e.exception.reason)
        with self.assertRaises(prtrec.Error) as e:
            prtrec.Catalog("/nonexistent.msg")
        self.assertEqual(e.exception.code, prtrec.E_OPEN)

    def test_catalog(self):
        c = prtrec.Catalog(os.path.join(BIN, "lqmt.msg"))
        self.assertEqual(c.lookup(1000), "File: %1")
        with self.assertRaises(KeyError):
            c.lookup(31999)
        self.assertTrue(prtrec.Catalog().path.endswith("/lib/prtrec/lqmt.msg"))
        self.assertEqual(prtrec.version(), subprocess.run([os.path.join(BIN, "qmtlog"), "--version"],
                                                          capture_output=True, text=True).stdout.split()[-1])

    def test_follow(self):
        data = open(EXAMPLE, "rb").read()
        with tempfile.TemporaryDirectory() as d:
            path = os.path.join(d, "grow.log")
            with open(path, "wb") as f:
                f.write(data[:115])
            log = prtrec.open(path, follow=True)

            def writer():
                time.sleep(0.2)
                with open(path, "ab") as f:
                    f.write(data[115:200])
                    f.flush()
                    time.sleep(0.2)
                    f.write(data[200:])

            t = threading.Thread(target=writer)
            t.start()
            offsets = [r.offset for r in log.follow(timeout=3)]
            t.join()
            self.assertEqual(offsets, [0, 115, 335, 477])

    def test_stdin_is_a_stream(self):
        with open(EXAMPLE, "rb") as f:
            log = prtrec.open(fd=f.fileno(), label="pipe")
            self.assertEqual(len(list(log)), 4)
        r, w = os.pipe()
        os.write(w, open(EXAMPLE, "rb").read())
        os.close(w)
        log = prtrec.open(fd=r, label="pipe")
        os.close(r)
        self.assertEqual([x.return_code for x in log], [13, 7, 16, 1])
        with self.assertRaises(prtrec.Error) as e:
            log.seek(0)
        self.assertEqual(e.exception.code, prtrec.E_NOT_SEEKABLE)

    def test_text_bytes(self):
        for raw in (b"plain", b"caf\xc3\xa9", b"\xff\xfe", b"\xee\xbe\x80", b"a\x80b"):
            self.assertEqual(prtrec.text_bytes(prtrec._text(raw)), raw)


if __name__ == "__main__":
    print(sys.version)
    unittest.main()
