#include "tools/qmtlog/logread.h"

#include <cstdio>

#include "catalog/msgnum.h"

namespace qmtlog {

namespace {

const std::string kMarker("\x07\x14\x43\x1A", 4);

std::string hex_bytes(const std::string& bytes) {
  std::string out;
  for (unsigned char c : bytes) {
    char piece[4];
    std::snprintf(piece, sizeof piece, "%s%02X", out.empty() ? "" : " ", c);
    out += piece;
  }
  return out;
}

// Takes fields from the stream, counting the offset; the first failure stops it and
// keeps its reason.
class FieldReader {
 public:
  explicit FieldReader(std::istream& in) : in_(in) {}

  std::uint64_t offset() const { return offset_; }
  const std::string& reason() const { return reason_; }
  bool failed() const { return !reason_.empty(); }

  // How many of n bytes arrived (fewer only at the end of the log).
  std::size_t take(std::size_t n, std::string* out) {
    out->resize(n);
    in_.read(out->data(), static_cast<std::streamsize>(n));
    std::size_t got = static_cast<std::size_t>(in_.gcount());
    out->resize(got);
    offset_ += got;
    return got;
  }
  bool exact(std::size_t n, std::string* out, const std::string& what) {
    if (take(n, out) == n) return true;
    if (in_.bad()) return fail("the log cannot be read at byte " + std::to_string(offset_));
    return fail("the log ends inside " + what);
  }
  bool unreadable() const { return in_.bad(); }
  bool u8(unsigned* v, const std::string& what) {
    std::string b;
    if (!exact(1, &b, what)) return false;
    *v = static_cast<unsigned char>(b[0]);
    return true;
  }
  bool be16(unsigned* v, const std::string& what) {
    std::string b;
    if (!exact(2, &b, what)) return false;
    *v = (static_cast<unsigned char>(b[0]) << 8) | static_cast<unsigned char>(b[1]);
    return true;
  }
  bool be32(std::int32_t* v, const std::string& what) {
    std::string b;
    if (!exact(4, &b, what)) return false;
    std::uint32_t u = 0;
    for (char c : b) u = (u << 8) | static_cast<unsigned char>(c);
    *v = static_cast<std::int32_t>(u);
    return true;
  }
  // A string field: count (length + 3), the characters, a zero byte.
  bool string(std::string* out, const std::string& what) {
    std::uint64_t at = offset_;
    unsigned count = 0;
    if (!be16(&count, what)) return false;
    if (count < 3) return fail(what + " at byte " + std::to_string(at) + " has the count " + std::to_string(count) + ", below 3");
    if (!exact(count - 2, out, what)) return false;
    if (out->back() != '\0') return fail(what + " at byte " + std::to_string(at) + " does not end in a zero byte");
    out->pop_back();
    if (out->find('\0') != std::string::npos)
      return fail(what + " at byte " + std::to_string(at) + " holds a zero byte inside its text");
    return true;
  }
  bool fail(const std::string& reason) {
    if (reason_.empty()) reason_ = reason;
    return false;
  }

 private:
  std::istream& in_;
  std::uint64_t offset_ = 0;
  std::string reason_;
};

// Numbers a log holds: those the writer stores and the earlier numbers the reader renews.
bool known_message(int index) {
  auto stored = static_cast<qmt::msg_index_t>(index);
  return storable_message(index) || qmt::msg_current_number(stored) != stored;
}

bool read_message(FieldReader& r, Message* m, const std::string& name) {
  unsigned raw = 0;
  if (!r.be16(&raw, "the " + name + " message number")) return false;
  m->index = static_cast<std::int16_t>(raw);
  if (m->index == 0) return true;
  if (!known_message(m->index))
    return r.fail("the " + name + " message number " + std::to_string(m->index) + " is not one a log holds");
  unsigned count = 0;
  if (!r.be16(&count, "the " + name + " replacement count")) return false;
  if (count > static_cast<unsigned>(kMaxTexts))
    return r.fail("the " + name + " message has " + std::to_string(count) + " replacement texts, at most 9");
  std::size_t room = 0;
  for (unsigned i = 0; i < count; ++i) {
    std::string text;
    if (!r.string(&text, "replacement text " + std::to_string(i + 1) + " of the " + name + " message")) return false;
    room += text.size() + 1;
    m->texts.push_back(text);
  }
  if (room > kTextRoom)
    return r.fail("the replacement texts of the " + name + " message take " + std::to_string(room) +
                  " bytes, more than 512");
  return true;
}

bool read_record(FieldReader& r, Record* rec) {
  unsigned location = 0, rc = 0, trace_count = 0;
  if (!r.u8(&location, "the location")) return false;
  if (location < 1 || location > 4)
    return r.fail("the location byte " + std::to_string(location) + " is not a location (1 to 4)");
  rec->location = static_cast<int>(location);
  if (!r.be32(&rec->capture_time, "the capture time") || !r.be32(&rec->receive_time, "the receive time") ||
      !r.be16(&rc, "the return code"))
    return false;
  if (rc > 0xFF) return r.fail("the return code field holds " + std::to_string(rc) + ", more than 8 bits");
  rec->return_code = static_cast<int>(rc);
  if (!read_message(r, &rec->primary, "primary") || !read_message(r, &rec->advanced, "advanced") ||
      !read_message(r, &rec->info, "info") || !read_message(r, &rec->log, "log"))
    return false;
  if (!r.string(&rec->source, "the source name") || !r.be32(&rec->line, "the source line")) return false;
  if (rec->line < -32768 || rec->line > 32767)
    return r.fail("the source line " + std::to_string(rec->line) + " does not fit 16 bits");
  if (!r.be16(&trace_count, "the call-trace count")) return false;
  if (trace_count > kMaxTraceNames)
    return r.fail("the call trace holds " + std::to_string(trace_count) + " names, at most 40");
  for (unsigned i = 0; i < trace_count; ++i) {
    std::string name;
    if (!r.string(&name, "call-trace name " + std::to_string(i + 1))) return false;
    rec->trace.push_back(name);
  }
  return true;
}

}  // namespace

bool storable_message(int index) {
  if (index <= qmt::MSG_MAX_STATIC_ID) return true;
  return index == qmt::MSG_INFO_SENSE_DATA || index == qmt::MSG_RUNTST_STOP_REQUESTED ||
         index == qmt::MSG_FILE_VERSION_LOG;
}

ReadResult read_log(std::istream& in,
                    const std::function<void(const Record&, std::uint64_t number, std::uint64_t offset)>& on_record) {
  ReadResult result;
  FieldReader r(in);
  for (;;) {
    std::uint64_t entry = r.offset();
    std::string marker;
    std::size_t got = r.take(4, &marker);
    if (got == 0 && !r.unreadable()) break;
    Record rec;
    if (got < 4)
      r.fail(r.unreadable() ? "the log cannot be read at byte " + std::to_string(r.offset())
                            : "the log ends inside the record marker");
    else if (marker != kMarker)
      r.fail("no record marker here (found " + hex_bytes(marker) + ")");
    else
      read_record(r, &rec);
    if (r.failed()) {
      result.damaged = true;
      result.damage_offset = entry;
      result.reason = r.reason();
      break;
    }
    ++result.records;
    on_record(rec, result.records, entry);
  }
  result.bytes = r.offset();
  return result;
}

}  // namespace qmtlog
