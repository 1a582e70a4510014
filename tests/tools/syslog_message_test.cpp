// The syslog form of a record: the whole message for a known record, the fields of an
// empty one, escapes in parameter values, every byte value mapped as the JSON form maps
// it, and the cut at --max-size for the largest record the writer can write.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/catalog_fixture.h"
#include "tests/tools/json_reader.h"
#include "tools/qmtlog/logjson.h"
#include "tools/qmtlog/syslog_message.h"

namespace {

using qmtlog::Record;
using qmtlog::SyslogPlace;
using qmtlog::SyslogSettings;

const std::string kBom = "\xEF\xBB\xBF";

class SyslogMessage : public qmt_test::CatalogTest {
 protected:
  void SetUp() override {
    CatalogTest::SetUp();
    qmt_test::install_catalog({{101, "Out of memory in %1", 1}, {316, "Connection lost", 1}, {500, "%1", 0}, {501, "Stopped: %1", 0}});
  }
  SyslogSettings settings(std::size_t max_size = qmtlog::kDefaultMaxSize) {
    SyslogSettings s;
    s.hostname = "lab1";
    s.max_size = max_size;
    return s;
  }
  std::string message(const Record& r, const SyslogSettings& s, const SyslogPlace& place = {"ep.log", 115, 0, 0, ""}) {
    std::string out = "kept";
    qmtlog::syslog_append_message(&out, r, place, s);
    EXPECT_EQ(out.substr(0, 4), "kept");
    return out.substr(4);
  }
};

Record full_record() {
  Record r;
  r.location = 2;
  r.capture_time = 984562013;  // 2001-03-14T09:26:53Z
  r.receive_time = 984562014;
  r.return_code = 13;
  r.primary = {101, {"send_pairs"}};
  r.advanced = {1000, {"a.cfg"}};
  r.info = {2353, {}};
  r.log = {104, {}};
  r.source = "sendrecv.cpp";
  r.line = 412;
  r.trace = {"main", "run_test"};
  return r;
}

// What the JSON form's "text" of bytes stands for, in UTF-8.
std::string json_characters(const std::string& bytes) {
  std::string json;
  qmtlog::append_json_string(&json, bytes);
  qmt_test::Json value;
  qmt_test::JsonReader reader(json);
  EXPECT_TRUE(reader.read(&value)) << json;
  return qmt_test::utf8(value.string);
}

bool ends_with(const std::string& s, const std::string& end) {
  return s.size() >= end.size() && s.compare(s.size() - end.size(), end.size(), end) == 0;
}

// Well-formed UTF-8: each lead byte followed by as many continuation bytes as it says
// (the shortest forms and the range are the builder's mapping's business).
bool valid_utf8(const std::string& s) {
  for (std::size_t i = 0; i < s.size();) {
    auto c = static_cast<unsigned char>(s[i]);
    std::size_t n = c < 0x80 ? 1 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 ? 2 : 0;
    if (n == 0 || i + n > s.size()) return false;
    for (std::size_t k = 1; k < n; ++k)
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
    i += n;
  }
  return true;
}

TEST_F(SyslogMessage, ARecordGivesEveryFieldInItsPlace) {
  EXPECT_EQ(message(full_record(), settings()),
            "<11>1 2001-03-14T09:26:53Z lab1 qmtlog - QMT0101 [qmtlog@32473 location=\"2\" return_code=\"13\" "
            "primary=\"101\" advanced=\"1000\" info=\"2353\" log=\"104\" location_name=\"client\" "
            "receive_time=\"2001-03-14T09:26:54Z\" source=\"sendrecv.cpp\" line=\"412\" file=\"ep.log\" "
            "offset=\"115\" trace=\"main\" trace=\"run_test\"] " +
                kBom + "QMT0101: Out of memory in send_pairs");
  SyslogSettings own = settings();
  own.app_name = "endpoint-errors";
  own.sd_id = "lab@99999";
  own.priority = 16 * 8 + 3;
  SyslogPlace skipped{"ep.log", 900, 37, 863, "the record marker is wrong"};
  std::string m = message(full_record(), own, skipped);
  EXPECT_EQ(m.substr(0, 53), "<131>1 2001-03-14T09:26:53Z lab1 endpoint-errors - QM");
  EXPECT_NE(m.find("[lab@99999 location=\"2\""), std::string::npos) << m;
  EXPECT_NE(m.find(" offset=\"900\" skipped=\"37\" skipped_offset=\"863\" skipped_reason=\"the record marker is "
                   "wrong\" trace=\"main\""),
            std::string::npos)
      << m;
}

TEST_F(SyslogMessage, AnEmptyRecordHasNoTimeNoMessageIdAndNoText) {
  Record r;
  r.source = "";
  EXPECT_EQ(message(r, settings()),
            "<11>1 - lab1 qmtlog - - [qmtlog@32473 location=\"0\" return_code=\"0\" source=\"\" line=\"0\" "
            "file=\"ep.log\" offset=\"115\"]");
  // A renumbered primary goes by its current number; its parameter keeps the stored one.
  r.primary = {1633, {}};
  std::string m = message(r, settings());
  EXPECT_NE(m.find(" - QMT0316 [qmtlog@32473 location=\"0\" return_code=\"0\" primary=\"1633\""), std::string::npos) << m;
  EXPECT_TRUE(ends_with(m, "] " + kBom + "QMT0316: Connection lost")) << m;
}

TEST_F(SyslogMessage, ParameterValuesEscapeTheirClosingCharactersAndTheTextStaysAsItIs) {
  Record r = full_record();
  r.primary = {501, {"a]b\"c\\d\n"}};
  r.source = "x]\"\\y";
  r.trace = {"]", "\\\\"};
  std::string m = message(r, settings());
  EXPECT_NE(m.find(" source=\"x\\]\\\"\\\\y\""), std::string::npos) << m;
  EXPECT_NE(m.find(" trace=\"\\]\" trace=\"\\\\\\\\\"] "), std::string::npos) << m;
  // The text is not escaped; the expansion's final line feed goes, the text's own stays.
  EXPECT_TRUE(ends_with(m, "] " + kBom + "Stopped: a]b\"c\\d\n")) << m;
}

TEST_F(SyslogMessage, EveryByteValueComesOutAsTheJsonFormGivesIt) {
  std::string all;
  for (int c = 1; c < 256; ++c) all.push_back(static_cast<char>(c));
  // Well-formed sequences, one of them an escape code point, which stands for bytes.
  all += "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\xEE\xBE\x80";
  Record r = full_record();
  r.primary = {500, {all}};
  r.source = all;
  std::string m = message(r, settings());
  ASSERT_TRUE(valid_utf8(m));
  std::size_t text_at = m.find("] " + kBom);
  ASSERT_NE(text_at, std::string::npos);
  EXPECT_EQ(m.substr(text_at + 2 + kBom.size()), json_characters(all));
  std::size_t source_at = m.find(" source=\"") + 9;
  std::string value;
  for (std::size_t i = source_at; m[i] != '"'; ++i) {
    if (m[i] == '\\') ++i;
    value += m[i];
  }
  EXPECT_EQ(value, json_characters(all));
}

// The largest record the writer can write: 9 texts that fill each message's 512 bytes,
// a primary text that expands to the 40000 bytes of the report's room, 40 long trace
// names. Cut at each size, the message keeps its header and first parameters, ends in the
// marker at a character boundary, and says how many parameters it left out.
TEST_F(SyslogMessage, TheLargestRecordIsCutToTheSizeWithItsFirstFieldsKept) {
  qmt_test::install_catalog({{500, std::string(40000, 'x') + "%1", 0}});
  Record r = full_record();
  std::string texts(56, '\xE9');  // one byte that is not UTF-8: three in the message
  r.primary = {500, std::vector<std::string>(9, texts)};
  r.advanced = {1000, std::vector<std::string>(9, texts)};
  r.source = std::string(500, '"');
  r.trace.assign(40, std::string(200, ']'));
  SyslogSettings longest = settings();
  longest.hostname = std::string(255, 'h');
  longest.app_name = std::string(48, 'a');
  longest.sd_id = std::string(26, 's') + "@32473";
  for (std::size_t max : {qmtlog::kSmallestMaxSize, std::size_t{1000}, std::size_t{8192}, std::size_t{32768}}) {
    SCOPED_TRACE(max);
    longest.max_size = max;
    std::string m = message(r, longest);
    EXPECT_LE(m.size(), max);
    EXPECT_GE(m.size(), max - 3);  // a three-byte character may not fit whole
    EXPECT_TRUE(valid_utf8(m));
    EXPECT_NE(m.find(" location=\"2\" return_code=\"13\" primary=\"500\""), std::string::npos);
    EXPECT_EQ(m.substr(m.size() - std::string(qmtlog::kCutMarker).size()), qmtlog::kCutMarker);
    std::size_t sd_end = m.find("] " + kBom);
    ASSERT_NE(sd_end, std::string::npos);
    if (max <= 8192) {
      EXPECT_NE(m.rfind(" dropped=\"", sd_end), std::string::npos);
    }
  }
  // Room for all of it: nothing is cut or dropped.
  longest.max_size = 1 << 20;
  std::string whole = message(r, longest);
  EXPECT_EQ(whole.find(" dropped="), std::string::npos);
  EXPECT_EQ(whole.find(qmtlog::kCutMarker), std::string::npos);
  EXPECT_NE(whole.find(std::string(39000, 'x')), std::string::npos);
  std::string escaped_name;
  for (int k = 0; k < 200; ++k) escaped_name += "\\]";
  EXPECT_NE(whole.find(" trace=\"" + escaped_name + "\"] "), std::string::npos);
}

TEST(SyslogNames, OnlyWhatTheHeaderCanCarryIsTaken) {
  struct Case {
    std::string text;
    bool host_good, sd_good;
  };
  const std::vector<Case> cases = {
      {"lab1", true, false},
      {"qmtlog@32473", true, true},
      {"x@1.3.6", true, true},
      {"", false, false},
      {"two words@1", false, false},
      {std::string(256, 'h'), false, false},
      {"caf\xC3\xA9", false, false},
      {"a=b@1", true, false},
      {"a]@1", true, false},
      {"@1", true, false},
      {"a@", true, false},
      {"a@x1", true, false},
      {std::string(30, 's') + "@12", true, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(qmtlog::syslog_check_hostname(c.text).empty(), c.host_good) << c.text;
    EXPECT_EQ(qmtlog::syslog_check_sd_id(c.text).empty(), c.sd_good) << c.text;
  }
  EXPECT_TRUE(qmtlog::syslog_check_app_name(std::string(48, 'a')).empty());
  EXPECT_FALSE(qmtlog::syslog_check_app_name(std::string(49, 'a')).empty());
}

}  // namespace
