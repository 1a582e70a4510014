"""Read endpoint error logs from Python, record by record.

    import prtrec
    for r in prtrec.open("endpoint.log"):
        print(r.capture_time.isoformat(), r.location_name, r.return_code, r.primary.text)

Pure Python over the shared library libprtrec.so.1 through ctypes: nothing is compiled
for the module, so it works with any Python 3 of the system and needs only the library
(the PRTREC_LIBRARY environment variable may name its file; by default the system's
loader finds libprtrec.so.1). The records are the ones prtrec and qmtlog read: the same
reader, the same damage, the same texts.

Texts taken from a log are bytes as stored. They are given as str in the form of
`qmtlog dump --json`: well-formed UTF-8 as its characters, every other byte b as the
private-use character U+EF00 + b (so text_bytes() gives the stored bytes back).
"""

import ctypes
import datetime
import glob
import os
import struct

__all__ = ["open", "Log", "Record", "Message", "Damage", "Catalog", "Error", "DamagedError", "version",
           "text_bytes", "location_name"]

OK = 0
E_INVALID, E_CLOSED, E_RANGE, E_NOMEM, E_OPEN, E_DAMAGED = -1, -2, -3, -4, -5, -6
E_NOT_SEEKABLE, E_NO_RECORD, E_CATALOG, E_IO, E_GAVE_UP = -7, -8, -9, -10, -11
OPEN_ROTATED, OPEN_FOLLOW = 1, 2
SLOTS = ("primary", "advanced", "info", "log")
DAMAGE_KINDS = {1: "marker", 2: "field", 3: "shrank", 4: "cut", 5: "writing", 6: "tail"}
_LOCATIONS = {1: "console", 2: "client", 3: "server", 4: "master"}


class _Message(ctypes.Structure):
    _fields_ = [("number", ctypes.c_int), ("current_number", ctypes.c_int), ("text_count", ctypes.c_uint)]


class _Record(ctypes.Structure):
    _fields_ = [("offset", ctypes.c_uint64), ("size", ctypes.c_uint64), ("capture_time", ctypes.c_int32),
                ("receive_time", ctypes.c_int32), ("location", ctypes.c_int), ("return_code", ctypes.c_int),
                ("line", ctypes.c_int32), ("source", ctypes.c_void_p), ("source_length", ctypes.c_size_t),
                ("trace_count", ctypes.c_uint), ("message", _Message * 4), ("packed", ctypes.c_void_p),
                ("packed_length", ctypes.c_size_t)]


class _Damage(ctypes.Structure):
    _fields_ = [("offset", ctypes.c_uint64), ("skipped", ctypes.c_uint64), ("kind", ctypes.c_int),
                ("reason", ctypes.c_char_p), ("file", ctypes.c_char_p)]


def _library():
    """PRTREC_LIBRARY, else the library of the prefix the module is installed in
    (PREFIX/lib/python3/dist-packages/prtrec/ beside PREFIX/lib/<multiarch>/), else the
    system loader's libprtrec.so.1."""
    named = os.environ.get("PRTREC_LIBRARY")
    if named:
        return named
    lib = os.path.dirname(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))))
    found = sorted(glob.glob(os.path.join(lib, "*", "libprtrec.so.1"))) + glob.glob(os.path.join(lib, "libprtrec.so.1"))
    return found[0] if found else "libprtrec.so.1"


def _load():
    lib = ctypes.CDLL(_library())
    p, i, u64p, cp = ctypes.c_void_p, ctypes.c_int, ctypes.POINTER(ctypes.c_uint64), ctypes.c_char_p
    sig = {
        "prtrec_version": (cp, []), "prtrec_strerror": (cp, [i]),
        "prtrec_log_new": (p, []), "prtrec_log_free": (None, [p]),
        "prtrec_log_open": (i, [p, cp, cp, ctypes.c_uint]), "prtrec_log_open_fd": (i, [p, i, cp, ctypes.c_uint]),
        "prtrec_log_close": (i, [p]), "prtrec_log_error": (cp, [p]),
        "prtrec_log_set_catalog": (i, [p, p]), "prtrec_log_next": (i, [p]),
        "prtrec_log_resync": (i, [p, u64p]), "prtrec_log_damage": (i, [p, ctypes.POINTER(_Damage)]),
        "prtrec_log_seek": (i, [p, ctypes.c_uint64]), "prtrec_log_seek_end": (i, [p]),
        "prtrec_log_position": (i, [p, u64p]), "prtrec_log_wait": (i, [p, i]), "prtrec_log_fd": (i, [p]),
        "prtrec_log_record": (i, [p, ctypes.POINTER(_Record)]),
        "prtrec_log_read": (i, [p, ctypes.c_void_p, ctypes.c_size_t, ctypes.POINTER(ctypes.c_size_t),
                                ctypes.POINTER(ctypes.c_uint)]),
        "prtrec_log_expand": (i, [p, i, ctypes.c_char_p, ctypes.c_size_t, ctypes.POINTER(ctypes.c_size_t)]),
        "prtrec_log_report": (i, [p, ctypes.c_char_p, ctypes.c_size_t, ctypes.POINTER(ctypes.c_size_t)]),
        "prtrec_log_label": (cp, [p]), "prtrec_log_file": (cp, [p]),
        "prtrec_catalog_open": (p, [cp, ctypes.POINTER(i), ctypes.c_char_p, ctypes.c_size_t]),
        "prtrec_catalog_close": (None, [p]), "prtrec_catalog_lookup": (i, [p, i, ctypes.POINTER(cp)]),
        "prtrec_catalog_path": (cp, [p]),
        "prtrec_catalog_expand": (i, [p, i, ctypes.POINTER(ctypes.c_char_p), ctypes.c_uint, ctypes.c_char_p,
                                      ctypes.c_size_t, ctypes.POINTER(ctypes.c_size_t)]),
    }
    for name, (restype, argtypes) in sig.items():
        f = getattr(lib, name)
        f.restype, f.argtypes = restype, argtypes
    return lib


_lib = _load()
_EPOCH = datetime.datetime(1970, 1, 1, tzinfo=datetime.timezone.utc)
_U32 = struct.Struct("<I").unpack_from
# The fixed part of a record as prtrec_log_read writes it.
_HEADER = struct.Struct("<IQQiiiii" + "iiI" * 4 + "I")
_HEADER_SIZE = _HEADER.size
_UTC = datetime.timezone.utc


class Error(Exception):
    """A failure of the library: code (a negative PRTREC_E_* value) and reason (its words)."""

    def __init__(self, code, reason):
        super().__init__(reason)
        self.code = code
        self.reason = reason


class DamagedError(Error):
    """The entry at damage.offset is no whole record; damage says what and why."""

    def __init__(self, damage):
        super().__init__(E_DAMAGED, "damaged entry at byte %d: %s" % (damage.offset, damage.reason))
        self.damage = damage


def version():
    """The library's version text."""
    return _lib.prtrec_version().decode()


def location_name(number):
    return _LOCATIONS.get(number)


def _text(b):
    s = b.decode("utf-8", "surrogateescape")
    if s.isascii():
        return s
    out = []
    for c in s:
        o = ord(c)
        if 0xDC80 <= o <= 0xDCFF:
            out.append(chr(0xEF00 + o - 0xDC00))
        elif 0xEF80 <= o <= 0xEFFF:
            out.extend(chr(0xEF00 + x) for x in c.encode())
        else:
            out.append(c)
    return "".join(out)


def text_bytes(s):
    """The stored bytes of a text as this module gives it."""
    out = bytearray()
    for c in s:
        o = ord(c)
        out += bytes([o - 0xEF00]) if 0xEF80 <= o <= 0xEFFF else c.encode()
    return bytes(out)


_from_timestamp = datetime.datetime.fromtimestamp


def _time(seconds):
    try:
        return _from_timestamp(seconds, _UTC)
    except (OverflowError, OSError, ValueError):
        return _EPOCH + datetime.timedelta(seconds=seconds)


def _record(h, batch, at):
    r = Record.__new__(Record)
    r._h = h
    r._s = batch
    r._at = at
    r._texts = None
    return r


class Message:
    """One message slot: number (as stored), current_number, texts (replacement texts) and
    text (expanded with the catalog, as `qmtlog dump --json` gives it)."""

    __slots__ = ("number", "current_number", "_record", "_slot")

    def __init__(self, number, current_number, record, slot):
        self.number, self.current_number, self._record, self._slot = number, current_number, record, slot

    @property
    def texts(self):
        h, slot = self._record._h, self._slot
        first = sum(h[10 + 3 * k] for k in range(slot))
        return [_text(t) for t in self._record._parts()[first:first + h[10 + 3 * slot]]]

    @property
    def text(self):
        record, slot = self._record, self._slot
        h = record._h
        first = sum(h[10 + 3 * k] for k in range(slot))
        count = min(h[10 + 3 * slot], 9)
        texts = (ctypes.c_char_p * max(count, 1))(*record._parts()[first:first + count])
        catalog = record._s[3]
        buffer = ctypes.create_string_buffer(40000)
        needed = ctypes.c_size_t(0)
        rc = _lib.prtrec_catalog_expand(catalog._handle, self.current_number, texts, count, buffer, len(buffer),
                                        ctypes.byref(needed))
        if rc != OK:
            raise Error(rc, _lib.prtrec_strerror(rc).decode())
        return _text(buffer.raw[:needed.value - 1])

    def __repr__(self):
        return "Message(%d, %r)" % (self.number, self.text)


class Record:
    """One record as plain values, copied out of the log: it stays valid after the log
    steps on. Empty message slots are None. Its texts are decoded when first asked for."""

    __slots__ = ("_h", "_s", "_at", "_texts")

    def __repr__(self):
        return "Record(offset=%d, location=%r, return_code=%d, primary=%r)" % (
            self.offset, self.location_name, self.return_code, self.primary)

    offset = property(lambda self: self._h[1])
    size = property(lambda self: self._h[2])
    location = property(lambda self: self._h[5])
    location_name = property(lambda self: _LOCATIONS.get(self._h[5]))
    return_code = property(lambda self: self._h[6])
    line = property(lambda self: self._h[7])
    capture_time = property(lambda self: _time(self._h[3]))
    receive_time = property(lambda self: _time(self._h[4]))

    file = property(lambda self: self._s[1])
    label = property(lambda self: self._s[2])

    def _parts(self):
        """The stored texts (slots, trace, source) as bytes."""
        texts = self._texts
        if texts is None:
            b = self._s[0]
            texts = []
            at = self._at + _HEADER_SIZE
            end = self._at + self._h[0]
            while at < end:
                (n,) = _U32(b, at)
                texts.append(b[at + 4:at + 4 + n])
                at += n + 5
            self._texts = texts
        return texts

    def _message(self, slot):
        h = self._h
        number = h[8 + 3 * slot]
        return Message(number, h[9 + 3 * slot], self, slot) if number else None

    primary = property(lambda self: self._message(0))
    advanced = property(lambda self: self._message(1))
    info = property(lambda self: self._message(2))
    log = property(lambda self: self._message(3))

    @property
    def call_trace(self):
        h = self._h
        first = h[10] + h[13] + h[16] + h[19]
        return [_text(t) for t in self._parts()[first:first + h[20]]]

    @property
    def source(self):
        return _text(self._parts()[-1])

    @property
    def messages(self):
        return {name: getattr(self, name) for name in SLOTS if getattr(self, name) is not None}


class Damage:
    __slots__ = ("offset", "skipped", "kind", "reason", "file")

    def __init__(self, d):
        self.offset, self.skipped = d.offset, d.skipped
        self.kind = DAMAGE_KINDS.get(d.kind, str(d.kind))
        self.reason = (d.reason or b"").decode("utf-8", "replace")
        self.file = (d.file or b"").decode("utf-8", "surrogateescape")

    def __repr__(self):
        return "Damage(offset=%d, skipped=%d, kind=%r, reason=%r)" % (self.offset, self.skipped, self.kind,
                                                                     self.reason)


class Catalog:
    """A message catalog file (None: the installed one)."""

    def __init__(self, path=None):
        error = ctypes.c_int(0)
        why = ctypes.create_string_buffer(600)
        self._handle = _lib.prtrec_catalog_open(None if path is None else os.fsencode(path), ctypes.byref(error),
                                                why, len(why))
        if not self._handle:
            raise Error(error.value, why.value.decode("utf-8", "replace"))
        self.path = os.fsdecode(_lib.prtrec_catalog_path(self._handle))

    def lookup(self, number):
        """The bare catalog text of a message number; KeyError where the catalog lacks it."""
        text = ctypes.c_char_p()
        if _lib.prtrec_catalog_lookup(self._handle, number, ctypes.byref(text)) != OK:
            raise KeyError(number)
        return text.value.decode("utf-8", "surrogateescape")

    def close(self):
        if self._handle:
            _lib.prtrec_catalog_close(self._handle)
            self._handle = None

    def __del__(self):
        self.close()


_installed = []


def _installed_catalog():
    """The installed catalog, read once for the process."""
    if not _installed:
        _installed.append(Catalog())
    return _installed[0]


class Log:
    """An open log: iterate it for its records. With resync=True damage is read past (each
    stretch skipped lands in .skipped as a Damage) instead of raising DamagedError."""

    def __init__(self, path=None, fd=None, label=None, rotated=False, follow=False, resync=False, catalog=None):
        self._handle = _lib.prtrec_log_new()
        if not self._handle:
            raise MemoryError("prtrec_log_new")
        self._record = _Record()
        self._buffer = ctypes.create_string_buffer(40100)
        self._needed = ctypes.c_size_t(0)
        # Records are taken from the library many at a time.
        self._batch = ctypes.create_string_buffer(1 << 18)
        self._used = ctypes.c_size_t(0)
        self._count = ctypes.c_uint(0)
        self._ready = []
        self._next_ready = 0
        self.resync = resync
        self.skipped = []
        options = (OPEN_ROTATED if rotated else 0) | (OPEN_FOLLOW if follow else 0)
        encoded_label = None if label is None else os.fsencode(label)
        if fd is not None:
            rc = _lib.prtrec_log_open_fd(self._handle, fd, encoded_label, options)
        else:
            rc = _lib.prtrec_log_open(self._handle, os.fsencode(path), encoded_label, options)
        self._check(rc)
        # The records keep the catalog their texts are expanded with.
        if catalog is None:
            catalog = _installed_catalog()
        self._catalog = catalog
        self._check(_lib.prtrec_log_set_catalog(self._handle, catalog._handle))
        self.label = os.fsdecode(_lib.prtrec_log_label(self._handle))

    def _error(self, rc):
        return Error(rc, _lib.prtrec_log_error(self._handle).decode("utf-8", "replace")
                     or _lib.prtrec_strerror(rc).decode())

    def _check(self, rc):
        if rc < 0:
            raise self._error(rc)
        return rc

    def close(self):
        if self._handle:
            _lib.prtrec_log_free(self._handle)
            self._handle = None

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def __del__(self):
        self.close()

    def __iter__(self):
        while True:
            ready = self._ready
            i = self._next_ready
            n = len(ready)
            while i < n:
                i += 1
                self._next_ready = i
                yield ready[i - 1]
            r = self.next()
            if r is None:
                return
            yield r

    def __next__(self):
        r = self.next()
        if r is None:
            raise StopIteration
        return r

    def next(self):
        """The next record, or None at the end of the log (for now, on a growing file)."""
        if self._next_ready < len(self._ready):
            r = self._ready[self._next_ready]
            self._next_ready += 1
            return r
        while True:
            rc = self._fill()
            if rc == 1:
                return self.next()
            if rc == 0:
                return None
            if rc != E_DAMAGED or not self.resync:
                if rc == E_DAMAGED:
                    raise DamagedError(self.damage())
                raise self._error(rc)
            self._check(_lib.prtrec_log_resync(self._handle, None))
            self.skipped.append(self.damage())

    def _fill(self):
        batch, used, count = self._batch, self._used, self._count
        rc = _lib.prtrec_log_read(self._handle, batch, len(batch), ctypes.byref(used), ctypes.byref(count))
        if rc == E_RANGE:
            # One record larger than the buffer: a buffer of twice its size.
            needed = int(_lib.prtrec_log_error(self._handle).split()[-2])
            self._batch = batch = ctypes.create_string_buffer(2 * needed)
            rc = _lib.prtrec_log_read(self._handle, batch, len(batch), ctypes.byref(used), ctypes.byref(count))
        if rc != 1:
            return rc
        data = batch.raw[:used.value]
        shared = (data, os.fsdecode(_lib.prtrec_log_file(self._handle)), self.label, self._catalog)
        unpack = _HEADER.unpack_from
        ready = []
        append = ready.append
        at = 0
        new = Record.__new__
        for _ in range(count.value):
            h = unpack(data, at)
            r = new(Record)
            r._h, r._s, r._at, r._texts = h, shared, at, None
            append(r)
            at += h[0]
        self._ready = ready
        self._next_ready = 0
        return 1

    def damage(self):
        """The damage of the last failed step (after a resync with what it skipped)."""
        d = _Damage()
        self._check(_lib.prtrec_log_damage(self._handle, ctypes.byref(d)))
        return Damage(d)

    def report(self, record=None):
        """The report of record (None: the last one read) as prtrec prints it. The library
        holds the last record of the last batch it read; any other is read again by its
        offset, which a stream cannot do."""
        if record is None:
            if not self._next_ready:
                raise self._error(E_NO_RECORD)
            record = self._ready[self._next_ready - 1]
        if self._ready and record is self._ready[-1]:
            return self._report_current()
        handle, last = self._handle, self._ready[-1] if self._ready else None
        self._check(_lib.prtrec_log_seek(handle, record.offset))
        try:
            if _lib.prtrec_log_next(handle) != 1:
                raise self._error(E_NO_RECORD)
            return self._report_current()
        finally:
            # Back to where the batch left the library: its last record current.
            if last is not None and _lib.prtrec_log_seek(handle, last.offset) == OK:
                _lib.prtrec_log_next(handle)

    def _report_current(self):
        buffer, needed = self._buffer, self._needed
        self._check(_lib.prtrec_log_report(self._handle, buffer, len(buffer), ctypes.byref(needed)))
        return _text(buffer.raw[:needed.value - 1])

    def seek(self, offset):
        """The next record read is the one at offset (of the file being read)."""
        self._check(_lib.prtrec_log_seek(self._handle, offset))
        self._ready, self._next_ready = [], 0

    def seek_end(self):
        self._check(_lib.prtrec_log_seek_end(self._handle))
        self._ready, self._next_ready = [], 0

    def tell(self):
        """Where the next record read begins."""
        if self._next_ready < len(self._ready):
            return self._ready[self._next_ready].offset
        at = ctypes.c_uint64(0)
        self._check(_lib.prtrec_log_position(self._handle, ctypes.byref(at)))
        return at.value

    def fileno(self):
        """A descriptor that becomes readable when the log changes (for select or poll)."""
        return self._check(_lib.prtrec_log_fd(self._handle))

    def wait(self, timeout=None):
        """Waits up to timeout seconds (None: without limit) for the log to grow; True if it did."""
        ms = -1 if timeout is None else max(0, int(timeout * 1000))
        return self._check(_lib.prtrec_log_wait(self._handle, ms)) == 1

    def follow(self, timeout=None):
        """Yields the records, and at the end those added later, until no record has come
        for timeout seconds (None: for ever)."""
        while True:
            r = self.next()
            if r is not None:
                yield r
                continue
            if not self.wait(timeout):
                return


def open(path="-", **options):
    """Opens a log ("-": standard input). Options: label, rotated, follow, resync, catalog
    (a Catalog), fd (read this descriptor instead of path)."""
    return Log(path, **options)
