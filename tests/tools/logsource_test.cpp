// The tool's log source: a record it skimmed that cannot be loaded again (the file cut
// under it) gives no record, no match and no fields made up from what is not there; one
// source reads one log after another.
#include "tools/qmtlog/logsource.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "tests/support/file_bytes.h"
#include "tests/support/test_support.h"
#include "tools/qmtlog/filter.h"
#include "tools/qmtlog/record.h"

namespace {

class LogSourceReload : public qmt_test::TempDirTest {};

TEST_F(LogSourceReload, ARecordThatCannotBeLoadedAgainGivesNothing) {
  qmt_test::RawEntry e;
  e.primary = {117, {"2", "No such file"}};
  e.source = "alpha.cpp";
  e.line = 5;
  e.trace = {"main"};
  qmt_test::write_file("a.log", qmt_test::log_entry(e) + qmt_test::log_entry(e));
  qmtlog::Filter alpha;
  std::string error;
  ASSERT_TRUE(qmtlog::filter_set_grep(&alpha, "alpha", true, qmtlog::GrepCase::kSensitive, &error)) << error;

  const std::string bytes = qmt_test::read_file("a.log");
  // The first record skimmed, the file cut inside it or not, then asked for (a record
  // read ahead is taken from the reader's window only while the file still holds it).
  for (bool spoiled : {false, true}) {
    SCOPED_TRACE(spoiled ? "cut" : "as it was");
    qmt_test::write_file("a.log", bytes);
    qmtlog::LogSource source;
    ASSERT_TRUE(source.open({"a.log", false}, &error)) << error;
    qmtlog::Step step = source.next();
    ASSERT_EQ(step.kind, qmtlog::StepKind::kRecord);
    if (spoiled) {
      ASSERT_EQ(truncate("a.log", static_cast<off_t>(step.offset) + 4), 0);
    }
    qmtlog::Record fields;
    EXPECT_EQ(source.texts_match_expanded(alpha), !spoiled);
    EXPECT_EQ(source.plain_record(&fields), !spoiled);
    EXPECT_EQ(fields.source, spoiled ? "" : "alpha.cpp");
    EXPECT_EQ(source.record() != nullptr, !spoiled);
  }
}

// One source reads one log after another: each open closes what was open, and close
// leaves nothing open; no check of the reader fails on the way.
TEST_F(LogSourceReload, EachOpenClosesTheLogBefore) {
  qmt_test::RawEntry e;
  e.source = "a.cpp";
  qmt_test::write_file("a.log", qmt_test::log_entry(e));
  e.source = "b.cpp";
  qmt_test::write_file("b.log", qmt_test::log_entry(e) + qmt_test::log_entry(e));
  qmtlog::LogSource source;
  std::string error;
  for (const char* log : {"a.log", "b.log", "a.log"}) {
    SCOPED_TRACE(log);
    ASSERT_TRUE(source.open({log, false}, &error)) << error;
    int records = 0;
    qmtlog::Record fields;
    while (source.next().kind == qmtlog::StepKind::kRecord && source.plain_record(&fields)) ++records;
    EXPECT_EQ(records, log[0] == 'a' ? 1 : 2);
    EXPECT_EQ(fields.source, std::string(1, log[0]) + ".cpp");
  }
  EXPECT_TRUE(source.is_open());
  source.close();
  EXPECT_FALSE(source.is_open());
  EXPECT_FALSE(qmt_test::file_exists("assert.err"));
}

}  // namespace
