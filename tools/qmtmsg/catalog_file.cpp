/*
 * Turns catalog entries into a binary catalog file and turns catalog bytes back into entries, with
 * faults put into words. Writing goes through the library's file layer with its CRC mode on.
 * Reading works on bytes already in memory: the library's parser hands each record to a callback
 * that fills a Catalog, and a parse fault becomes one Problem. check_rules then judges the meaning
 * of what was read, so it belongs after a read_catalog that added no problem. Both halves name
 * places by byte offset and by record numbers that start at 1.
 */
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
  // Runs on every way out of write_catalog, including after a failed allocation, so each pointer
  // is tested. The handle is closed only while file->file is still set. status goes last because
  // the close still reports into it.
  ~LibraryFile() {
    if (file && file->file) qmt::file_close(file, status);
    if (file) qmt::file_delete(file);
    if (filespec) qmt::filespec_delete(filespec);
    if (status) qmt::status_delete(status);
  }
  // The platform's words for a failure the file layer mapped, else the return code.
  std::string reason(qmt::rc_t rc) const {
    // The words are taken from the second replacement, so two must be present before index 1 is
    // read. Otherwise the return code and the message index are all there is to show.
    const qmt::status_message& m = status->primary;
    if (m.repl_count >= 2) return m.repl_list[1];
    return "return code " + std::to_string(rc) + ", message " + std::to_string(m.index);
  }
};

// Lays the file down in the order the loader expects: notice and file type, the count, then
// number, text and flag for each record. The first nonzero return code stops all further writing
// and is returned. Texts are passed as C strings, so a zero byte inside one would cut it short
// there.
qmt::rc_t write_records(const Entries& entries, const std::string& notice, qmt::file_desc* file,
                        qmt::status_desc* status) {
  const char* stored_notice = notice.empty() ? qmt::notice_get() : notice.c_str();
  qmt::rc_t rc = qmt::header_save_notice(file, qmt::HEADER_TYPE_CATALOG, stored_notice, status);
  // The count precedes the records, so it must equal the number of entries the loop below writes.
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
  // Set before the open, so that the file is under CRC protection from its first byte.
  qmt::file_set_crc_mode(out.file, qmt::FILE_CRC_ON);
  qmt::rc_t rc = qmt::file_open(out.file, out.filespec, qmt::FILE_OPEN_WRITE, qmt::FILE_TYPE_BINARY, OPEN_TAG_WRITE,
                                out.status);
  if (rc != 0) {
    error = out.reason(rc);
    return false;
  }
  rc = write_records(entries, notice, out.file, out.status);
  // Closed here and not left to the destructor, which drops the result: a failure at the close
  // must also make the write fail. The close happens even after a failed record, and then the
  // earlier return code is the one kept.
  qmt::rc_t close_rc = qmt::file_close(out.file, out.status);
  if (rc == 0) rc = close_rc;
  if (rc != 0) {
    error = out.reason(rc);
    return false;
  }
  return true;
}

namespace {

std::string at_byte(std::size_t offset) { return "byte " + std::to_string(offset); }
// record counts from 1, so callers with an index add one: index 2 at offset 120 gives "record 3
// (byte 120)".
std::string at_record(std::size_t record, std::size_t offset) {
  return "record " + std::to_string(record) + " (" + at_byte(offset) + ")";
}

// Copies by the stored length and does not look for a terminator, so the result no longer depends
// on the parsed buffer.
std::string text_of(qmt::catalog_raw_text t) { return std::string(reinterpret_cast<const char*>(t.bytes), t.length); }

std::string hex_marker() {
  std::string out;
  for (std::uint32_t k = 0; k < qmt::RECORD_MARKER_SIZE; ++k) {
    // Room for a blank, two hex digits and the terminating zero.
    char piece[4];
    std::snprintf(piece, sizeof piece, "%s%02X", k == 0 ? "" : " ", qmt::record_marker_get(0)[k]);
    out += piece;
  }
  return out;
}

// The fault of a string field in the tool's words.
std::string text_fault(const qmt::catalog_raw_view& v) {
  std::string length = std::to_string(v.value);
  switch (v.fault) {
    case qmt::CATALOG_RAW_CUT_LENGTH: return "the file ends inside a text's length";
    case qmt::CATALOG_RAW_SHORT_LENGTH: return "text length field " + length + " is below 3";
    case qmt::CATALOG_RAW_CUT_TEXT: return "the file ends inside a text of " + length + " characters";
    case qmt::CATALOG_RAW_NO_TERMINATOR: return "text of " + length + " characters lacks its zero terminator";
    case qmt::CATALOG_RAW_ZERO_IN_TEXT: return "text holds a zero byte";
    // Empty means the fault does not concern a string field; read_catalog relies on this to turn
    // to header_fault instead.
    default: return "";
  }
}

// The fault of the header or the count in the tool's words.
std::string header_fault(const qmt::catalog_raw_view& v) {
  // The raw field is unsigned; read as signed, FFFFFFFF is shown as -1, which is what the negative
  // count message needs.
  std::string value = std::to_string(static_cast<std::int32_t>(v.value));
  switch (v.fault) {
    case qmt::CATALOG_RAW_NO_CRC: return "shorter than its 4-byte CRC header";
    case qmt::CATALOG_RAW_CRC_MISMATCH: {
      char text[80];
      std::snprintf(text, sizeof text, "CRC header %08X does not match the contents (CRC %08X)", v.value, v.value2);
      return text;
    }
    case qmt::CATALOG_RAW_NOT_CATALOG:
      return "not a message catalog: it does not begin with the product family's notice, the record marker and "
             "file type " + std::to_string(qmt::HEADER_TYPE_CATALOG);
    case qmt::CATALOG_RAW_FOREIGN_NOTICE: return "notice is not this product family's";
    case qmt::CATALOG_RAW_CUT_MARKER: return "the file ends inside the marker";
    case qmt::CATALOG_RAW_WRONG_MARKER: return "marker is not " + hex_marker();
    case qmt::CATALOG_RAW_CUT_TYPE: return "the file ends before the file type";
    case qmt::CATALOG_RAW_WRONG_TYPE:
      return "file type " + value + " is not " + std::to_string(qmt::HEADER_TYPE_CATALOG) + ", a message catalog";
    case qmt::CATALOG_RAW_CUT_COUNT: return "the file ends inside the record count";
    case qmt::CATALOG_RAW_NEGATIVE_COUNT: return "record count " + value + " is negative";
    case qmt::CATALOG_RAW_ZERO_COUNT:
      return "record count is 0: a catalog holds at least message " + std::to_string(VERSION_NUMBER) +
             " and the sentinel";
    case qmt::CATALOG_RAW_COUNT_TOO_LARGE:
      return "record count " + value + " is above " + std::to_string(MAX_ENTRIES) + ", more than the loader can hold";
    default: return "";
  }
}

// Called by the parser for a record, with the Catalog that read_catalog passed as context. Offset
// and entry are pushed together so that offsets[i] always belongs to entries[i]; check_rules and
// missing_version index both by the same i. The line is 0 as there is no source line.
void take_entry(void* context, const qmt::catalog_raw_record* r) {
  auto* catalog = static_cast<Catalog*>(context);
  catalog->offsets.push_back(r->offset);
  catalog->entries.push_back({r->number, text_of(r->text), r->show_number, 0});
}

}  // namespace

Catalog read_catalog(const std::vector<std::uint8_t>& bytes, Problems& problems) {
  Catalog catalog;
  qmt::catalog_raw_view v{};
  // The parser takes a 32-bit size, so bytes must be shorter than 4 GiB.
  bool whole = qmt::catalog_raw_parse(bytes.data(), static_cast<std::uint32_t>(bytes.size()), &v, take_entry, &catalog);
  // The view starts zeroed, so a notice that was not reached has null bytes and is stored as an
  // empty string.
  catalog.notice = v.notice.bytes ? text_of(v.notice) : "";
  catalog.end = v.end;
  if (whole) return catalog;
  // v.records counts the records before the faulty one. With a count of 10 and 7 records read, the
  // fault is placed at record 8 and 3 of 10 are reported missing.
  if (v.in_records) {
    std::string where = at_record(v.records + 1, v.fault_offset);
    std::string what = v.fault == qmt::CATALOG_RAW_CUT_RECORD
                           ? "the file ends before the record, " + std::to_string(v.count - v.records) + " of " +
                                 std::to_string(v.count) + " records missing"
                       : v.fault == qmt::CATALOG_RAW_CUT_FLAG ? "the file ends before the number-prefix flag"
                                                              : text_fault(v);
    problems.push_back({where, what});
  } else {
    // Ahead of the records the notice is the one string field, so a text fault here is about the
    // notice and is labelled so.
    std::string text = text_fault(v);
    problems.push_back({at_byte(v.fault_offset), text.empty() ? header_fault(v) : "notice: " + text});
  }
  // After a fault the catalog keeps the records taken so far; callers tell a partial one by the
  // added problem.
  return catalog;
}

namespace {

// Message 4 is missing: named at the first record it would come before, else behind the
// last record.
Problem missing_version(const Catalog& catalog) {
  std::string what = "message 4, the catalog version, is missing";
  const Entries& entries = catalog.entries;
  // With messages 1, 2 and 7, the gap is named at record 3, before message 7.
  for (std::size_t i = 0; i < entries.size(); ++i)
    if (entries[i].number > VERSION_NUMBER)
      return {at_record(i + 1, catalog.offsets[i]), what + " before message " + std::to_string(entries[i].number)};
  return {at_byte(catalog.end), what};
}

}  // namespace

// Goes on after a broken rule, so one run can report several. It needs one offset for each entry,
// as take_entry leaves them.
void check_rules(const Catalog& catalog, std::size_t file_size, Problems& problems) {
  const Entries& entries = catalog.entries;
  // One past the last index stands for "message 4 not found". If 4 occurs more than once the last
  // one is kept, and the order check reports the repetition.
  std::size_t version = entries.size();
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const Entry& e = entries[i];
    std::string where = at_record(i + 1, catalog.offsets[i]);
    std::string number = "message " + std::to_string(e.number);
    if (e.number < MIN_NUMBER || e.number > SENTINEL) problems.push_back({where, number + " is outside " + std::to_string(MIN_NUMBER) + ".." + std::to_string(SENTINEL)});
    // Equal numbers fail too. Each number is compared with its direct predecessor, so 5, 9, 7, 8
    // gives one complaint, at 7.
    if (i > 0 && e.number <= entries[i - 1].number)
      problems.push_back({where, number + " does not follow message " + std::to_string(entries[i - 1].number) +
                                     " in ascending order"});
    if (e.text.size() > MAX_TEXT_LENGTH)
      problems.push_back({where, number + " has " + std::to_string(e.text.size()) +
                                     " characters, more than the loader can hold"});
    if (e.number == VERSION_NUMBER) version = i;
  }
  // back() must not be called on an empty list. An empty catalog is still refused, by the missing
  // version below.
  if (!entries.empty() && entries.back().number != SENTINEL)
    problems.push_back({at_record(entries.size(), catalog.offsets.back()),
                        "the last record is message " + std::to_string(entries.back().number) +
                            ", not the sentinel " + std::to_string(SENTINEL)});
  if (version == entries.size())
    problems.push_back(missing_version(catalog));
  else if (entries[version].text != VERSION_TEXT)
    problems.push_back({at_record(version + 1, catalog.offsets[version]),
                        "version (message 4) is \"" + entries[version].text + "\", not \"" + VERSION_TEXT + "\""});
  // catalog.end is the offset just past the last record. With an end of 497 and a file of 500
  // bytes, 3 bytes are reported at byte 497; equal values pass.
  if (catalog.end < file_size)
    problems.push_back({at_byte(catalog.end), std::to_string(file_size - catalog.end) +
                                                  (file_size - catalog.end == 1 ? " byte" : " bytes") +
                                                  " behind the last record"});
}

}  // namespace qmtmsg
