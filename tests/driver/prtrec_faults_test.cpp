// The formatter under faults: every allocation of a whole run failing in turn, and the
// ways standard output, the log and the catalog can fail under it. Each fault must end
// in exit code 255 with its report on standard error, with every record written before
// it intact; none may crash, leak or end the run silently.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "tests/driver/prtrec_runner.h"
#include "tests/support/test_support.h"

namespace {

using namespace prtrec_test;
using qmt_test::write_file;

const std::string kSeparator = "=======================\n";
const std::string kOutOfMemory = failure(
    "Error:\nQMT0101: There is not enough memory for this operation. Close other programs\nand try again.\n");

class PrtrecFaults : public qmt_test::TempDirTest {};

// ---------------------------------------------------------------- running out of memory

// Three records that together fill every message slot with replacement texts, each with
// a source and a call trace, and a fourth one cut short inside its call trace, so the run
// ends with an error report after loading part of it.
std::string whole_path_log() {
  Record client;
  client.capture_time = 984562013;
  client.receive_time = 984562014;
  client.primary = {117, {"2", "No such file or directory"}};
  client.advanced = {1000, {"/var/lib/endpoint/scripts/filesend.scr"}};
  client.info = {2353, {}};
  client.log = {104, {"5", "Input/output error"}};
  client.source = "&(#) sendrecv.cpp V4.2, 18-Aug-00";
  client.line = 412;
  client.trace = {"main", "run_test", "send_pairs", "buffer_alloc"};
  Record server = client;
  server.location = 3;
  server.primary = {118, {"13", "Permission denied"}};
  server.log = {2355, {}};
  // A name longer than any block the client's record left: this record allocates too.
  server.trace = {"main", "endpoint_accept_from_a_peer_of_the_test", "script_load"};
  Record console = client;
  console.location = 1;
  console.receive_time = 0;
  console.primary = {2354, {}};
  console.source = "&(#) console.cpp V4.2, 11-Jan-01";
  std::string cut = entry(server);
  cut.resize(cut.size() - 5);  // inside the last name of the trace
  return entry(client) + entry(server) + entry(console) + cut;
}

// The outcomes a run with one failed allocation may have.
enum class Ending { normal, catalog_missing, records_missing, out_of_memory };

// Start of out up to each record's separator, and out itself: the places where a run
// that stops between records leaves standard output.
std::vector<std::string> record_boundaries(const std::string& out) {
  std::vector<std::string> prefixes;
  for (std::size_t at = out.find(kSeparator); at != std::string::npos; at = out.find(kSeparator, at + 1))
    prefixes.push_back(out.substr(0, at));
  prefixes.push_back(out);
  return prefixes;
}

// An assertion report names the record that could not be made; nothing else may stand on
// standard error before message 2827.
bool only_assertion_reports_before(const std::string& err, const std::string& tail) {
  if (err.size() < tail.size() || err.compare(err.size() - tail.size(), tail.size(), tail) != 0) return false;
  std::string reports = err.substr(0, err.size() - tail.size());
  return qmt_test::count_reports(reports) > 0 && reports.rfind("====  ", 0) == 0;
}

// Walks every allocation of a whole run: catalog load, banner, three good records, the
// cut fourth one and its error report. Each run ends with the normal output, the catalog
// fallback text, message 2827 after a record of the run was not made, or message 101
// after the records printed before the failure; and it gives back every block.
TEST_F(PrtrecFaults, EveryAllocationOfAWholeRunMayFail) {
  write_file("faults.log", whole_path_log());
  std::uint64_t total = 0;
  const Outcome normal = run_in_child(0, {"faults.log"}, &total);
  ASSERT_NE(normal.code, kLeakExit) << normal.err;
  // The run inside the tests is the program: the same texts, the same exit.
  const Outcome program = run_args({"faults.log"});
  ASSERT_EQ(normal.out, program.out);
  ASSERT_EQ(normal.err, program.err);
  ASSERT_EQ(normal.code, program.code);
  ASSERT_EQ(normal.err, kDamaged);
  ASSERT_EQ(normal.code, 255);
  const std::vector<std::string> boundaries = record_boundaries(normal.out);
  ASSERT_EQ(boundaries.size(), 4u) << normal.out;  // before each of three records, and after them
  ASSERT_GT(total, 100u);
  std::printf("[          ] swept %llu allocations\n", static_cast<unsigned long long>(total));

  std::map<Ending, int> endings;
  std::set<std::size_t> stopped_before;  // records printed when message 101 ended the run
  for (std::uint32_t n = 1; n <= total; ++n) {
    Outcome o = run_in_child(n, {"faults.log"});
    ASSERT_GE(o.code, 0) << "allocation " << n << " crashed the run\n" << o.err;
    ASSERT_NE(o.code, kLeakExit) << "allocation " << n << " lost memory\n" << o.err;
    Ending ending = Ending::out_of_memory;
    if (o.out == normal.out && o.err == normal.err) {
      ending = Ending::normal;
    } else if (o.out.empty()) {
      ending = Ending::catalog_missing;
      EXPECT_EQ(o.err, kCatalogMissing) << "allocation " << n;
    } else if (o.out == kBanner && o.err != kOutOfMemory) {
      ending = Ending::records_missing;
      EXPECT_TRUE(only_assertion_reports_before(o.err, kNoDescriptor)) << "allocation " << n << "\n" << o.err;
    } else {
      EXPECT_EQ(o.err, kOutOfMemory) << "allocation " << n;
      std::size_t printed = 0;
      while (printed < boundaries.size() && boundaries[printed] != o.out) ++printed;
      EXPECT_LT(printed, boundaries.size()) << "allocation " << n << " cut a record:\n" << o.out;
      stopped_before.insert(printed);
    }
    EXPECT_EQ(o.code, ending == Ending::normal ? normal.code : 255) << "allocation " << n;
    ++endings[ending];
  }
  // Every kind of ending was met, and message 101 stopped the run before each record,
  // the cut one included.
  EXPECT_GT(endings[Ending::catalog_missing], 0);
  EXPECT_GT(endings[Ending::records_missing], 0);
  EXPECT_EQ(stopped_before, (std::set<std::size_t>{0, 1, 2, 3}));
}

// ---------------------------------------------------------------- standard output fails

const std::string kClient = entry(Record{});

std::string repeated(const std::string& text, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += text;
  return out;
}

// Reads from fd until *out holds size bytes or the writer is gone.
void read_up_to(int fd, std::size_t size, std::string* out) {
  char chunk[4096];
  while (out->size() < size) {
    ssize_t n = read(fd, chunk, std::min(sizeof chunk, size - out->size()));
    if (n <= 0) return;
    out->append(chunk, static_cast<std::size_t>(n));
  }
}

// The report of one client record, as the program prints it.
std::string printed_client() {
  write_file("one.log", kClient);
  Outcome o = run_args({"one.log"});
  std::remove("one.log");
  return o.out.substr(kBanner.size() + heading("one.log").size());
}

// Descriptor 1 is not open at all: the heading's write is the first one checked.
TEST_F(PrtrecFaults, StandardOutputClosed) {
  write_file("two.log", kClient + kClient);
  Invocation inv;
  inv.args = {"two.log"};
  inv.stdout_closed = true;
  Outcome o = run(inv);
  EXPECT_EQ(o.err, failure(
                       "Error:\nQMT0345: The file cannot be used: its handle is not valid or too many files\n"
                       "are open (error 9: Bad file descriptor).\n"));
  EXPECT_EQ(o.code, 255);
}

// The reader takes the banner, the heading and the first record, then goes away while
// more than a pipe's worth is still to come: the next write ends the run by SIGPIPE,
// quietly, as it ends cat.
TEST_F(PrtrecFaults, PipeReaderExitsEarly) {
  const std::string record = printed_client();
  const std::size_t records = 1000;
  write_file("many.log", repeated(kClient, records));
  const std::string first = kBanner + heading("many.log") + record;
  Invocation inv;
  inv.args = {"many.log"};
  inv.stdout_reader = [&](int fd, std::string* out) {
    ASSERT_GT((records - 1) * record.size(), static_cast<std::size_t>(fcntl(fd, F_GETPIPE_SZ)));
    read_up_to(fd, first.size(), out);
    close(fd);
  };
  Outcome o = run(inv);
  EXPECT_EQ(o.out, first);
  EXPECT_EQ(o.err, "");
  EXPECT_EQ(o.code, -SIGPIPE);
}

// As a user types it: a report of more than 1 MB into "head -1" gives one line, nothing on
// standard error, and the shell's status of a run ended by SIGPIPE.
TEST_F(PrtrecFaults, PipelineIntoHeadEndsQuietly) {
  const std::size_t records = 1 + (1 << 20) / printed_client().size();
  write_file("big.log", repeated(kClient, records));
  Invocation inv;
  inv.program = "/bin/bash";
  inv.args = {"-c", "set -o pipefail; \"$0\" big.log | head -1", kProgram};
  Outcome o = run(inv);
  EXPECT_EQ(o.out, "\n") << "the banner's first line";
  EXPECT_EQ(o.err, "");
  EXPECT_EQ(o.code, 128 + SIGPIPE);
}

// ---------------------------------------------------------------- the log changes size

constexpr std::size_t kLogRecords = 1000;

struct ResizeCase {
  const char* name;
  std::size_t records;      // whole records in the log after the change
  std::size_t extra_bytes;  // bytes of one more record behind them
  bool damaged;             // the run ends with the damaged log reported
};

const ResizeCase kResizeCases[] = {
    {"CutInsideARecord", 600, 20, true},
    {"CutBetweenRecords", 600, 0, true},
    {"CutBetweenRecordsBeforeStrayBytes", 600, 2, true},
    // The endpoint appends while the log is read: no fault, the new records are printed.
    {"Grown", kLogRecords + 10, 0, false},
};

void PrintTo(const ResizeCase& c, std::ostream* os) { *os << c.name; }

class PrtrecResize : public qmt_test::TempDirTest, public ::testing::WithParamInterface<ResizeCase> {};

// The log changes size while the run reads it: standard output is a pipe, and once the
// first record has come through it the log is cut, or appended to, far behind anything
// the run can have read ahead (the pipe holds back its writes). Everything before a cut
// is printed, then the shortened log is reported, also where the cut falls between two
// records.
TEST_P(PrtrecResize, LogChangesWhileItIsRead) {
  const ResizeCase& c = GetParam();
  const std::string record = printed_client();
  const std::string changed = repeated(kClient, c.records) + kClient.substr(0, c.extra_bytes);
  write_file("changing.log", repeated(kClient, kLogRecords));
  const std::string first = kBanner + heading("changing.log") + record;
  struct stat log_status {};
  ASSERT_EQ(stat("changing.log", &log_status), 0);
  Invocation inv;
  inv.args = {"changing.log"};
  inv.stdout_reader = [&](int fd, std::string* out) {
    // How far the run can have read when its writes stop at a full pipe.
    std::size_t ahead = (static_cast<std::size_t>(fcntl(fd, F_GETPIPE_SZ)) / record.size() + 2) * kClient.size();
    ASSERT_LT(ahead + static_cast<std::size_t>(log_status.st_blksize),
              std::min(changed.size(), kLogRecords * kClient.size()));
    read_up_to(fd, first.size(), out);
    if (changed.size() < kLogRecords * kClient.size())
      ASSERT_EQ(truncate("changing.log", static_cast<off_t>(changed.size())), 0);
    else
      std::ofstream("changing.log", std::ios::binary | std::ios::app) << changed.substr(kLogRecords * kClient.size());
    read_up_to(fd, SIZE_MAX, out);
  };
  Outcome o = run(inv);
  EXPECT_EQ(o.out, kBanner + heading("changing.log") + repeated(record, c.records));
  EXPECT_EQ(o.err, c.damaged ? kDamaged : "");
  EXPECT_EQ(o.code, c.damaged ? 255 : 0);
}

INSTANTIATE_TEST_SUITE_P(Cases, PrtrecResize, ::testing::ValuesIn(kResizeCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
