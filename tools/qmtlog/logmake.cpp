#include "tools/qmtlog/logmake.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "catalog/copyrite.h"
#include "catalog/msgfile.h"
#include "logwriter/log.h"
#include "status/status_raw.h"
#include "status/status.h"
#include "status/status_report.h"
#include "storage/filespec.h"
#include "tools/common/outfile.h"

namespace qmtlog {

namespace {

constexpr std::size_t kReportSize = 2000;

void describe_slot(std::string* out, const char* name, const qmt::status_message& m) {
  if (m.index == qmt::MSG_UNINITIALIZED) return;
  *out += std::string(out->empty() ? "" : "; ") + name + "message " + std::to_string(m.index);
  for (std::uint32_t k = 0; k < m.repl_count && k < qmt::MSG_MAX_REPLACEMENTS; ++k)
    *out += std::string(k == 0 ? " (" : ", ") + m.repl_list[k] + (k + 1 == m.repl_count ? ")" : "");
}

// The library's failure as its report, or by its code and message numbers with their
// replacement texts when the catalog could not be loaded.
std::string describe_failure(const qmt::status_desc* s) {
  if (qmt::msg_file_loaded == qmt::bTRUE) {
    char text[kReportSize];
    qmt::status_format(s, qmt::STATUS_FORMAT_RC | qmt::STATUS_FORMAT_PRIMARY | qmt::STATUS_FORMAT_ADVANCED, text,
                       sizeof text, qmt::STATUS_WRAP_WIDTH);
    std::string report = text;
    while (!report.empty() && report.back() == '\n') report.pop_back();
    return "\n" + report;
  }
  std::string out;
  describe_slot(&out, "", s->primary);
  describe_slot(&out, "advanced ", s->advanced);
  return " return code " + std::to_string(s->return_code) + (out.empty() ? "" : ", " + out);
}

// The tool reports the writer's failures itself; the system's event log is the endpoints'.
void no_event(const char*, std::uint8_t, std::uint32_t) {}

// A writer killed part-way left a torn last entry, which the writer cut off before it
// appended: the user learns that the log lost those bytes. An end the writer left as it
// is, with the records behind it, is told too.
void tell_repair(const std::string& path) {
  qmt::logtail_report tail = qmt::qmt_log_last_tail();
  auto length = static_cast<unsigned long long>(tail.length);
  auto offset = static_cast<unsigned long long>(tail.offset);
  if (tail.found == qmt::LOGTAIL_CUT)
    std::fprintf(stderr, "qmtlog: %s: cut off a torn last entry (%llu bytes from byte %llu) before appending\n",
                 path.c_str(), length, offset);
  else if (tail.found == qmt::LOGTAIL_FOREIGN || tail.found == qmt::LOGTAIL_TORN_KEPT)
    std::fprintf(stderr, "qmtlog: %s: %llu bytes from byte %llu are no whole entry; left as they are, appended behind them\n",
                 path.c_str(), length, offset);
}

bool fail(std::string* error, const std::string& what) {
  *error = what;
  return false;
}

qmt::status_raw_text raw_text(const std::string& text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), static_cast<std::uint32_t>(text.size())};
}

const Message* record_slot(const Record& r, std::uint32_t part) {
  const Message* slots[] = {&r.primary, &r.advanced, &r.info, &r.log};
  return slots[part];
}

qmt::status_raw_text record_text(void* context, std::uint32_t part, std::uint32_t index) {
  const auto* r = static_cast<const Record*>(context);
  return raw_text(part == qmt::STATUS_RAW_TRACE ? r->trace[index] : record_slot(*r, part)->texts[index]);
}

// The record's fields as the library's raw encoder takes them; its texts stay the record's.
qmt::status_raw_fields raw_fields(const Record& r) {
  qmt::status_raw_fields f{};
  f.location = static_cast<std::uint8_t>(r.location);
  f.capture_time = r.capture_time;
  f.receive_time = r.receive_time;
  f.return_code_field = static_cast<std::uint16_t>(r.return_code);
  for (std::uint32_t k = 0; k < qmt::STATUS_RAW_SLOTS; ++k) {
    const Message* m = record_slot(r, k);
    f.messages[k] = {static_cast<std::int16_t>(m->index), static_cast<std::uint16_t>(m->texts.size())};
  }
  f.source = raw_text(r.source);
  f.line = r.line;
  f.trace_count = static_cast<std::uint16_t>(r.trace.size());
  return f;
}

// Every record as an entry, checked whole before anything is written: one that does not
// fit the writer's largest entry is refused with its line.
bool encode_entries(const Description& d, const std::string& description_name, std::string* bytes,
                    std::string* error) {
  std::vector<std::uint8_t> entry(qmt::LOG_ENTRY_BUFFER_SIZE);
  std::memcpy(entry.data(), qmt::record_marker_get(0), qmt::RECORD_MARKER_SIZE);
  for (std::size_t i = 0; i < d.records.size(); ++i) {
    qmt::status_raw_fields f = raw_fields(d.records[i]);
    std::uint32_t length = 0;
    if (!qmt::status_raw_encode(&f, record_text, const_cast<Record*>(&d.records[i]),
                                entry.data() + qmt::RECORD_MARKER_SIZE,
                                qmt::LOG_ENTRY_BUFFER_SIZE - qmt::RECORD_MARKER_SIZE, &length))
      return fail(error, description_name + ":" + std::to_string(d.lines[i]) +
                             ": the record does not fit one log entry of at most " +
                             std::to_string(qmt::LOG_ENTRY_BUFFER_SIZE) + " bytes");
    bytes->append(reinterpret_cast<const char*>(entry.data()), qmt::RECORD_MARKER_SIZE + length);
  }
  return true;
}

// Appends the entries to the log at path through the log writer, all in one write.
bool append_entries(const std::string& bytes, const std::string& path, std::string* error) {
  if (bytes.size() > UINT32_MAX) return fail(error, "qmtlog: " + path + ": the records take more than one append writes");
  if (qmt::qmt_log_init() != qmt::QMT_RC_OKAY) return fail(error, "qmtlog: out of memory");
  qmt::filespec_desc* fs = qmt::filespec_new();
  qmt::status_desc* failure = qmt::status_new();
  bool ok = fs && failure;
  if (!ok) *error = "qmtlog: out of memory";
  if (ok) {
    qmt::status_set_location(failure, qmt::STATUS_LOCATION_CONSOLE);
    if (qmt::filespec_set_filespec_safe(fs, path.c_str(), failure) != qmt::QMT_RC_OKAY)
      ok = fail(error, "qmtlog: " + path + ": not a name the log writer takes:" + describe_failure(failure));
  }
  if (ok) {
    qmt::qmt_log_set_event_hook(no_event);
    qmt::qmt_log_assign_filespec(fs);
    fs = nullptr;
    if (qmt::qmt_log_entries_append(reinterpret_cast<const std::uint8_t*>(bytes.data()),
                                    static_cast<std::uint32_t>(bytes.size()), failure) != qmt::QMT_RC_OKAY)
      ok = fail(error, "qmtlog: " + path + ": no record appended:" + describe_failure(failure));
    tell_repair(path);
  }
  if (fs) qmt::filespec_delete(fs);
  if (failure) qmt::status_delete(failure);
  qmt::qmt_log_cleanup();
  return ok;
}

}  // namespace

bool make_log(const Description& d, const std::string& description_name, const std::string& path, bool append,
              std::string* error) {
  std::string bytes;
  if (!encode_entries(d, description_name, &bytes, error)) return false;
  if (append) return append_entries(bytes, path, error);
  if (qmt_tools::outfile_write(path, bytes, error)) return true;
  return fail(error, "qmtlog: " + *error);
}

}  // namespace qmtlog
