#include "tools/qmtlog/logmake.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "catalog/msgfile.h"
#include "logwriter/log.h"
#include "status/status.h"
#include "storage/filespec.h"
#include "tools/common/outfile.h"

namespace qmtlog {

namespace {

constexpr std::size_t kReportSize = 2000;

// The tool makes logs in bulk: the platform's event log is not told of every record.
void no_event(const char*, std::uint8_t, std::uint32_t) {}

void fill_message(qmt::status_message* slot, const Message& m) {
  slot->index = static_cast<qmt::msg_index_t>(m.index);
  std::size_t offset = 0;
  for (const std::string& text : m.texts) {
    // The description was checked: the texts fit the buffer with their terminators.
    std::memcpy(slot->repl_buffer + offset, text.c_str(), text.size() + 1);
    offset += text.size() + 1;
  }
  slot->repl_count = static_cast<std::uint32_t>(m.texts.size());
  qmt::status_message_rebuild_list(slot);
}

// Makes s hold the record; the texts stay the record's, so s must be reset before the
// record goes away.
void fill_status(qmt::status_desc* s, const Record& r) {
  qmt::status_reset(s);
  s->location = static_cast<std::uint8_t>(r.location);
  s->return_code = static_cast<qmt::rc_t>(r.return_code);
  s->capture_time = r.capture_time;
  s->receive_time = r.receive_time;
  fill_message(&s->primary, r.primary);
  fill_message(&s->advanced, r.advanced);
  fill_message(&s->info, r.info);
  fill_message(&s->log, r.log);
  s->file_name = r.source.c_str();
  s->file_line = static_cast<std::int16_t>(r.line);
  for (std::size_t k = 0; k < r.trace.size(); ++k) s->call_trace->names[k] = r.trace[k].c_str();
  s->call_trace->call_index = static_cast<std::uint32_t>(r.trace.size());
}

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

bool fail(std::string* error, const std::string& what) {
  *error = what;
  return false;
}

// Saves every record through the writer, which has its filespec; failure is the
// descriptor that receives the writer's failures.
bool save_records(const Description& d, const std::string& description_name, const std::string& path,
                  qmt::status_desc* failure, std::string* error) {
  qmt::status_desc* record = qmt::status_new();
  if (!record) return fail(error, "qmtlog: out of memory");
  bool ok = true;
  for (std::size_t i = 0; ok && i < d.records.size(); ++i) {
    fill_status(record, d.records[i]);
    if (qmt::qmt_log_status_save(record, failure) != qmt::QMT_RC_OKAY)
      ok = fail(error, description_name + ":" + std::to_string(d.lines[i]) + ": record not written to " + path +
                           ":" + describe_failure(failure));
  }
  // The descriptor refers to the record's texts; it lets go of them before it is deleted.
  qmt::status_reset(record);
  qmt::status_delete(record);
  return ok;
}

// Starts the writer on the file named target, saves the records and stops the writer.
bool write_log(const Description& d, const std::string& description_name, const std::string& target,
               const std::string& path, std::string* error) {
  qmt::qmt_log_set_event_hook(no_event);
  if (qmt::qmt_log_init() != qmt::QMT_RC_OKAY) return fail(error, "qmtlog: out of memory");
  qmt::filespec_desc* fs = qmt::filespec_new();
  qmt::status_desc* failure = qmt::status_new();
  bool ok = fs && failure;
  if (!ok) *error = "qmtlog: out of memory";
  if (ok) {
    qmt::status_set_location(failure, qmt::STATUS_LOCATION_CONSOLE);
    if (qmt::filespec_set_filespec_safe(fs, target.c_str(), failure) != qmt::QMT_RC_OKAY)
      ok = fail(error, "qmtlog: " + path + ": not a name the log writer takes:" + describe_failure(failure));
  }
  if (ok) {
    qmt::qmt_log_assign_filespec(fs);
    fs = nullptr;
    ok = save_records(d, description_name, path, failure, error);
  }
  if (fs) qmt::filespec_delete(fs);
  if (failure) qmt::status_delete(failure);
  qmt::qmt_log_cleanup();
  return ok;
}

}  // namespace

bool make_log(const Description& d, const std::string& description_name, const std::string& path, bool append,
              std::string* error) {
  if (append) return write_log(d, description_name, path, path, error);
  // The writer makes the new log whole in a folder of the tool's own; it then goes
  // into what path names.
  qmt_tools::ScratchFile scratch;
  if (!scratch.made()) return fail(error, std::string("qmtlog: cannot make a scratch folder: ") + std::strerror(errno));
  if (!write_log(d, description_name, scratch.path(), path, error)) return false;
  std::string bytes;
  if (scratch.take(&bytes, error) && qmt_tools::outfile_write(path, bytes, error)) return true;
  return fail(error, "qmtlog: " + *error);
}

}  // namespace qmtlog
