// qmtlog dump --json: every record of a log as one JSON object, read back with a strict
// parser and compared field by field with what went into the log, and each message
// text with the report prtrec prints for the same record.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "status/status.h"
#include "status/status_report.h"
#include "tests/support/catalog_fixture.h"
#include "tests/support/file_bytes.h"
#include "tests/support/test_support.h"
#include "tests/tools/json_reader.h"
#include "tests/tools/program_run.h"
#include "tools/qmtlog/logjson.h"
#include "tools/qmtlog/record.h"

namespace {

using qmt_test::Json;
using qmt_test::log_bytes;
using qmt_test::read_file;
using qmt_test::RunResult;
using qmt_test::write_file;
using qmtlog::Message;
using qmtlog::Record;

const std::string kBin = QMT_PROGRAM_DIR;
const std::string kSample = QMT_EXAMPLE_DIR "/sample.log";

RunResult qmtlog(const std::vector<std::string>& args) { return qmt_test::run_program(kBin + "/qmtlog", args); }

// The description form of a text: every byte that is not plain printable ASCII as \xHH.
std::string quoted(const std::string& text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    if (c >= 0x20 && c < 0x7F && c != '"' && c != '\\') {
      out += static_cast<char>(c);
    } else {
      char e[5];
      std::snprintf(e, sizeof e, "\\x%02X", c);
      out += e;
    }
  }
  return out + "\"";
}

void describe_message(std::string* out, const char* slot, const Message& m) {
  if (m.index == 0) return;
  *out += std::string(slot) + " " + std::to_string(m.index);
  for (const std::string& t : m.texts) *out += " " + quoted(t);
  *out += "\n";
}

std::string describe(const std::vector<Record>& records) {
  std::string out;
  for (const Record& r : records) {
    out += "record\nlocation " + std::to_string(r.location) + "\nreturn-code " + std::to_string(r.return_code) +
           "\ncapture-time " + std::to_string(r.capture_time) + "\nreceive-time " + std::to_string(r.receive_time) +
           "\n";
    describe_message(&out, "primary", r.primary);
    describe_message(&out, "advanced", r.advanced);
    describe_message(&out, "info", r.info);
    describe_message(&out, "log", r.log);
    out += "source " + quoted(r.source) + " " + std::to_string(r.line) + "\n";
    if (!r.trace.empty()) {
      out += "trace";
      for (const std::string& n : r.trace) out += " " + quoted(n);
      out += "\n";
    }
  }
  return out;
}

// The lines of a JSON Lines text, each read by the strict reader.
std::vector<Json> json_lines(const std::string& text) {
  std::vector<Json> lines;
  EXPECT_TRUE(text.empty() || text.back() == '\n');
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    qmt_test::JsonReader reader(line);
    Json j;
    EXPECT_TRUE(reader.read(&j)) << reader.error() << " in " << line;
    lines.push_back(j);
    start = end + 1;
  }
  return lines;
}

std::string bytes_of(const Json& j) {
  EXPECT_EQ(j.kind, Json::STRING);
  return log_bytes(j.string);
}

std::vector<std::string> strings_of(const Json& j) {
  EXPECT_EQ(j.kind, Json::ARRAY);
  std::vector<std::string> out;
  for (const Json& e : j.array) out.push_back(bytes_of(e));
  return out;
}

using Keys = std::vector<std::string>;

void expect_time(const Json& j, std::int32_t t, const std::string& utc) {
  EXPECT_EQ(j.keys(), t == 0 ? Keys({"number"}) : Keys({"number", "utc"}));
  EXPECT_EQ(j.at("number").number, t);
  if (t != 0) {
    EXPECT_EQ(bytes_of(j.at("utc")), utc);
  }
}

// The record's fields, exactly: no key more or less, every text byte for byte.
void expect_record(const Json& j, const Record& r, std::uint64_t offset) {
  Keys keys = {"call_trace", "capture_time", "location", "offset", "receive_time", "return_code", "source", "version"};
  for (const char* slot : {"advanced", "info", "log", "primary"}) {
    const Message& m = slot[0] == 'a' ? r.advanced : slot[0] == 'i' ? r.info : slot[0] == 'l' ? r.log : r.primary;
    if (m.index == 0) continue;
    keys.push_back(slot);
    SCOPED_TRACE(slot);
    const Json& message = j.at(slot);
    EXPECT_EQ(message.keys(), Keys({"number", "text", "texts"}));
    EXPECT_EQ(message.at("number").number, m.index);
    EXPECT_EQ(strings_of(message.at("texts")), m.texts);
  }
  std::sort(keys.begin(), keys.end());
  EXPECT_EQ(j.keys(), keys);
  EXPECT_EQ(j.at("offset").number, static_cast<long long>(offset));
  EXPECT_EQ(j.at("location").keys(), Keys({"name", "number"}));
  EXPECT_EQ(j.at("location").at("number").number, r.location);
  EXPECT_EQ(bytes_of(j.at("location").at("name")), qmtlog::kLocationNames[r.location - 1]);
  EXPECT_EQ(j.at("return_code").number, r.return_code);
  EXPECT_EQ(j.at("source").keys(), Keys({"line", "name"}));
  EXPECT_EQ(bytes_of(j.at("source").at("name")), r.source);
  EXPECT_EQ(j.at("source").at("line").number, r.line);
  EXPECT_EQ(strings_of(j.at("call_trace")), r.trace);
}

// The records of prtrec's report, each the text under its separator line.
std::vector<std::string> report_records(const std::string& report) {
  const std::string separator = "=======================\n";
  std::vector<std::string> records;
  std::size_t at = report.find(separator);
  while (at != std::string::npos) {
    std::size_t next = report.find(separator, at + separator.size());
    records.push_back(report.substr(at + separator.size(), next == std::string::npos ? next : next - at - separator.size()));
    at = next;
  }
  return records;
}

// Every message text of the JSON stands, as it is, in prtrec's report of the same record.
// The text wrapped as the report wraps a message section, which begins a line.
std::string wrapped_as_reported(const std::string& text) {
  std::vector<char> buffer(text.size() + 2);
  buffer[0] = '\n';
  text.copy(buffer.data() + 1, text.size());
  qmt::wrap_text(buffer.data(), qmt::STATUS_WRAP_WIDTH);
  return buffer.data() + 1;
}

// Each message text, wrapped as the report wraps it, is the report's.
void expect_texts_as_reported(const std::vector<Json>& lines, const std::string& log) {
  RunResult report = qmt_test::run_program(kBin + "/prtrec", {log});
  ASSERT_EQ(report.code, 0) << report.err;
  std::vector<std::string> records = report_records(report.out);
  ASSERT_EQ(records.size(), lines.size());
  for (std::size_t i = 0; i < lines.size(); ++i) {
    for (const char* slot : {"primary", "advanced", "info", "log"}) {
      if (!lines[i].has(slot)) continue;
      std::string text = wrapped_as_reported(bytes_of(lines[i].at(slot).at("text")));
      EXPECT_NE(records[i].find(text), std::string::npos)
          << "record " << i + 1 << " " << slot << ": " << text << "\nnot in\n" << records[i];
    }
  }
}

class QmtlogJson : public qmt_test::TempDirTest {};

TEST_F(QmtlogJson, RecordsComeBackWithEveryFieldAndText) {
  std::string all_bytes;  // every byte a text may hold: 01 to FF
  for (int c = 1; c < 256; ++c) all_bytes += static_cast<char>(c);
  std::vector<std::string> trace;
  for (int i = 0; i < 40; ++i) trace.push_back("frame_" + std::to_string(i));
  const std::vector<Record> records = {
      // No message at all, no trace, no times.
      {1, 0, 0, 1, {}, {}, {}, {}, "s", 1, {}},
      // Nine replacement texts; control bytes and bytes above 127; negative times.
      {4, -1, INT32_MIN, 255,
       {117, {"2", "No \"such\" file\\dir", "\x01\t\n\r\x1F\x7F", "caf\xC3\xA9", "\x80\xFF", "\xE2\x82\xAC \xF0\x9D\x84\x9E",
              "\xEE\xBE\x80\xEE\xBF\xBF", "\xC0\xAF\xED\xA0\x80\xF4\x90\x80\x80", "\xE2\x82"}},
       {1000, {all_bytes}},
       {},
       {104, {"5", "Input/output error"}},
       "&(#) t\xE9st.cpp V1.0, 22-Dec-26", -32768, trace},
      // Only the info and log slots; a trace of one name.
      {2, 2147483647, 1, 7, {}, {}, {2353, {}}, {2355, {}}, "", 32767, {"main"}},
  };
  write_file("in.desc", describe(records));
  RunResult made = qmtlog({"make", "in.desc", "-o", "t.log"});
  ASSERT_EQ(made.code, 0) << made.err;

  RunResult r = qmtlog({"dump", "--json", "t.log"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  std::vector<Json> lines = json_lines(r.out);
  ASSERT_EQ(lines.size(), records.size());
  // Offsets are where the entries begin: the log is the entries one after another.
  std::uint64_t offset = 0;
  std::string log = read_file("t.log");
  for (std::size_t i = 0; i < records.size(); ++i) {
    SCOPED_TRACE(i);
    expect_record(lines[i], records[i], offset);
    EXPECT_EQ(log.compare(offset, 4, "\x07\x14\x43\x1A"), 0);
    offset = log.find("\x07\x14\x43\x1A", offset + 4);
  }
  expect_time(lines[0].at("capture_time"), 0, "");
  expect_time(lines[1].at("capture_time"), -1, "1969-12-31T23:59:59Z");
  expect_time(lines[1].at("receive_time"), INT32_MIN, "1901-12-13T20:45:52Z");
  expect_time(lines[2].at("capture_time"), 2147483647, "2038-01-19T03:14:07Z");
  expect_time(lines[2].at("receive_time"), 1, "1970-01-01T00:00:01Z");
  // Texts are not wrapped at the report's 78 columns: a phrase stays whole, and the
  // catalog's and the texts' own line feeds stay.
  EXPECT_EQ(bytes_of(lines[1].at("primary").at("text")),
            "QMT0117: The file was not found (error 2: No \"such\" file\\dir). Check the file name and its "
            "directory.\n");
  EXPECT_EQ(bytes_of(lines[1].at("advanced").at("text")), "File: " + all_bytes + "\n");
  EXPECT_EQ(bytes_of(lines[2].at("info").at("text")), "QMT2353: The network protocol stack reported sense data.\n");
  expect_texts_as_reported(lines, "t.log");

  // The escapes themselves: valid UTF-8 stays as it is, the rest is \uefXX, and a text
  // that holds U+EF80 itself is escaped byte by byte so it cannot pass for a byte.
  EXPECT_NE(r.out.find("\"caf\xC3\xA9\""), std::string::npos);
  EXPECT_NE(r.out.find("\"\\uef80\\uefff\""), std::string::npos) << "bytes 80 and FF";
  EXPECT_NE(r.out.find("\"\\u0001\\t\\n\\r\\u001f\\u007f\""), std::string::npos);
  EXPECT_NE(r.out.find("\"\\uefee\\uefbe\\uef80\\uefee\\uefbf\\uefbf\""), std::string::npos);
  EXPECT_NE(r.out.find("\"\\uefe2\\uef82\""), std::string::npos) << "a cut sequence";
}

TEST_F(QmtlogJson, TheExampleLogGivesItsRecordsAsTheReportShowsThem) {
  RunResult r = qmtlog({"dump", "--json", kSample});
  ASSERT_EQ(r.code, 0) << r.err;
  std::vector<Json> lines = json_lines(r.out);
  ASSERT_EQ(lines.size(), 4u);
  // The offsets the plain dump names.
  std::string dump = qmtlog({"dump", kSample}).out;
  for (std::size_t i = 0; i < lines.size(); ++i)
    EXPECT_NE(dump.find("record  # " + std::to_string(i + 1) + ", byte " + std::to_string(lines[i].at("offset").number) +
                        "\n"),
              std::string::npos);
  expect_record(lines[0],
                {2, 984562013, 984562014, 13, {101, {}}, {}, {2353, {}}, {}, "&(#) sendrecv.cpp V4.2, 18-Aug-00", 412,
                 {"main", "run_test", "send_pairs", "buffer_alloc"}},
                0);
  expect_time(lines[0].at("capture_time"), 984562013, "2001-03-14T09:26:53Z");
  expect_time(lines[2].at("receive_time"), 0, "");
  EXPECT_EQ(bytes_of(lines[1].at("log").at("text")), "QMT0104: A file operation failed (error 5: Input/output error).\n");
  EXPECT_EQ(bytes_of(lines[3].at("location").at("name")), "master");
  expect_texts_as_reported(lines, kSample);
}

// Logs hold the earlier numbers of renumbered messages: the number stays as stored, the
// text is the current message's, as in the report.
TEST_F(QmtlogJson, ARenumberedMessageKeepsItsNumberAndShowsTheCurrentText) {
  using qmt_test::be16;
  std::string none = be16(0);
  write_file("old.log", "\x07\x14\x43\x1A\x03" + be16(0) + be16(1) + none + none + be16(1) + be16(2625) + none + none +
                            none + none + be16(4) + std::string("x\0", 2) + none + be16(5) + none);
  RunResult r = qmtlog({"dump", "--json", "old.log"});
  ASSERT_EQ(r.code, 0) << r.err;
  std::vector<Json> lines = json_lines(r.out);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].at("primary").at("number").number, 2625);
  EXPECT_EQ(bytes_of(lines[0].at("primary").at("text")), "QMT2354: The test run was stopped on request.\n");
  expect_texts_as_reported(lines, "old.log");
}

TEST_F(QmtlogJson, ADamagedLogEndsWithTheErrorObject) {
  std::string whole = read_file(kSample);
  std::string full = qmtlog({"dump", "--json", kSample}).out;
  std::vector<Json> all = json_lines(full);
  std::string first_two = full.substr(0, full.find('\n', full.find('\n') + 1) + 1);
  ASSERT_EQ(all.size(), 4u);
  std::uint64_t third = static_cast<std::uint64_t>(all[2].at("offset").number);
  std::uint64_t fourth = static_cast<std::uint64_t>(all[3].at("offset").number);
  const std::vector<std::string> logs = {
      whole.substr(0, third + 30),                      // inside the record
      whole.substr(0, fourth - 1),                      // one byte short
      whole.substr(0, third) + "\x07\x14\x43\x1B" + whole.substr(third + 4),  // a wrong marker
  };
  for (const std::string& log : logs) {
    write_file("cut.log", log);
    RunResult r = qmtlog({"dump", "--json", "cut.log"});
    EXPECT_EQ(r.code, 1);
    std::vector<Json> lines = json_lines(r.out);
    ASSERT_EQ(lines.size(), 3u) << r.out;
    EXPECT_EQ(r.out.rfind(first_two, 0), 0u);
    const Json& error = lines[2];
    EXPECT_EQ(error.keys(), Keys({"error", "offset", "version"}));
    EXPECT_EQ(error.at("offset").number, static_cast<long long>(third));
    // The reason check gives for the same log.
    std::string check = qmtlog({"check", "cut.log"}).out;
    EXPECT_EQ(check, "cut.log: 2 whole records, then a damaged entry at byte " + std::to_string(third) + ": " +
                         bytes_of(error.at("error")) + "\n");
  }
  // A log cut where an entry ends is whole, and so is one cut inside the next marker: the
  // record printer ignores a fragment of fewer than four bytes there.
  for (std::uint64_t cut : {third, third + 2}) {
    write_file("cut.log", whole.substr(0, cut));
    RunResult r = qmtlog({"dump", "--json", "cut.log"});
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(json_lines(r.out).size(), 2u);
  }
}

// Plain text goes in whole runs, sixteen and eight bytes at a time: a byte that needs an
// escape is found at every place in and after such runs, and the bytes next to those that
// need one stay as they are.
TEST(JsonString, EachByteThatNeedsAnEscapeIsFoundWhereverItStands) {
  const std::vector<std::pair<std::string, std::string>> bytes = {
      {std::string(1, '\0'), "\\u0000"}, {"\x1F", "\\u001f"}, {"\"", "\\\""},     {"\\", "\\\\"},
      {"\x7F", "\\u007f"},             {"\x80", "\\uef80"}, {"\xFF", "\\uefff"},   {" ", " "},
      {"~", "~"},                        {"!", "!"},           {"#", "#"},             {"[", "["},
      {"]", "]"},
  };
  // Under sixteen bytes: eight at a time and byte by byte; from sixteen up, sixteen at a
  // time and a last piece that overlaps the one before.
  for (std::size_t length : {13, 21, 45})
    for (const auto& [byte, escaped] : bytes)
      for (std::size_t at = 0; at < length; ++at) {
        std::string text(length, 'a');
        text.replace(at, 1, byte);
        std::string out;
        qmtlog::append_json_string(&out, text);
        EXPECT_EQ(out, "\"" + std::string(at, 'a') + escaped + std::string(length - 1 - at, 'a') + "\"")
            << "byte " << static_cast<int>(static_cast<unsigned char>(byte[0])) << " at " << at << " of " << length;
      }
  // Two that need one: the second is found after the first, wherever both stand.
  for (std::size_t length : {13, 21, 45})
    for (std::size_t first = 0; first < length; ++first)
      for (std::size_t second = first + 1; second < length; ++second) {
        std::string text(length, 'a');
        text[first] = '"';
        text[second] = '\\';
        std::string want = "\"" + text + "\"";
        want.replace(second + 1, 1, "\\\\");
        want.replace(first + 1, 1, "\\\"");
        std::string out;
        qmtlog::append_json_string(&out, text);
        EXPECT_EQ(out, want) << first << " and " << second << " of " << length;
      }
}

// Each sequence length from its smallest code point up passes as it is; an overlong form
// below it, a surrogate, a code point past U+10FFFF or one of the escapes' own is taken
// byte by byte.
TEST(JsonString, WellFormedUtf8PassesAndTheRestIsMappedByteByByte) {
  auto hex = [](const char* bytes) {
    std::string text;
    char two[4];
    for (const char* p = bytes; *p != 0; ++p) {
      std::snprintf(two, sizeof two, "%02X ", static_cast<unsigned char>(*p));
      text += two;
    }
    return text;
  };
  const char* const valid[] = {
      "\xC2\x80",          "\xDF\xBF",          "\xE0\xA0\x80",     "\xED\x9F\xBF",     "\xEE\x80\x80",
      "\xEE\xBD\xBF",     "\xEF\x80\x80",     "\xEF\xBF\xBF",     "\xF0\x90\x80\x80", "\xF4\x8F\xBF\xBF",
  };
  for (const char* sequence : valid) {
    std::string out;
    qmtlog::append_json_string(&out, sequence);
    EXPECT_EQ(out, "\"" + std::string(sequence) + "\"") << hex(sequence);
  }
  const char* const mapped[] = {
      "\xC0\x80",      "\xC1\xBF",      "\xE0\x9F\xBF", "\xF0\x8F\xBF\xBF", "\xED\xA0\x80", "\xED\xBF\xBF",
      "\xEE\xBE\x80", "\xEE\xBF\xBF", "\xF4\x90\x80\x80",
  };
  for (const char* sequence : mapped) {
    std::string out, want = "\"";
    qmtlog::append_json_string(&out, sequence);
    for (const char* p = sequence; *p != 0; ++p) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\uef%02x", static_cast<unsigned char>(*p));
      want += escape;
    }
    EXPECT_EQ(out, want + "\"") << hex(sequence);
  }
}

// A file is read through a window of a megabyte, its records parsed where they lie; a
// pipe entry by entry. Records of many sizes lie across the window's edges: both give
// the same lines, and each record its own texts, not those of the one before.
// A message text longer than prtrec's whole report buffer is cut where that buffer,
// 40000 bytes with its terminator, would cut it.
TEST(JsonMessage, AnExpansionLongerThanTheReportsBufferIsCutToIt) {
  qmt_test::install_catalog({{500, std::string(45000, 'm'), 0}});
  Record r;
  r.location = 1;
  r.primary.index = 500;
  std::string out;
  qmtlog::append_json_record(&out, r, 0);
  qmt_test::uninstall_catalog();
  std::vector<Json> lines = json_lines(out);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(bytes_of(lines[0].at("primary").at("text")), std::string(39999, 'm'));
}

TEST_F(QmtlogJson, ALogLargerThanTheReadersWindowGivesWhatAPipeGives) {
  std::vector<Record> records;
  for (int k = 0; k < 10000; ++k) {
    Message primary{117, {std::string(static_cast<std::size_t>(k % 500), 'x'), std::to_string(k)}};
    std::vector<std::string> trace(static_cast<std::size_t>(k % 5), "f" + std::to_string(k));
    records.push_back({1 + k % 4, k, k + 1, 2, k % 3 ? primary : Message{}, {}, {}, {}, "s.cpp", k + 1, trace});
  }
  write_file("in.desc", describe(records));
  ASSERT_EQ(qmtlog({"make", "in.desc", "-o", "big.log"}).code, 0);
  ASSERT_GT(read_file("big.log").size(), 2u << 20);
  RunResult file = qmtlog({"dump", "--json", "big.log"});
  RunResult pipe = qmt_test::run_program(kBin + "/qmtlog", {"dump", "--json", "-"}, "cat big.log | ");
  ASSERT_EQ(file.code, 0) << file.err;
  ASSERT_EQ(pipe.code, 0) << pipe.err;
  EXPECT_TRUE(file.out == pipe.out);
  std::vector<Json> lines = json_lines(file.out);
  ASSERT_EQ(lines.size(), records.size());
  for (std::size_t i : {0u, 1u, 3u, 4u, 5u, 499u, 500u, 501u, 9999u}) {
    SCOPED_TRACE(i);
    EXPECT_EQ(strings_of(lines[i].at("call_trace")), records[i].trace);
    if (records[i].primary.index != 0) {
      EXPECT_EQ(strings_of(lines[i].at("primary").at("texts")), records[i].primary.texts);
    }
  }
}

TEST_F(QmtlogJson, WithoutACatalogNothingIsWritten) {
  std::string copy = dir_ + "/qmtlog";
  ASSERT_EQ(std::system(("cp " + qmt_test::shell_quoted(kBin + "/qmtlog") + " " + qmt_test::shell_quoted(copy)).c_str()), 0);
  RunResult r = qmt_test::run_program(copy, {"dump", "--json", kSample});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "qmtlog: the messages cannot be expanded: QMT0002E: Message file LQMT.MSG not found.\n");
}

}  // namespace
