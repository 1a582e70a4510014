// The report wrapped section by section as it is made against the whole report made
// unwrapped and wrapped at once: the same text for every width, over records of random
// texts with blanks and line feeds, long source and call-trace names, and catalogs whose
// sections end their lines or leave them open for the next section to go on with.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "catalog/product.h"
#include "diag/mem.h"
#include "status/status.h"
#include "status/status_report.h"
#include "tests/support/catalog_fixture.h"

namespace {

using qmt_test::CatalogRecord;

class StatusReportWrap : public qmt_test::CatalogTest {
 protected:
  void SetUp() override {
    CatalogTest::SetUp();
    setenv("TZ", "UTC", 1);
    tzset();
    qmt::product_set(2);
    desc_ = qmt::status_new();
    ASSERT_NE(desc_, nullptr);
  }
  void TearDown() override {
    desc_->file_name = nullptr;
    desc_->call_trace->call_index = 0;
    qmt::status_delete(desc_);
    CatalogTest::TearDown();
  }
  std::uint32_t next(std::uint32_t n) {
    seed_ = seed_ * 1103515245u + 12345u;
    return (seed_ >> 16) % n;
  }
  // Letters with blanks and now and then a line feed, of up to length characters.
  std::string text(std::uint32_t length) {
    std::string t(next(length + 1), 'a');
    for (char& c : t) {
      std::uint32_t roll = next(100);
      if (roll < 15) c = ' ';
      else if (roll < 17) c = '\n';
      else c = static_cast<char>('a' + roll % 26);
    }
    return t;
  }
  void message(qmt::status_message* slot, qmt::msg_index_t index) {
    if (next(4) == 0) {
      slot->index = qmt::MSG_UNINITIALIZED;
      slot->repl_count = 0;
      slot->repl_buffer[0] = '\0';
      return;
    }
    slot->index = index;
    std::string first = text(150), second = text(150);
    std::memcpy(slot->repl_buffer, first.c_str(), first.size() + 1);
    std::memcpy(slot->repl_buffer + first.size() + 1, second.c_str(), second.size() + 1);
    slot->repl_count = 2;
    qmt::status_message_rebuild_list(slot);
  }
  void fill() {
    desc_->location = static_cast<std::uint8_t>(1 + next(4));
    desc_->return_code = static_cast<qmt::rc_t>(1 + next(200));
    desc_->capture_time = next(3) == 0 ? 0 : static_cast<std::int32_t>(900000000 + next(100000000));
    desc_->receive_time = next(3) == 0 ? 0 : desc_->capture_time + 1;
    message(&desc_->primary, 117);
    message(&desc_->advanced, 1000);
    message(&desc_->info, 117);
    message(&desc_->log, 300);
    source_ = text(120);
    desc_->file_name = source_.c_str();
    desc_->file_line = static_cast<std::int16_t>(next(3) == 0 ? 0 : 1 + next(30000));
    names_.assign(next(8), std::string());
    for (std::size_t i = 0; i < names_.size(); ++i) {
      names_[i] = next(3) == 0 ? text(100) : "main";
      desc_->call_trace->names[i] = names_[i].c_str();
    }
    desc_->call_trace->call_index = static_cast<std::uint32_t>(names_.size());
  }
  std::string format(std::uint32_t width, std::uint32_t size) {
    std::vector<char> buffer(size, '#');
    qmt::status_format(desc_, qmt::STATUS_FORMAT_ALL, buffer.data(), size, width);
    return std::string(buffer.data(), strnlen(buffer.data(), size));
  }
  // The report as wrapping it whole makes it.
  std::string wrapped_whole(std::uint32_t width, std::uint32_t size) {
    std::string text = format(0, size);
    qmt::wrap_text(text.data(), width);
    return text;
  }
  std::uint32_t seed_ = 20270102;
  std::string source_;
  std::vector<std::string> names_;
  qmt::status_desc* desc_ = nullptr;
};

TEST_F(StatusReportWrap, SectionBySectionIsWrappingTheWholeReport) {
  // The report's own catalog texts, and texts that leave a line open ("%0") for the next
  // section, or are long themselves.
  const std::vector<std::vector<CatalogRecord>> catalogs = {
      {{300, "Log %1", 0}},
      {{300, "Log %1 %2%0", 0},
       {2709, "Return code: %1%0", 0},
       {2717, "Location: %1 ", 0},
       {2714, "Raised in %1, line %2%0", 0},
       {117, "The file %2 was not found while the endpoint looked for it (%1)%0", 1}},
      {{300, "Log %1", 0},
       {2710, "A heading for the primary message that is much longer than any report line", 0},
       {2715, "Captured at a time long ago, in a zone far away, on a day like any other: %1%0", 0}},
  };
  int broken = 0;
  for (const auto& extra : catalogs) {
    qmt_test::install_catalog(qmt_test::report_catalog(extra));
    for (int round = 0; round < 400; ++round) {
      fill();
      for (std::uint32_t width : {1u, 5u, 10u, 20u, 40u, 78u}) {
        for (std::uint32_t size : {40000u, 200u}) {
          SCOPED_TRACE(testing::Message() << "round " << round << " width " << width << " size " << size);
          std::string expected = wrapped_whole(width, size);
          ASSERT_EQ(format(width, size), expected);
          broken += expected != format(0, size);
        }
      }
    }
    qmt_test::uninstall_catalog();
  }
  EXPECT_GT(broken, 1000) << "the cases break lines";
}

// A source text too long for the kept expansion of the source section is expanded whole
// for every record, its name and line as the catalog places them.
TEST_F(StatusReportWrap, ALongSourceTextIsExpandedWhole) {
  const std::string tail(300, 't');
  qmt_test::install_catalog(qmt_test::report_catalog({{2714, "Raised in %1, line %2 " + tail, 0}}));
  desc_->location = qmt::STATUS_LOCATION_CLIENT;
  desc_->return_code = 7;
  desc_->file_name = "src.cpp";
  for (std::int16_t line : {42, 7}) {
    desc_->file_line = line;
    char buffer[2000];
    qmt::status_format(desc_, qmt::STATUS_FORMAT_SOURCE, buffer, sizeof buffer, 0);
    EXPECT_EQ(std::string(buffer), "Raised in src.cpp, line " + std::to_string(line) + " " + tail + "\n");
  }
  qmt_test::uninstall_catalog();
}

}  // namespace
