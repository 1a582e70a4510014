#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "catalog/msg.h"
#include "catalog/msgcheck.h"
#include "catalog/msgfile.h"
#include "diag/calltree.h"
#include "diag/mem.h"
#include "diag/msgnum.h"
#include "tests/support/file_bytes.h"
#include "tests/catalog/program_dir_fixture.h"

namespace {

using qmt_test::CatalogLayout;
using qmt_test::catalog_body;
using qmt_test::catalog_file;
using qmt_test::RawRecord;
using qmt_test::StreamCapture;

// Tests address these records by position: the first holds the version text that the check
// compares, the third and fourth contain "%0", and the fifth has a percent sign that is no marker.
// The number 32000 has to come last, because the load reports a table that does not end with
// MSG_LIST_MAX.
const std::vector<RawRecord> kRecords = {
    {4, "1000", 0},     {5, "Version %1 found, %2 needed.", 1}, {50, "A%0\nB", 0},
    {51, "end%0", 0},   {52, "100% sure", 0},                   {53, "", 1},
    {32000, "end", 0},
};
const char kLoadFailed[] = "ERROR: load of message file (lqmt.msg) failed.\n";
// The check writes the file name in capitals and ends without a line feed, unlike the text of the
// load above.
const char kNotFound[] = "QMT0002E: Message file LQMT.MSG not found.";

class MsgfileLoad : public qmt_test::ProgramDirTest {
 protected:
  // Loads and checks the catalog, expecting the load's code and, on failure, the
  // message of its private status descriptor and the failure texts of load and check.
  void expect_load(qmt::rc_t rc, qmt::msg_index_t message, const std::string& what) {
    char buffer[200];
    // Filling the buffer first proves that a successful load writes an empty text and does not
    // just leave the buffer alone.
    std::memset(buffer, '#', sizeof buffer);
    EXPECT_EQ(qmt::msgfile_load(buffer, sizeof buffer), rc) << what;
    EXPECT_EQ(qmt::msgfile_last_failure_message(), message) << what;
    char check[200];
    if (rc == qmt::QMT_RC_OKAY) {
      EXPECT_STREQ(buffer, "") << what;
      EXPECT_EQ(qmt::msg_file_loaded, qmt::bTRUE) << what;
      // The catalog stays loaded on this path, so the calling test can go on to inspect the
      // tables.
      return;
    }
    EXPECT_STREQ(buffer, kLoadFailed) << what;
    EXPECT_EQ(qmt::msg_list, nullptr) << what;
    EXPECT_EQ(qmt::msg_list_no_0, nullptr) << what;
    EXPECT_EQ(qmt::msg_file_loaded, qmt::bFALSE) << what;
    // A failed load must leave nothing half done: no table, no flag, and lookups that fall back to
    // "QMT0000".
    EXPECT_STREQ(qmt::msg_load_ptr(qmt::MSG_CATALOG_VERSION), "QMT0000") << what;
    // The check returns true when it finds a problem, so true is the expected answer after a
    // failed load.
    EXPECT_TRUE(qmt::msgcheck_verify(check, sizeof check)) << what;
    EXPECT_STREQ(check, kNotFound) << what;
  }
};

TEST_F(MsgfileLoad, GoodCatalogLoadsBothTablesAndPassesTheCheck) {
  write_catalog(catalog_file(kRecords));
  expect_load(0, qmt::MSG_UNINITIALIZED, "good");
  ASSERT_EQ(qmt::msg_list_count, kRecords.size());
  for (std::size_t i = 0; i < kRecords.size(); ++i) {
    EXPECT_EQ(qmt::msg_list[i].index, kRecords[i].index);
    EXPECT_EQ(qmt::msg_list_no_0[i].index, kRecords[i].index);
    EXPECT_EQ(qmt::msg_list[i].show_number, kRecords[i].show_number);
    EXPECT_EQ(qmt::msg_list_no_0[i].show_number, kRecords[i].show_number);
    EXPECT_EQ(qmt::msg_list[i].text, kRecords[i].text);
  }
  EXPECT_STREQ(qmt::msg_list_no_0[2].text, "AB");
  EXPECT_STREQ(qmt::msg_list_no_0[3].text, "end");
  // Compares addresses, as do the two lines that follow: stripping "%0" needs a separate copy,
  // while the other texts are stored once and used by both tables.
  EXPECT_NE(qmt::msg_list_no_0[2].text, qmt::msg_list[2].text) << "a text with %0 has its own copy";
  EXPECT_EQ(qmt::msg_list_no_0[4].text, qmt::msg_list[4].text) << "a text without %0 is shared";
  EXPECT_EQ(qmt::msg_list_no_0[0].text, qmt::msg_list[0].text);

  char check[200];
  std::memset(check, '#', sizeof check);
  EXPECT_FALSE(qmt::msgcheck_verify(check, sizeof check));
  EXPECT_STREQ(check, "");
  EXPECT_EQ(qmt_test::count_reports(qmt_test::assert_file()), 0);
}

// Buffers below the sizes load and check need are reported (in the system's words); the
// exact sizes are not.
TEST_F(MsgfileLoad, ShortBuffersAreReported) {
  write_catalog(catalog_file(kRecords));
  char buffer[200];
  qmt::msgfile_load(buffer, 120);
  qmt::msgcheck_verify(buffer, 200);
  EXPECT_EQ(qmt_test::count_reports(qmt_test::assert_file()), 0);
  qmt::msgfile_unload();
  // Each report names the operation in its call trace.
  qmt::calltree_init();
  qmt::calltree_enter("main");
  qmt::msgfile_load(buffer, 119);
  qmt::msgcheck_verify(buffer, 199);
  qmt::calltree_leave("main");
  qmt::calltree_cleanup();
  const std::string reports = qmt_test::assert_file();
  EXPECT_NE(reports.find("Failed assertion: buffer_size >= 120\nCall traceback:\n     0 main\n     1 msgfile_load\n"),
            std::string::npos)
      << reports;
  EXPECT_NE(
      reports.find("Failed assertion: buffer_size >= 200\nCall traceback:\n     0 main\n     1 msgcheck_verify\n"),
      std::string::npos)
      << reports;
  EXPECT_EQ(qmt_test::count_reports(reports), 2);
  char none = '#';
  qmt::msgcheck_verify(&none, 0);
  EXPECT_EQ(none, '#') << "a buffer of no bytes is not written";
}

TEST_F(MsgfileLoad, DamagedOrMissingCatalogsFailWithTheirCodeAndMessage) {
  const std::string good = catalog_file(kRecords);
  std::string flipped = good;
  // One changed bit with the old checksum. The altered bodies further down get a new checksum
  // through with_crc, so that the load passes that check and reaches the defect meant by the row.
  flipped[60] = static_cast<char>(flipped[60] ^ 0x01);
  std::string short_notice = catalog_file(kRecords, {.notice = std::string(qmt::notice_get()).substr(0, 31)});
  std::string unterminated = catalog_body({{4, "1000", 0}, {32000, "end", 0}});
  unterminated[unterminated.size() - 2] = 'x';  // the zero byte behind "end"
  // With its terminator the text needs 65281 bytes, more than one block can hold.
  std::vector<RawRecord> long_text = {{4, std::string(65280, 'x'), 0}};
  struct Case {
    const char* what;
    std::string bytes;  // empty: no catalog at all
    qmt::rc_t rc;
    qmt::msg_index_t message;
    bool refused_by_memory_layer = false;  // the memory layer's assertion report is written
  } cases[] = {
      {"missing file", "", 7, qmt::MSG_NO_SUCH_FILE},
      {"flipped byte", flipped, 1, qmt::MSG_FILE_CRC_WRONG},
      {"CRC header only", std::string(4, '\0'), 1, qmt::MSG_FILE_DAMAGED},
      {"short notice", short_notice, 1, qmt::MSG_HEADER_NOTICE_WRONG},
      {"wrong marker", catalog_file(kRecords, {.marker = "\x07\x14\x43\x1B"}), 1, qmt::MSG_RECORD_MARKER_WRONG},
      {"wrong type", catalog_file(kRecords, {.type = 3}), 1, qmt::MSG_HEADER_TYPE_WRONG},
      {"no record count", qmt_test::with_crc(catalog_body({}).substr(0, 52)), 1, qmt::MSG_FILE_DAMAGED},
      {"count 0", catalog_file({}), 1, qmt::MSG_FILE_DAMAGED},
      {"count 0 with records", catalog_file(kRecords, {.count = 0}), 1, qmt::MSG_FILE_DAMAGED},
      {"negative count", catalog_file(kRecords, {.count = -1 & 0xFFFFFFFFLL}), 13, qmt::MSG_OUT_OF_MEMORY, true},
      {"largest positive count", catalog_file(kRecords, {.count = 0x7FFFFFFF}), 13, qmt::MSG_OUT_OF_MEMORY, true},
      {"count whose table wraps 32 bits", catalog_file(kRecords, {.count = 0x10000001}), 13, qmt::MSG_OUT_OF_MEMORY,
       true},
      {"table one entry beyond a block", catalog_file(kRecords, {.count = 4081}), 13, qmt::MSG_OUT_OF_MEMORY, true},
      {"table of exactly a block", catalog_file(kRecords, {.count = 4080}), 1, qmt::MSG_FILE_DAMAGED},
      {"more records counted than stored", catalog_file(kRecords, {.count = 8}), 1, qmt::MSG_FILE_DAMAGED},
      {"string without terminator", qmt_test::with_crc(unterminated), 1, qmt::MSG_FILE_DAMAGED},
      {"string count below 3", qmt_test::with_crc(catalog_body({{4, "1000", 0}}).substr(0, 60) + std::string("\0\2", 2)),
       1, qmt::MSG_FILE_DAMAGED},
      {"cut inside a record", qmt_test::with_crc(catalog_body(kRecords).substr(0, good.size() - 7)), 1,
       qmt::MSG_FILE_DAMAGED},
      {"cut without a new CRC", good.substr(0, good.size() - 3), 1, qmt::MSG_FILE_CRC_WRONG},
      {"text longer than a block", catalog_file(long_text), 13, qmt::MSG_OUT_OF_MEMORY},
  };
  StreamCapture err(stderr);
  for (const Case& c : cases) {
    // Removes the catalog of the row before, so that a row with empty bytes really finds no file.
    std::remove((bin_ + "/lqmt.msg").c_str());
    std::remove("assert.err");
    if (!c.bytes.empty()) write_catalog(c.bytes);
    expect_load(c.rc, c.message, c.what);
    if (c.refused_by_memory_layer) {
      EXPECT_NE(qmt_test::assert_file().find("Failed assertion: ASSERT_FALSE\n"), std::string::npos) << c.what;
    }
  }
}

TEST_F(MsgfileLoad, OddButReadableCatalogsLoad) {
  std::vector<RawRecord> no_sentinel(kRecords.begin(), kRecords.end() - 1);
  // The low 16 bits of this number are 32000, so the record still serves as the closing entry and
  // nothing is reported.
  std::vector<RawRecord> high_bits = {{4, "1000", 0}, {0x12340000 + 32000, "end", 0}};
  std::vector<RawRecord> out_of_order = {{4, "1000", 0}, {60, "b", 0}, {50, "a", 0}, {32000, "end", 0}};
  struct Case {
    const char* what;
    std::string bytes;
    int reports;
  } cases[] = {
      {"trailing bytes", qmt_test::with_crc(catalog_body(kRecords) + "trailing"), 0},
      {"fewer records counted than stored", catalog_file(kRecords, {.count = 2}), 2},
      {"no sentinel", catalog_file(no_sentinel), 2},
      {"number kept as its low 16 bits", catalog_file(high_bits), 0},
      {"records out of order", catalog_file(out_of_order), 0},
  };
  for (const Case& c : cases) {
    std::remove("assert.err");
    write_catalog(c.bytes);
    StreamCapture err(stderr);
    expect_load(0, qmt::MSG_UNINITIALIZED, c.what);
    err.finish();
    const std::string reports = qmt_test::assert_file();
    EXPECT_EQ(qmt_test::count_reports(reports), c.reports) << c.what;
    if (c.reports == 2) {
      EXPECT_NE(reports.find("Failed assertion: msg_list[i-1].index == MSG_LIST_MAX\n"), std::string::npos);
      EXPECT_NE(reports.find("Failed assertion: msg_list_no_0[i-1].index == MSG_LIST_MAX\n"), std::string::npos);
    }
    // Each of these loads succeeds, so the tables have to be released before the next round.
    qmt::msgfile_unload();
  }
}

TEST_F(MsgfileLoad, AnotherVersionLoadsButFailsTheCheck) {
  std::vector<RawRecord> records = kRecords;
  // The load does not look at the version text; the check does, and answers with the same text as
  // for a missing file.
  records[0].text = "1001";
  write_catalog(catalog_file(records));
  expect_load(0, qmt::MSG_UNINITIALIZED, "other version");
  char check[200];
  EXPECT_TRUE(qmt::msgcheck_verify(check, sizeof check));
  EXPECT_STREQ(check, kNotFound) << "message 5 stays internal";
}

TEST_F(MsgfileLoad, CatalogInTheWorkingDirectoryIsNotUsed) {
  qmt_test::write_file("lqmt.msg", catalog_file(kRecords));
  expect_load(7, qmt::MSG_NO_SUCH_FILE, "program elsewhere");
  // With neither arguments nor a remembered program name there is no directory to search. The load
  // must still not fall back to the working directory, where a good catalog lies.
  qmt::args_set(0, nullptr);
  qmt::execname_forget();
  expect_load(7, qmt::MSG_NO_SUCH_FILE, "program directory unknown");
}

TEST_F(MsgfileLoad, ProductTypeWithoutCatalogFailsBeforeAnyFile) {
  // A catalog under every name, so that only the type can make the load fail.
  for (const char* name : {"kqmt.msg", "lqmt.msg", "mqmt.msg", "nqmt.msg", "vqmt.msg", "wqmt.msg"})
    qmt_test::write_file(bin_ + "/" + name, catalog_file(kRecords));
  for (int type : {0, 7, 255}) {
    std::remove("assert.err");
    qmt::product_set(static_cast<std::uint8_t>(type));
    char buffer[200];
    char check[200];
    StreamCapture err(stderr);
    EXPECT_EQ(qmt::msgfile_load(buffer, sizeof buffer), qmt::QMT_RC_ERROR);
    EXPECT_EQ(qmt::msgfile_last_failure_message(), qmt::MSG_UNINITIALIZED) << "no file was opened";
    EXPECT_EQ(buffer, "ERROR: load of message file for product type " + std::to_string(type) + " failed.\n");
    EXPECT_TRUE(qmt::msgcheck_verify(check, sizeof check));
    // These types have no file name, so the sentence is printed with nothing between its two
    // blanks.
    EXPECT_STREQ(check, "QMT0002E: Message file  not found.");
    err.finish();
    EXPECT_NE(qmt_test::assert_file().find("Failed assertion: ASSERT_FALSE\n"), std::string::npos);
  }
  // Each of the six valid types finds one of the six files written above, so both load and check
  // succeed.
  for (int type = 1; type <= 6; ++type) {
    qmt::product_set(static_cast<std::uint8_t>(type));
    char buffer[200];
    EXPECT_EQ(qmt::msgfile_load(buffer, sizeof buffer), 0) << type;
    char check[200];
    EXPECT_FALSE(qmt::msgcheck_verify(check, sizeof check));
    qmt::msgfile_unload();
  }
  qmt::product_set(3);
  // With its file gone, type 3 shows which name it uses: mqmt.msg in the load's text and MQMT.MSG
  // in the check's. The catalogs of the other types are still there and must not be taken instead.
  std::remove((bin_ + "/mqmt.msg").c_str());
  char buffer[200];
  EXPECT_EQ(qmt::msgfile_load(buffer, sizeof buffer), 7);
  EXPECT_STREQ(buffer, "ERROR: load of message file (mqmt.msg) failed.\n");
  char check[200];
  EXPECT_TRUE(qmt::msgcheck_verify(check, sizeof check));
  EXPECT_STREQ(check, "QMT0002E: Message file MQMT.MSG not found.");
}

TEST_F(MsgfileLoad, EveryAllocationFailureLeavesNothingLoaded) {
  write_catalog(catalog_file(kRecords));
  StreamCapture err(stderr);
  int failures = 0;
  // Each round lets a later allocation fail, starting with the first. Once n is larger than the
  // number of allocations in a load, nothing fails any more and the loop ends; the limit of 1000
  // just keeps it finite.
  for (std::uint32_t n = 1; n < 1000; ++n) {
    char buffer[200];
    qmt::mem_fail_nth(n);
    qmt::rc_t rc = qmt::msgfile_load(buffer, sizeof buffer);
    // Switched off before the checks, so that no allocation outside the load can be hit.
    qmt::mem_fail_nth(0);
    if (rc == qmt::QMT_RC_OKAY) break;
    ++failures;
    EXPECT_EQ(qmt::msg_list, nullptr) << n;
    EXPECT_EQ(qmt::msg_list_no_0, nullptr) << n;
    EXPECT_EQ(qmt::msg_file_loaded, qmt::bFALSE) << n;
    EXPECT_STREQ(qmt::msg_load_ptr(qmt::MSG_CATALOG_VERSION), "QMT0000") << n;
    // Two texts are possible, depending on how far the load came: one names the file, the other
    // just the product type.
    EXPECT_TRUE(buffer == std::string(kLoadFailed) ||
                buffer == std::string("ERROR: load of message file for product type 2 failed.\n"))
        << n << ": " << buffer;
  }
  err.finish();
  // Descriptors, tables and one text per record at the least.
  EXPECT_GT(failures, static_cast<int>(kRecords.size()) + 4);
  EXPECT_EQ(qmt::msg_file_loaded, qmt::bTRUE) << "the walk ends with a load that succeeds";
}

}  // namespace
