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
        "prtrec_log_read_batch": (i, [p, ctypes.c_void_p, ctypes.c_uint, ctypes.c_void_p, ctypes.c_size_t,
                                      ctypes.POINTER(ctypes.c_size_t), ctypes.POINTER(ctypes.c_uint)]),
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


class Message(ctypes.Structure):
    """One message slot: number (as stored), current_number, texts (replacement texts) and
    text (expanded with the catalog, as `qmtlog dump --json` gives it). It lies inside its
    record's fields, as the library wrote them."""

    _fields_ = [("number", ctypes.c_int), ("current_number", ctypes.c_int), ("_text_count", ctypes.c_uint)]
    __hash__ = object.__hash__  # as any plain object (ctypes data is unhashable)

    def _where(self):
        """The record and the slot number of this message."""
        record = self._b_base_
        return record, _SLOT_AT[ctypes.addressof(self) - ctypes.addressof(record)]

    def _stored_texts(self, most=None):
        record, slot = self._where()
        first = sum(m._text_count for m in record._slots()[:slot])
        count = self._text_count if most is None else min(self._text_count, most)
        return record, record._parts()[first:first + count]

    @property
    def texts(self):
        return [_text(t) for t in self._stored_texts()[1]]

    @property
    def text(self):
        record, stored = self._stored_texts(9)
        count = len(stored)
        texts = (ctypes.c_char_p * max(count, 1))(*stored)
        catalog = record._b_base_._batch[3]
        buffer = ctypes.create_string_buffer(40000)
        needed = ctypes.c_size_t(0)
        rc = _lib.prtrec_catalog_expand(catalog._handle, self.current_number, texts, count, buffer, len(buffer),
                                        ctypes.byref(needed))
        if rc != OK:
            raise Error(rc, _lib.prtrec_strerror(rc).decode())
        return _text(buffer.raw[:needed.value - 1])

    def __repr__(self):
        return "Message(%d, %r)" % (self.number, self.text)


class Record(ctypes.Structure):
    """One record as plain values, copied out of the log: it stays valid after the log
    steps on. Empty message slots are None. Its texts are decoded when first asked for.

    The integers are the fields of prtrec_batch_record as the library wrote them, one
    array of them per batch read; that array keeps what the records of the batch share
    (their packed texts, file, label and catalog) as _batch."""

    _fields_ = [("offset", ctypes.c_uint64), ("size", ctypes.c_uint64), ("_capture_time", ctypes.c_int32),
                ("_receive_time", ctypes.c_int32), ("location", ctypes.c_int32), ("return_code", ctypes.c_int32),
                ("line", ctypes.c_int32), ("_trace_count", ctypes.c_uint32), ("_primary", Message),
                ("_advanced", Message), ("_info", Message), ("_log", Message), ("_packed_offset", ctypes.c_uint32),
                ("_packed_length", ctypes.c_uint32)]

    _texts = None  # the stored texts once decoded
    __hash__ = object.__hash__

    def __repr__(self):
        return "Record(offset=%d, location=%r, return_code=%d, primary=%r)" % (
            self.offset, self.location_name, self.return_code, self.primary)

    location_name = property(lambda self: _LOCATIONS.get(self.location))

    @property
    def capture_time(self):
        try:
            return _from_timestamp(self._capture_time, _UTC)
        except (OverflowError, OSError, ValueError):
            return _time(self._capture_time)

    @property
    def receive_time(self):
        try:
            return _from_timestamp(self._receive_time, _UTC)
        except (OverflowError, OSError, ValueError):
            return _time(self._receive_time)

    file = property(lambda self: self._b_base_._batch[1])
    label = property(lambda self: self._b_base_._batch[2])

    def _slots(self):
        return (self._primary, self._advanced, self._info, self._log)

    def _parts(self):
        """The stored texts (slots, trace, source) as bytes."""
        texts = self._texts
        if texts is None:
            b = self._b_base_._batch[0]
            texts = []
            at = self._packed_offset
            end = at + self._packed_length
            while at < end:
                (n,) = _U32(b, at)
                texts.append(b[at + 4:at + 4 + n])
                at += n + 5
            self._texts = texts
        return texts

    primary = property(lambda self: m if (m := self._primary).number else None)
    advanced = property(lambda self: m if (m := self._advanced).number else None)
    info = property(lambda self: m if (m := self._info).number else None)
    log = property(lambda self: m if (m := self._log).number else None)

    @property
    def call_trace(self):
        first = sum(m._text_count for m in self._slots())
        return [_text(t) for t in self._parts()[first:first + self._trace_count]]

    @property
    def source(self):
        return _text(self._parts()[-1])

    @property
    def messages(self):
        return {name: getattr(self, name) for name in SLOTS if getattr(self, name) is not None}


# The slot of a message by its place within its record.
_SLOT_AT = {getattr(Record, "_" + name).offset: k for k, name in enumerate(SLOTS)}
_BATCH_RECORDS = 2048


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
        # Records are taken from the library many at a time: their fields into an array,
        # their texts into a buffer, both copied out for each batch at its size.
        self._entries = (Record * _BATCH_RECORDS)()
        self._text_buffer = ctypes.create_string_buffer(1 << 19)
        self._used = ctypes.c_size_t(0)
        self._count = ctypes.c_uint(0)
        self._ready = []  # the records of the last batch; _it steps over them
        self._it = iter(self._ready)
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
            it = self._it
            yield from it
            # A call of next() may have read the next batch meanwhile.
            if it is self._it and not self._more():
                return

    def __next__(self):
        r = self.next()
        if r is None:
            raise StopIteration
        return r

    def next(self):
        """The next record, or None at the end of the log (for now, on a growing file)."""
        while True:
            r = next(self._it, None)
            if r is not None or not self._more():
                return r

    def _taken(self):
        """How many records of the last batch have been handed out."""
        return len(self._ready) - self._it.__length_hint__()

    def _more(self):
        """Reads the next batch: True with one, False at the end."""
        while True:
            rc = self._fill()
            if rc == 1:
                return True
            if rc == 0:
                return False
            if rc != E_DAMAGED or not self.resync:
                if rc == E_DAMAGED:
                    raise DamagedError(self.damage())
                raise self._error(rc)
            self._check(_lib.prtrec_log_resync(self._handle, None))
            self.skipped.append(self.damage())

    def _fill(self):
        entries, used, count = self._entries, self._used, self._count
        read = _lib.prtrec_log_read_batch
        rc = read(self._handle, entries, len(entries), self._text_buffer, len(self._text_buffer), ctypes.byref(used),
                  ctypes.byref(count))
        if rc == E_RANGE:
            # One record's texts larger than the buffer: a buffer of twice their size.
            needed = int(_lib.prtrec_log_error(self._handle).split()[-2])
            self._text_buffer = ctypes.create_string_buffer(2 * needed)
            rc = read(self._handle, entries, len(entries), self._text_buffer, len(self._text_buffer), ctypes.byref(used),
                      ctypes.byref(count))
        if rc != 1:
            return rc
        n = count.value
        batch = (Record * n).from_buffer_copy(entries)
        batch._batch = (ctypes.string_at(self._text_buffer, used.value), os.fsdecode(_lib.prtrec_log_file(self._handle)),
                        self.label, self._catalog)
        self._forget()
        self._ready = ready = batch[:]
        self._it = iter(ready)
        return 1

    def _forget(self):
        """Drops the rest of the last batch (an iteration going on stops at its end)."""
        self._ready.clear()
        self._ready = []
        self._it = iter(self._ready)

    def damage(self):
        """The damage of the last failed step (after a resync with what it skipped)."""
        d = _Damage()
        self._check(_lib.prtrec_log_damage(self._handle, ctypes.byref(d)))
        return Damage(d)

    def report(self, record=None):
        """The report of record (None: the last one read) as prtrec prints it. The library
        holds the last record of the last batch it read (or the one after it); any other is
        read again by its offset, which a stream cannot do."""
        if record is None:
            taken = self._taken()
            if not taken:
                raise self._error(E_NO_RECORD)
            record = self._ready[taken - 1]
        if self._is_current(record):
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

    def _is_current(self, record):
        """Whether the library holds record as its current one: the last of the batch, unless
        the texts of the record after it did not fit the batch (then that one is current)."""
        if not self._ready or record is not self._ready[-1]:
            return False
        return _lib.prtrec_log_record(self._handle, ctypes.byref(self._record)) == OK and \
            self._record.offset == record.offset

    def _report_current(self):
        buffer, needed = self._buffer, self._needed
        self._check(_lib.prtrec_log_report(self._handle, buffer, len(buffer), ctypes.byref(needed)))
        return _text(buffer.raw[:needed.value - 1])

    def seek(self, offset):
        """The next record read is the one at offset (of the file being read)."""
        self._check(_lib.prtrec_log_seek(self._handle, offset))
        self._forget()

    def seek_end(self):
        self._check(_lib.prtrec_log_seek_end(self._handle))
        self._forget()

    def tell(self):
        """Where the next record read begins."""
        taken = self._taken()
        if taken < len(self._ready):
            return self._ready[taken].offset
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
