#include "tools/qmtmsg/catalog_file.h"

#include <cstdio>
#include <cstring>

#include "catalog/copyrite.h"
#include "catalog/header.h"
#include "status/status.h"
#include "storage/convert.h"
#include "storage/crc.h"
#include "storage/file.h"
#include "storage/filespec.h"

namespace qmtmsg {

namespace {

constexpr std::uint8_t OPEN_TAG_WRITE = 3;

// The library records a catalog tool needs for one file, released together.
struct LibraryFile {
  qmt::status_desc* status = qmt::status_new();
  qmt::filespec_desc* filespec = qmt::filespec_new();
  qmt::file_desc* file = qmt::file_new();
  ~LibraryFile() {
    if (file && file->file) qmt::file_close(file, status);
    if (file) qmt::file_delete(file);
    if (filespec) qmt::filespec_delete(filespec);
    if (status) qmt::status_delete(status);
  }
  // The platform's words for a failure the file layer mapped, else the return code.
  std::string reason(qmt::rc_t rc) const {
    const qmt::status_message& m = status->primary;
    if (m.repl_count >= 2) return m.repl_list[1];
    return "return code " + std::to_string(rc) + ", message " + std::to_string(m.index);
  }
};

qmt::rc_t write_records(const Entries& entries, const std::string& notice, qmt::file_desc* file,
                        qmt::status_desc* status) {
  const char* stored_notice = notice.empty() ? qmt::notice_get() : notice.c_str();
  qmt::rc_t rc = qmt::header_save_notice(file, qmt::HEADER_TYPE_CATALOG, stored_notice, status);
  if (rc == 0) rc = qmt::convert_save_int32(static_cast<std::int32_t>(entries.size()), file, status);
  for (std::size_t i = 0; rc == 0 && i < entries.size(); ++i) {
    rc = qmt::convert_save_int32(static_cast<std::int32_t>(entries[i].number), file, status);
    if (rc == 0) rc = qmt::convert_save_string(entries[i].text.c_str(), file, status);
    if (rc == 0) rc = qmt::convert_save_byte(entries[i].show_number, file, status);
  }
  return rc;
}

}  // namespace

bool write_catalog(const Entries& entries, const std::string& path, std::string& error, const std::string& notice) {
  LibraryFile out;
  if (!out.status || !out.filespec || !out.file) {
    error = "not enough memory";
    return false;
  }
  qmt::status_set_location(out.status, qmt::STATUS_LOCATION_CONSOLE);
  if (qmt::filespec_set_filespec_safe(out.filespec, path.c_str(), out.status) != 0) {
    error = "the file name is too long";
    return false;
  }
  qmt::file_set_crc_mode(out.file, qmt::FILE_CRC_ON);
  qmt::rc_t rc = qmt::file_open(out.file, out.filespec, qmt::FILE_OPEN_WRITE, qmt::FILE_TYPE_BINARY, OPEN_TAG_WRITE,
                                out.status);
  if (rc != 0) {
    error = out.reason(rc);
    return false;
  }
  rc = write_records(entries, notice, out.file, out.status);
  qmt::rc_t close_rc = qmt::file_close(out.file, out.status);
  if (rc == 0) rc = close_rc;
  if (rc != 0) {
    error = out.reason(rc);
    return false;
  }
  return true;
}

namespace {

// Bounded reading of a catalog's bytes: every take checks the room first.
class Cursor {
 public:
  explicit Cursor(const std::vector<std::uint8_t>& bytes) : bytes_(bytes) {}
  std::size_t offset() const { return at_; }
  bool has(std::size_t n) const { return bytes_.size() - at_ >= n; }
  std::uint32_t be(std::size_t n) {
    std::uint32_t v = 0;
    for (std::size_t i = 0; i < n; ++i) v = (v << 8) | bytes_[at_++];
    return v;
  }
  std::string text(std::size_t n) {
    std::string s(reinterpret_cast<const char*>(bytes_.data() + at_), n);
    at_ += n;
    return s;
  }

 private:
  const std::vector<std::uint8_t>& bytes_;
  std::size_t at_ = 0;
};

std::string at_byte(std::size_t offset) { return "byte " + std::to_string(offset); }
std::string at_record(std::size_t record, std::size_t offset) {
  return "record " + std::to_string(record) + " (" + at_byte(offset) + ")";
}

// A string field at the cursor into text; the empty text when it is whole.
std::string take_string(Cursor& in, std::string& text) {
  if (!in.has(2)) return "the file ends inside a text's length";
  std::uint32_t count = in.be(2);
  if (count < 3) return "text length field " + std::to_string(count) + " is below 3";
  if (!in.has(count - 2)) return "the file ends inside a text of " + std::to_string(count - 3) + " characters";
  text = in.text(count - 3);
  if (in.be(1) != 0) return "text of " + std::to_string(count - 3) + " characters lacks its zero terminator";
  if (std::memchr(text.data(), '\0', text.size()) != nullptr) return "text holds a zero byte";
  return {};
}

// CRC, notice, marker and type; the problem's text, or the empty text when they pass.
std::string read_header(const std::vector<std::uint8_t>& bytes, Cursor& in, std::string& where, std::string& notice) {
  where = at_byte(0);
  if (!in.has(4)) return "shorter than its 4-byte CRC header";
  std::uint32_t stored = 0;
  for (int i = 0; i < 4; ++i) stored |= std::uint32_t{bytes[i]} << (8 * i);
  qmt::CRC_desc* crc = qmt::CRC_new();
  if (bytes.size() > 4) qmt::CRC_add_buffer(crc, bytes.data() + 4, static_cast<std::uint32_t>(bytes.size() - 4));
  std::uint32_t computed = qmt::CRC_get_value(crc);
  qmt::CRC_delete(crc);
  in.be(4);
  if (stored != computed) {
    char text[80];
    std::snprintf(text, sizeof text, "CRC header %08X does not match the contents (CRC %08X)", stored, computed);
    return text;
  }
  where = at_byte(in.offset());
  std::string fault = take_string(in, notice);
  if (!fault.empty()) return "notice: " + fault;
  if (qmt::notice_compare(notice.c_str()) != 0) return "notice is not this product family's";
  where = at_byte(in.offset());
  if (!in.has(qmt::RECORD_MARKER_SIZE)) return "the file ends inside the marker";
  if (std::memcmp(bytes.data() + in.offset(), qmt::record_marker_get(0), qmt::RECORD_MARKER_SIZE) != 0)
    return "marker is not 07 14 43 1A";
  in.be(qmt::RECORD_MARKER_SIZE);
  where = at_byte(in.offset());
  if (!in.has(1)) return "the file ends before the file type";
  std::uint32_t type = in.be(1);
  if (type != qmt::HEADER_TYPE_CATALOG) return "file type " + std::to_string(type) + " is not 4, a message catalog";
  return {};
}

// The record count; the problem's text, or the empty text.
std::string read_count(Cursor& in, std::int32_t& count) {
  if (!in.has(4)) return "the file ends inside the record count";
  count = static_cast<std::int32_t>(in.be(4));
  if (count < 0) return "record count " + std::to_string(count) + " is negative";
  if (count == 0) return "record count is 0: a catalog holds at least message 4 and the sentinel";
  if (static_cast<std::size_t>(count) > MAX_ENTRIES)
    return "record count " + std::to_string(count) + " is above " + std::to_string(MAX_ENTRIES) +
           ", more than the loader can hold";
  return {};
}

}  // namespace

Catalog read_catalog(const std::vector<std::uint8_t>& bytes, Problems& problems) {
  Catalog catalog;
  Cursor in(bytes);
  std::string where;
  std::string fault = read_header(bytes, in, where, catalog.notice);
  std::int32_t count = 0;
  if (fault.empty()) {
    where = at_byte(in.offset());
    fault = read_count(in, count);
  }
  for (std::int32_t i = 0; fault.empty() && i < count; ++i) {
    where = at_record(static_cast<std::size_t>(i) + 1, in.offset());
    Entry entry;
    catalog.offsets.push_back(in.offset());
    if (!in.has(4)) {
      fault = "the file ends before the record, " + std::to_string(count - i) + " of " + std::to_string(count) +
              " records missing";
      break;
    }
    entry.number = static_cast<std::int32_t>(in.be(4));
    fault = take_string(in, entry.text);
    if (fault.empty() && !in.has(1)) fault = "the file ends before the number-prefix flag";
    if (fault.empty()) {
      entry.show_number = static_cast<std::uint8_t>(in.be(1));
      catalog.entries.push_back(entry);
    }
  }
  if (!fault.empty()) problems.push_back({where, fault});
  catalog.end = in.offset();
  return catalog;
}

void check_rules(const Catalog& catalog, std::size_t file_size, Problems& problems) {
  const Entries& entries = catalog.entries;
  std::size_t version = entries.size();
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const Entry& e = entries[i];
    std::string where = at_record(i + 1, catalog.offsets[i]);
    std::string number = "message " + std::to_string(e.number);
    if (e.number < MIN_NUMBER || e.number > SENTINEL) problems.push_back({where, number + " is outside 1..32000"});
    if (i > 0 && e.number <= entries[i - 1].number)
      problems.push_back({where, number + " does not follow message " + std::to_string(entries[i - 1].number) +
                                     " in ascending order"});
    if (e.text.size() > MAX_TEXT_LENGTH)
      problems.push_back({where, number + " has " + std::to_string(e.text.size()) +
                                     " characters, more than the loader can hold"});
    if (e.number == VERSION_NUMBER) version = i;
  }
  if (!entries.empty() && entries.back().number != SENTINEL)
    problems.push_back({at_record(entries.size(), catalog.offsets.back()),
                        "the last record is message " + std::to_string(entries.back().number) +
                            ", not the sentinel 32000"});
  if (version == entries.size())
    problems.push_back({at_byte(catalog.end), "message 4, the catalog version, is missing"});
  else if (entries[version].text != VERSION_TEXT)
    problems.push_back({at_record(version + 1, catalog.offsets[version]),
                        "version (message 4) is \"" + entries[version].text + "\", not \"1000\""});
  if (catalog.end < file_size)
    problems.push_back({at_byte(catalog.end), std::to_string(file_size - catalog.end) +
                                                  (file_size - catalog.end == 1 ? " byte" : " bytes") +
                                                  " behind the last record"});
}

}  // namespace qmtmsg
