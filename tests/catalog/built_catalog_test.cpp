// The catalog the build compiles from messages/ and places beside the programs: it
// loads, holds every message number the system uses, and its markers fit the values
// each message is expanded with.
#include <gtest/gtest.h>

#include <cstring>
#include <regex>
#include <string>
#include <vector>

#include "catalog/msg.h"
#include "catalog/msgcheck.h"
#include "catalog/msgfile.h"
#include "diag/msgnum.h"
#include "tests/catalog/program_dir_fixture.h"

namespace {

using qmt_test::read_file;

// The name goes along so that a failed check can say which constant lacks its entry, not just the
// bare number.
struct NamedNumber {
  std::string name;
  int number;
};

// Every message number named in diag/msgnum.h, read from the header itself.
std::vector<NamedNumber> numbers_in_msgnum_h() {
  // QMT_SOURCE_DIR leads to the source tree, so the test needs the sources at hand when it runs,
  // not just the built programs.
  const std::string header = read_file(QMT_SOURCE_DIR "/diag/msgnum.h");
  std::vector<NamedNumber> out;
  // A constant takes part when its value is a plain decimal literal. One written in hexadecimal or
  // through another constant does not match and is passed over, so new message numbers must keep
  // this form to be checked.
  const std::regex constant(R"(constexpr\s+msg_index_t\s+(\w+)\s*=\s*(\d+)\s*;)");
  // The iterator refers to header and constant without copying them, so both must stay named
  // locals that outlive the loop. Capture 1 is the name, capture 2 the digits.
  for (auto it = std::sregex_iterator(header.begin(), header.end(), constant); it != std::sregex_iterator(); ++it)
    out.push_back({(*it)[1].str(), std::stoi((*it)[2].str())});
  return out;
}

bool in_catalog(int number) {
  // A plain scan from end to end, so the answer does not depend on the order of the entries.
  for (std::uint32_t i = 0; i < qmt::msg_list_count; ++i)
    if (qmt::msg_list[i].index == number) return true;
  return false;
}

// Loads the compiled catalog before the test body runs, by way of the same directory search a
// program uses; the tests then read messages through the ordinary msg functions.
class BuiltCatalog : public qmt_test::ProgramDirTest {
 protected:
  void SetUp() override {
    ProgramDirTest::SetUp();
    // qmtmsg is built into the programs' folder, so it stands for any program there.
    set_program(QMT_PROGRAM_DIR "/qmtmsg");
    char buffer[200];
    // A fatal failure here keeps gtest from running the test body, so the tests may take a loaded
    // catalog for granted. The buffer carries the loader's explanation into the failure output.
    ASSERT_EQ(qmt::msgfile_load(buffer, sizeof buffer), qmt::QMT_RC_OKAY) << buffer;
  }
  std::string expand(qmt::msg_index_t index, const std::vector<const char*>& values) {
    char buffer[2000];
    // Without values the array pointer is null and the count 0. The text is copied into the
    // returned string before the local buffer goes away.
    qmt::msg_load_external(index, buffer, sizeof buffer, values.empty() ? nullptr : values.data(),
                           static_cast<std::uint32_t>(values.size()));
    return buffer;
  }
};

TEST_F(BuiltCatalog, LoadsWithTheRightVersionAndHoldsEveryNumberTheSystemUses) {
  char check[200];
  // msgcheck_verify returns true when the check fails, hence EXPECT_FALSE.
  EXPECT_FALSE(qmt::msgcheck_verify(check, sizeof check)) << check;
  const std::vector<NamedNumber> numbers = numbers_in_msgnum_h();
  // The parse must really have found the header's constants.
  ASSERT_GE(numbers.size(), 40u);
  for (const NamedNumber& n : numbers) EXPECT_TRUE(in_catalog(n.number)) << n.name << " = " << n.number;
  EXPECT_TRUE(in_catalog(qmt::MSG_LIST_MAX));
  // The highest number must also be the last entry, not merely be present somewhere in the list.
  EXPECT_EQ(qmt::msg_list[qmt::msg_list_count - 1].index, qmt::MSG_LIST_MAX);
  EXPECT_EQ(qmt_test::count_reports(qmt_test::assert_file()), 0);
}

TEST_F(BuiltCatalog, BannerReadsAsTheProductsNameAndVersion) {
  const char* names = qmt::msg_load_ptr(qmt::MSG_PRODUCT_NAMES);
  // The name is read from its third character on. With two characters, names + 2 still points at
  // the closing zero byte; with fewer it would point outside the text.
  ASSERT_GE(std::strlen(names), 2u);
  char line[500];
  qmt::msg_load(qmt::MSG_BANNER, line, sizeof line, "%s %d %01d", names + 2, 4, 2);
  std::string banner = line;
  // line is used again here, which is why the first part was copied into banner before.
  qmt::msg_load(qmt::MSG_BANNER_LEVEL, line, sizeof line, "%s", "1000");
  banner += line;
  EXPECT_EQ(banner, "Torvanex Record Printer, version 4.2 (build level 1000)\n");
}

TEST_F(BuiltCatalog, MarkersFitTheValuesEachMessageGets) {
  struct Use {
    qmt::msg_index_t index;
    std::vector<const char*> values;
  } uses[] = {
      {qmt::MSG_CATALOG_WRONG_VERSION, {"0999", "1000"}},
      {qmt::MSG_NO_SPACE, {"28", "No space left on device"}},
      {qmt::MSG_FILE_SYSTEM, {"5", "Input/output error"}},
      {qmt::MSG_FILE_EXISTS, {"17", "File exists"}},
      {qmt::MSG_NO_SUCH_FILE, {"2", "No such file or directory"}},
      {qmt::MSG_NO_ACCESS, {"13", "Permission denied"}},
      {qmt::MSG_REQUIREMENTS_NOT_MET, {"server endpoint", "X01 X02 "}},
      {qmt::MSG_NO_TEMP_SPACE, {"28", "No space left on device"}},
      {qmt::MSG_BAD_HANDLE, {"9", "Bad file descriptor"}},
      {qmt::MSG_FILE_NAME, {"/var/log/x.log"}},
      {qmt::MSG_BANNER, {"name", "4", "2"}},
      {qmt::MSG_BANNER_LEVEL, {"1000"}},
      {qmt::MSG_REPORT_RETURN_CODE, {"7"}},
      {qmt::MSG_REPORT_SOURCE, {"&(#) file.cpp V1.0, 22-Dec-26", "81"}},
      {qmt::MSG_REPORT_CAPTURE_TIME, {"Fri Aug 18 14:05:09 2000\n"}},
      {qmt::MSG_REPORT_RECEIVE_TIME, {"Fri Aug 18 14:05:09 2000\n"}},
      {qmt::MSG_REPORT_LOCATION, {"console"}},
  };
  // Finds a numbered marker that expansion left standing, such as %2 in a message that was given
  // one value. %0 is outside this pattern and is checked in the next test.
  const std::regex marker("%[1-9]");
  for (const Use& u : uses) {
    const std::string text = expand(u.index, u.values);
    EXPECT_FALSE(std::regex_search(text, marker)) << u.index << ": " << text;
    EXPECT_EQ(text.find("***error***"), std::string::npos) << u.index << ": " << text;
    // Each value appears: no marker was left out.
    for (const char* v : u.values) EXPECT_NE(text.find(v), std::string::npos) << u.index << " lacks " << v;
  }
  // Calendar texts bring their own line feed; the section adds no second one.
  EXPECT_EQ(expand(qmt::MSG_REPORT_CAPTURE_TIME, {"Fri Aug 18 14:05:09 2000\n"}).find("\n\n"), std::string::npos);
}

TEST_F(BuiltCatalog, ReplacementTextsEndWithoutLineFeedAndHeadingsFitALine) {
  // Relies on the location messages being numbered without a gap from console to type 4; a number
  // put between them is tested as a location too.
  for (int index = qmt::MSG_LOCATION_CONSOLE; index <= qmt::MSG_LOCATION_TYPE4; ++index) {
    const std::string text = expand(static_cast<qmt::msg_index_t>(index), {});
    EXPECT_FALSE(text.empty()) << index;
    EXPECT_EQ(text.find('\n'), std::string::npos) << index << " is inserted into another message";
  }
  EXPECT_EQ(expand(qmt::MSG_PRODUCT_NAMES, {}).find("%0"), std::string::npos);
  // Lines printed as they stand, without the report's wrapping.
  for (qmt::msg_index_t index : {qmt::MSG_USAGE, qmt::MSG_LOG_HEADING, qmt::MSG_RUN_FAILED, qmt::MSG_REPORT_PRIMARY,
                                 qmt::MSG_REPORT_ADVANCED, qmt::MSG_REPORT_INFO, qmt::MSG_REPORT_LOG,
                                 qmt::MSG_NO_DESCRIPTOR, qmt::MSG_SECOND_FILE_NAME, qmt::MSG_UNKNOWN_OPTION,
                                 qmt::MSG_NO_FILE_NAME}) {
    std::string text = qmt::msg_load_ptr(index);
    std::size_t start = 0;
    // With <= a text that is empty or ends in a line feed gets one last line of length 0. For
    // "ab\ncd" start goes 0, 3, 6: the lines measure 2 and 2, and 6 is past the size of 5, which
    // ends the loop.
    while (start <= text.size()) {
      std::size_t end = text.find('\n', start);
      if (end == std::string::npos) end = text.size();
      EXPECT_LE(end - start, 78u) << index << ": " << text.substr(start, end - start);
      start = end + 1;
    }
  }
}

}  // namespace
