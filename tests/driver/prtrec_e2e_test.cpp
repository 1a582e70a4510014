// End-to-end runs of the built prtrec: each case runs the program in a temporary working
// directory (the catalog beside the program in the build's bin folder) on a log made byte
// by byte here, and compares its whole standard output, standard error and exit code.
#include <signal.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cstdint>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "tests/driver/prtrec_runner.h"
#include "tests/support/test_support.h"
#include "tests/tools/program_run.h"

namespace {

using namespace prtrec_test;
using qmt_test::read_file;
using qmt_test::write_file;

// ---------------------------------------------------------------- the expected texts
// Copied from the shipped catalog source (messages/); a change of wording there shows up
// here on purpose.

const std::string kUsage =
    "Usage: prtrec LOGFILE\n"
    "Prints each status record of an endpoint's error log LOGFILE as a report.\n"
    "prtrec -? or prtrec /? shows this text.\n";
const std::string kNoFileName = "No log file name was given.\n";
const std::string kSecondFileName = "Give only one log file name.\n";
const std::string kUnknownOption = "This option is not known.\n";

const std::string kMarkerWrong = failure(
    "Error:\nQMT0112: A record marker is missing. The file is damaged, or it is not a\nstatus log.\n");
std::string missing(const std::string& name) {
  return failure(
      "Error:\nQMT0117: The file was not found (error 2: No such file or directory). Check\n"
      "the file name and its directory.\n" +
      file_line(name));
}
const std::string kTooLarge = failure("Error:\nQMT0104: A file operation failed (error 27: File too large).\n");

// ---------------------------------------------------------------- two records

// A client out of memory at line 1023 with only "main" in its trace (41 bytes).
Record client_record() {
  Record r;
  r.capture_time = 984562013;  // Wed Mar 14 09:26:53 2001 UTC
  return r;
}
const std::string kClientPrinted =
    "=======================\n"
    "Captured: Wed Mar 14 09:26:53 2001\n"
    "Location: client endpoint\n"
    "Return code: 13\n"
    "Error:\n"
    "QMT0101: There is not enough memory for this operation. Close other programs\n"
    "and try again.\n"
    "\n"
    "\n"
    "Call traceback:\n"
    "     0 main\n"
    "\n";

// A server that missed a file: replacement texts, an advanced message, a source, line -1.
Record server_record() {
  Record r;
  r.location = 3;
  r.capture_time = 984563000;
  r.receive_time = 984563002;
  r.return_code = 7;
  r.primary = {117, {"2", "No such file or directory"}};
  r.advanced = {1000, {"filesend.scr"}};
  r.source = "&(#) script.cpp V4.2, 02-Oct-00";
  r.line = -1;
  r.trace = {"main", "script_load"};
  return r;
}
const std::string kServerPrinted =
    "=======================\n"
    "Captured: Wed Mar 14 09:43:20 2001\n"
    "Received: Wed Mar 14 09:43:22 2001\n"
    "Location: server endpoint\n"
    "Return code: 7\n"
    "Error:\n"
    "QMT0117: The file was not found (error 2: No such file or directory). Check\n"
    "the file name and its directory.\n"
    "More details:\n"
    "File: filesend.scr\n"
    "\n"
    "\n"
    "Raised in &(#) script.cpp V4.2, 02-Oct-00, line -1\n"
    "Call traceback:\n"
    "     0 main\n"
    "     1 script_load\n"
    "\n";

class Prtrec : public qmt_test::TempDirTest {};

TEST_F(Prtrec, TheClientRecordIsTheExampleEntryOfTheLogLayout) {
  const std::string expected("\x07\x14\x43\x1A\x02\x3A\xAF\x39\x5D\x00\x00\x00\x00\x00\x0D\x00\x65\x00\x00"
                             "\x00\x00\x00\x00\x00\x00\x00\x03\x00\x00\x00\x03\xFF\x00\x01\x00\x07main",
                             40);
  EXPECT_EQ(entry(client_record()), expected + std::string(1, '\0'));
}

// ---------------------------------------------------------------- the command line

struct ArgumentCase {
  const char* name;
  std::vector<std::string> args;
  std::string out;
  std::string err;
  int code;
};

// Every case finds empty.log and -name.log (both empty) in the working directory.
const ArgumentCase kArgumentCases[] = {
    {"NoArguments", {}, kBanner, kNoFileName + kUsage, 255},
    {"DashQuestionMark", {"-?"}, kBanner, kUsage, 255},
    {"SlashQuestionMark", {"/?"}, kBanner, kUsage, 255},
    {"QuestionMarkGroup", {"-??"}, kBanner, kUsage, 255},
    {"NameBeginningWithQuestionMark", {"?name"}, kBanner, kUsage, 255},
    {"CapitalRWithValueApart", {"-R", "x"}, kBanner, kUnknownOption + kUsage, 255},
    {"SmallRWithValueAttached", {"-rvalue"}, kBanner, kUnknownOption + kUsage, 255},
    {"CapitalRWithoutValue", {"empty.log", "-R"}, kBanner, kUnknownOption + kUsage, 255},
    {"OtherLetter", {"-x"}, kBanner, kUnknownOption + kUsage, 255},
    {"Colon", {"-:"}, kBanner, kUnknownOption + kUsage, 255},
    {"SlashAlone", {"/"}, kBanner, kUnknownOption + kUsage, 255},
    {"TwoFileNamesOpenNeither", {"empty.log", "absent.log"}, kBanner, kSecondFileName + kUsage, 255},
    {"OptionAfterTheFileName", {"empty.log", "-?"}, kBanner, kUsage, 255},
    {"UnknownOptionAfterTheFileName", {"empty.log", "/x"}, kBanner, kUnknownOption + kUsage, 255},
    {"DashBeforeADashName", {"-", "-name.log"}, kBanner + heading("-name.log"), "", 0},
    {"DoubleDashBeforeADashName", {"--", "-name.log"}, kBanner + heading("-name.log"), "", 0},
    {"DashAsTheLastArgument", {"-"}, kBanner, kNoFileName + kUsage, 255},
    {"DoubleDashAsTheLastArgument", {"--"}, kBanner, kNoFileName + kUsage, 255},
    {"DoubleDashAfterTheFileName", {"empty.log", "--"}, kBanner + heading("empty.log"), "", 0},
    {"EmptyLog", {"empty.log"}, kBanner + heading("empty.log"), "", 0},
    {"MissingLog", {"absent.log"}, kBanner + heading("absent.log"), missing("absent.log"), 255},
    {"DirectoryAsLogFailsAtTheFirstRead", {"folder"}, kBanner + heading("folder"),
     failure("Error:\nQMT0104: A file operation failed (error 21: Is a directory).\n" + file_line("folder")), 255},
};

void PrintTo(const ArgumentCase& c, std::ostream* os) { *os << c.name; }

class PrtrecArguments : public qmt_test::TempDirTest, public ::testing::WithParamInterface<ArgumentCase> {};

TEST_P(PrtrecArguments, WholeOutputAndExitCode) {
  const ArgumentCase& c = GetParam();
  write_file("empty.log", "");
  write_file("-name.log", "");
  std::filesystem::create_directory("folder");
  Outcome o = run_args(c.args);
  EXPECT_EQ(o.out, c.out);
  EXPECT_EQ(o.err, c.err);
  EXPECT_EQ(o.code, c.code);
  EXPECT_FALSE(qmt_test::file_exists("assert.err")) << qmt_test::assert_file();
}

INSTANTIATE_TEST_SUITE_P(Cases, PrtrecArguments, ::testing::ValuesIn(kArgumentCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A slash introduces an option only in a short argument: an absolute name is a file name,
// with or without "--" before it, and "/x" is still an option.
TEST_F(Prtrec, AbsoluteNameIsAFileName) {
  const std::string name = dir_ + "/empty.log";
  write_file(name, "");
  for (const std::vector<std::string>& args : {std::vector<std::string>{name}, {"--", name}}) {
    Outcome o = run_args(args);
    EXPECT_EQ(o.out, kBanner + heading(name));
    EXPECT_EQ(o.err, "");
    EXPECT_EQ(o.code, 0);
  }
  Outcome o = run_args({name, "/x"});
  EXPECT_EQ(o.out, kBanner);
  EXPECT_EQ(o.err, kUnknownOption + kUsage);
  EXPECT_EQ(o.code, 255);
}

TEST_F(Prtrec, FileNameRefusedBeforeTheHeading) {
  const std::string name(301, 'a');
  Outcome o = run_args({name});
  EXPECT_EQ(o.out, kBanner);
  EXPECT_EQ(o.err, failure("Error:\nQMT0119: The file name is too long: its directory and its name may each have\n"
                           "at most 300 characters.\nMore details:\nFile:\n" +
                           name + "\n"));
  EXPECT_EQ(o.code, 255);
}

// ---------------------------------------------------------------- the log's content

struct LogCase {
  const char* name;
  std::string log;
  std::string printed;  // standard output after the banner and the heading
  std::string err;
  int code;
};

const std::string kClient = entry(client_record());
const std::string kServer = entry(server_record());

Record with_trace_count_41() {
  Record r = client_record();
  r.trace.assign(41, "f");
  return r;
}

const LogCase kLogCases[] = {
    {"OneRecord", kClient, kClientPrinted, "", 0},
    {"TwoRecords", kClient + kServer, kClientPrinted + kServerPrinted, "", 0},
    {"OneStrayByte", kClient + "\x07", kClientPrinted, "", 0},
    {"TwoStrayBytes", kClient + "\x07\x14", kClientPrinted, "", 0},
    {"ThreeStrayBytes", kClient + "\x07\x14\x43", kClientPrinted, "", 0},
    {"MarkerAsTheLastFourBytes", kClient + kMarker, kClientPrinted, kDamaged, 255},
    {"WrongFirstMarker", "\x07\x14\x43\x1B" + kClient.substr(4), "", kMarkerWrong, 255},
    {"WrongSecondMarker", kClient + "abcd" + kServer.substr(4), kClientPrinted, kMarkerWrong, 255},
    {"TextFileAsLog", "line one\nline two\n", "", kMarkerWrong, 255},
};

void PrintTo(const LogCase& c, std::ostream* os) { *os << c.name; }

class PrtrecLog : public qmt_test::TempDirTest, public ::testing::WithParamInterface<LogCase> {};

TEST_P(PrtrecLog, WholeOutputAndExitCode) {
  const LogCase& c = GetParam();
  write_file("error.log", c.log);
  Outcome o = run_args({"error.log"});
  EXPECT_EQ(o.out, kBanner + heading("error.log") + c.printed);
  EXPECT_EQ(o.err, c.err);
  EXPECT_EQ(o.code, c.code);
}

INSTANTIATE_TEST_SUITE_P(Cases, PrtrecLog, ::testing::ValuesIn(kLogCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A stored trace longer than a trace holds is damage: the assertion report on standard
// error, then the record refused as damaged; the record before it stays printed.
TEST_F(Prtrec, CallTraceOfMoreThanFortyNamesIsReportedAndRefused) {
  write_file("error.log", kClient + entry(with_trace_count_41()));
  Outcome o = run_args({"error.log"});
  EXPECT_EQ(o.out, kBanner + heading("error.log") + kClientPrinted);
  EXPECT_NE(o.err.find("Failed assertion: calltree_desc->call_index <= CALLTREE_MAX_CALLS\n"), std::string::npos);
  ASSERT_GE(o.err.size(), kDamaged.size());
  EXPECT_EQ(o.err.substr(o.err.size() - kDamaged.size()), kDamaged);
  EXPECT_EQ(o.code, 255);
}

// Cut at every offset: a record is printed only once it is complete, a cut inside an
// entry's record is a damaged log, and a cut inside (or right before) a marker is the end.
TEST_F(Prtrec, LogCutAtEveryOffset) {
  const std::string log = kClient + kServer;
  const std::size_t first = kClient.size();
  for (std::size_t cut = 0; cut <= log.size(); ++cut) {
    write_file("cut.log", log.substr(0, cut));
    Outcome o = run_args({"cut.log"});
    const bool first_printed = cut >= first;
    const bool both_printed = cut == log.size();
    const bool inside_record = (cut >= 4 && cut < first) || (cut >= first + 4 && cut < log.size());
    std::string printed = both_printed ? kClientPrinted + kServerPrinted : first_printed ? kClientPrinted : "";
    EXPECT_EQ(o.out, kBanner + heading("cut.log") + printed) << "cut at " << cut;
    EXPECT_EQ(o.err, inside_record ? kDamaged : "") << "cut at " << cut;
    EXPECT_EQ(o.code, inside_record ? 255 : 0) << "cut at " << cut;
  }
}

// ---------------------------------------------------------------- a terminal

// Every text of s with each of the given bytes replaced by its visible form.
std::string shown(std::string s, const std::string& bytes) {
  std::string out;
  for (char c : s) {
    if (bytes.find(c) == std::string::npos) {
      out += c;
    } else {
      char form[5];
      std::snprintf(form, sizeof form, "\\x%02X", static_cast<unsigned char>(c));
      out += form;
    }
  }
  return out;
}

// Replacement texts, the source name and the trace names come from other machines: on a
// terminal their control bytes are shown, never obeyed (retitle, clear, cursor up); into a
// pipe the bytes are as stored. The C1 control 0x9B is one byte in a single-byte locale and
// C2 9B in UTF-8.
TEST_F(Prtrec, ControlBytesOfTheLogsTextsAreShownOnATerminal) {
  Record r = server_record();
  r.primary = {117, {"\x1B]0;owned\x07", "\x1B[2J"}};
  r.source = "src\x1B[1A.cpp";
  r.trace = {"main", "op\x9B" "1A", "u\xC2\x9B" "2J"};
  write_file("esc.log", entry(r));
  Invocation pipe;
  pipe.args = {"esc.log"};
  pipe.stdout_reader = [](int fd, std::string* out) {
    char chunk[4096];
    for (ssize_t n; (n = read(fd, chunk, sizeof chunk)) > 0;) out->append(chunk, static_cast<std::size_t>(n));
  };
  const Outcome raw = run(pipe);
  EXPECT_NE(raw.out.find("QMT0117"), std::string::npos) << raw.out;
  for (const char* text : {"\x1B]0;owned\x07", "\x1B[2J", "src\x1B[1A.cpp", "op\x9B" "1A", "u\xC2\x9B" "2J"})
    EXPECT_NE(raw.out.find(text), std::string::npos) << "into a pipe the stored bytes: " << text;

  Invocation terminal;
  terminal.args = {"esc.log"};
  terminal.stdout_terminal = true;
  terminal.lc_all = "C";
  Outcome o = run(terminal);
  EXPECT_EQ(o.out, shown(raw.out, "\x1B\x07\x9B"));
  EXPECT_EQ(o.err, "");
  EXPECT_EQ(o.code, 0);
  terminal.lc_all = "C.UTF-8";
  o = run(terminal);
  std::string expected = shown(raw.out, "\x1B\x07");
  const std::string c1 = "u\xC2\x9B";
  expected.replace(expected.find(c1), c1.size(), "u\\xC2\\x9B");
  EXPECT_EQ(o.out, expected) << "a lone 0x9B is no control in UTF-8";
}

// Shown as \xHH, a report of control bytes grows fourfold: it is cut to the report's
// 40000-byte buffer (terminator included), before a form that would not fit whole.
TEST_F(Prtrec, TheVisibleFormIsBoundedLikeTheReport) {
  Record r = client_record();
  r.trace.assign(40, std::string(1000, '\x1B'));
  write_file("big.log", entry(r));
  Invocation terminal;
  terminal.args = {"big.log"};
  terminal.stdout_terminal = true;
  Outcome o = run(terminal);
  EXPECT_EQ(o.code, 0) << o.err;
  const std::string lead = kBanner + heading("big.log") + "=======================\n";
  ASSERT_EQ(o.out.rfind(lead, 0), 0u);
  const std::string shown_report = o.out.substr(lead.size(), o.out.size() - lead.size() - 1);
  EXPECT_EQ(o.out.back(), '\n');
  EXPECT_LE(shown_report.size(), 39999u);
  EXPECT_GT(shown_report.size(), 39999u - 4) << "cut only where the next form does not fit";
  EXPECT_EQ(shown_report.substr(shown_report.size() - 4), "\\x1B");
}

// ---------------------------------------------------------------- standard output fails

TEST_F(Prtrec, StandardOutputOnAFullDevice) {
  write_file("one.log", kClient);
  Invocation inv;
  inv.args = {"one.log"};
  // A device node of the full device's numbers of our own, where one can be made.
  inv.stdout_path = mknod("full", S_IFCHR | 0666, makedev(1, 7)) == 0 ? "full" : "/dev/full";
  Outcome o = run(inv);
  EXPECT_EQ(o.err, failure("Error:\nQMT0102: The disk or the memory is full (error 28: No space left on device).\n"
                           "Make room, then try again.\n"));
  EXPECT_EQ(o.code, 255);
}

// The heading's write is checked on its own: also where no record follows to fail.
TEST_F(Prtrec, StandardOutputFailsAtTheHeading) {
  for (const std::string& log : {kClient, std::string()}) {
    write_file("one.log", log);
    Invocation inv;
    inv.args = {"one.log"};
    inv.stdout_limit = kBanner.size();
    Outcome o = run(inv);
    EXPECT_EQ(o.out, kBanner) << log.size();
    EXPECT_EQ(o.err, kTooLarge) << log.size();
    EXPECT_EQ(o.code, 255) << log.size();
  }
}

// The run installs no handler: under a file size limit with SIGXFSZ at its default, the
// signal ends it, as it ends any program the shell started.
TEST_F(Prtrec, AFileSizeLimitWithTheSignalsDefaultEndsTheRun) {
  write_file("one.log", kClient);
  Invocation inv;
  inv.args = {"one.log"};
  inv.stdout_limit = kBanner.size();
  inv.size_limit_signal_default = true;
  Outcome o = run(inv);
  EXPECT_EQ(o.out, kBanner);
  EXPECT_EQ(o.code, -SIGXFSZ);
}

// The first record stays written; the second one's write fails, at its start or after a
// short write that took part of it (the rest is tried and refused).
TEST_F(Prtrec, StandardOutputFailsAtTheSecondRecord) {
  write_file("two.log", kClient + kServer);
  const std::string before = kBanner + heading("two.log") + kClientPrinted;
  for (std::size_t taken : {std::size_t{0}, std::size_t{10}}) {
    Invocation inv;
    inv.args = {"two.log"};
    inv.stdout_limit = before.size() + taken;
    Outcome o = run(inv);
    EXPECT_EQ(o.out, before + kServerPrinted.substr(0, taken)) << taken;
    EXPECT_EQ(o.err, kTooLarge) << taken;
    EXPECT_EQ(o.code, 255) << taken;
  }
}

// ---------------------------------------------------------------- the catalog

// A copy of the program in a folder of its own, with what stands there as its catalog;
// a good catalog in the working directory must not be taken instead.
class PrtrecCatalog : public qmt_test::TempDirTest {
 protected:
  Outcome run_alone(const std::string* catalog) {
    std::filesystem::create_directory("alone");
    std::filesystem::copy_file(kProgram, "alone/prtrec");
    std::filesystem::copy_file(kBinDir + "/lqmt.msg", "lqmt.msg");
    if (catalog) write_file("alone/lqmt.msg", *catalog);
    write_file("one.log", kClient);
    Invocation inv;
    inv.program = dir_ + "/alone/prtrec";
    inv.args = {"one.log"};
    return run(inv);
  }
  void expect_refused(const Outcome& o) {
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(o.err, kCatalogMissing);
    EXPECT_EQ(o.code, 255);
  }
};

TEST_F(PrtrecCatalog, MissingBesideTheProgram) { expect_refused(run_alone(nullptr)); }

TEST_F(PrtrecCatalog, OneByteChanged) {
  std::string catalog = read_file(kBinDir + "/lqmt.msg");
  catalog[catalog.size() / 2] ^= 0x01;
  expect_refused(run_alone(&catalog));
}

TEST_F(PrtrecCatalog, AnotherVersion) {
  write_file("old.src", "4 \"0999\"\n");
  ASSERT_EQ(qmt_test::run_program(kBinDir + "/qmtmsg", {"compile", "old.src", "-o", "old.msg"}).code, 0);
  std::string catalog = read_file("old.msg");
  expect_refused(run_alone(&catalog));
}

// A catalog that cannot be read: a directory stands in its place.
TEST_F(PrtrecCatalog, DirectoryInItsPlace) {
  std::filesystem::create_directories("alone/lqmt.msg");
  expect_refused(run_alone(nullptr));
}

// A FIFO in the catalog's place: refused at once, never waited on.
TEST_F(PrtrecCatalog, FifoInItsPlace) {
  std::filesystem::create_directory("alone");
  ASSERT_EQ(mkfifo("alone/lqmt.msg", 0600), 0);
  expect_refused(run_alone(nullptr));
}

// Started through PATH whose first entry is the working directory, where a file named
// prtrec that may not be run sits beside a planted catalog: the shell runs the program
// further on in PATH, and the program takes the catalog beside its own file.
TEST_F(PrtrecCatalog, PlantedBesideANonProgramEarlierInPath) {
  std::filesystem::create_directory("alone");
  std::filesystem::copy_file(kProgram, "alone/prtrec");
  std::filesystem::copy_file(kBinDir + "/lqmt.msg", "alone/lqmt.msg");
  write_file("prtrec", "not a program\n");
  write_file("planted.src", "4 \"1000\"\n2832 \"PLANTED CATALOG IN USE\"\n32000 \"\"\n");
  ASSERT_EQ(qmt_test::run_program(kBinDir + "/qmtmsg", {"compile", "planted.src", "-o", "lqmt.msg"}).code, 0);
  write_file("one.log", kClient);
  qmt_test::RunResult r = qmt_test::run_program("prtrec", {"one.log"}, "PATH=:" + dir_ + "/alone:/usr/bin:/bin ");
  EXPECT_EQ(r.out, kBanner + heading("one.log") + kClientPrinted);
  EXPECT_EQ(r.out.find("PLANTED"), std::string::npos);
  EXPECT_EQ(r.code, 0) << r.err;
}

// A catalog that disappeared: the link in its place points to a file removed since.
TEST_F(PrtrecCatalog, RemovedBehindItsLink) {
  std::filesystem::create_directory("alone");
  std::filesystem::copy_file(kBinDir + "/lqmt.msg", "alone/lqmt.real");
  std::filesystem::create_symlink("lqmt.real", "alone/lqmt.msg");
  std::filesystem::remove("alone/lqmt.real");
  expect_refused(run_alone(nullptr));
}

TEST_F(PrtrecCatalog, GoodCopyBesideTheProgramIsFound) {
  std::string catalog = read_file(kBinDir + "/lqmt.msg");
  Outcome o = run_alone(&catalog);
  EXPECT_EQ(o.out, kBanner + heading("one.log") + kClientPrinted);
  EXPECT_EQ(o.err, "");
  EXPECT_EQ(o.code, 0);
}

// Walks every allocation of a run on an empty log. A failure inside the catalog load is
// the missing catalog; a record of the run that is not created is reported by name, then
// the banner and message 2827 end the run; no failure crashes.
TEST_F(Prtrec, EveryAllocationFailureOfTheStart) {
  write_file("empty.log", "");
  std::uint64_t total = 0;
  Outcome normal = run_in_child(0, {"empty.log"}, &total);
  ASSERT_EQ(normal.out, kBanner + heading("empty.log"));
  ASSERT_EQ(normal.code, 0);
  ASSERT_GT(total, 0u);

  const std::vector<std::string> records{"error_status_desc", "log_status_desc", "filespec_desc", "source"};
  std::set<std::string> reported;
  for (std::uint32_t n = 1; n <= total; ++n) {
    Outcome o = run_in_child(n, {"empty.log"});
    ASSERT_GE(o.code, 0) << "allocation " << n << " crashed the run";
    if (o.out.empty()) {
      EXPECT_EQ(o.err, kCatalogMissing) << "allocation " << n;
      EXPECT_EQ(o.code, 255) << "allocation " << n;
      continue;
    }
    std::string named;
    for (const auto& r : records)
      if (o.err.find("Failed assertion: " + r + " != 0L\n") != std::string::npos) named += r;
    if (named.empty()) {
      // An allocation whose failure costs nothing the run needs.
      EXPECT_EQ(o.out, normal.out) << "allocation " << n << "\n" << o.err;
      continue;
    }
    reported.insert(named);
    EXPECT_EQ(o.out, kBanner) << "allocation " << n;
    EXPECT_EQ(o.code, 255) << "allocation " << n;
    EXPECT_GE(o.err.size(), kNoDescriptor.size());
    EXPECT_EQ(o.err.substr(o.err.size() - std::min(o.err.size(), kNoDescriptor.size())), kNoDescriptor)
        << "allocation " << n;
  }
  EXPECT_EQ(reported, std::set<std::string>(records.begin(), records.end()));
}

// ---------------------------------------------------------------- the example log

// The example log of the quick start: one error from each location, every message slot.
const std::string kSamplePrinted =
    "=======================\n"
    "Captured: Wed Mar 14 09:26:53 2001\n"
    "Received: Wed Mar 14 09:26:54 2001\n"
    "Location: client endpoint\n"
    "Return code: 13\n"
    "Error:\n"
    "QMT0101: There is not enough memory for this operation. Close other programs\n"
    "and try again.\n"
    "Information:\n"
    "QMT2353: The network protocol stack reported sense data.\n"
    "\n"
    "\n"
    "Raised in &(#) sendrecv.cpp V4.2, 18-Aug-00, line 412\n"
    "Call traceback:\n"
    "     0 main\n"
    "     1 run_test\n"
    "     2 send_pairs\n"
    "     3 buffer_alloc\n"
    "\n"
    "=======================\n"
    "Captured: Wed Mar 14 09:27:30 2001\n"
    "Received: Wed Mar 14 09:27:31 2001\n"
    "Location: server endpoint\n"
    "Return code: 7\n"
    "Error:\n"
    "QMT0117: The file was not found (error 2: No such file or directory). Check\n"
    "the file name and its directory.\n"
    "More details:\n"
    "File: /var/lib/endpoint/scripts/filesend.scr\n"
    "Information:\n"
    "QMT2353: The network protocol stack reported sense data.\n"
    "\n"
    "Logged:\n"
    "QMT0104: A file operation failed (error 5: Input/output error).\n"
    "\n"
    "Raised in &(#) script.cpp V4.2, 02-Oct-00, line 1023\n"
    "Call traceback:\n"
    "     0 main\n"
    "     1 endpoint_accept\n"
    "     2 script_load\n"
    "     3 file_open\n"
    "\n"
    "=======================\n"
    "Captured: Wed Mar 14 09:28:07 2001\n"
    "Location: console\n"
    "Return code: 16\n"
    "Error:\n"
    "QMT0118: Access to the file was refused (error 13: Permission denied). Check\n"
    "the file's permissions.\n"
    "More details:\n"
    "File: /etc/endpoint/console.ini\n"
    "\n"
    "\n"
    "Raised in &(#) console.cpp V4.2, 11-Jan-01, line 88\n"
    "Call traceback:\n"
    "     0 main\n"
    "     1 config_read\n"
    "\n"
    "=======================\n"
    "Captured: Wed Mar 14 09:28:44 2001\n"
    "Received: Wed Mar 14 09:28:45 2001\n"
    "Location: master\n"
    "Return code: 1\n"
    "Error:\n"
    "QMT2354: The test run was stopped on request.\n"
    "\n"
    "Logged:\n"
    "QMT2355: The version of a file was logged.\n"
    "\n"
    "Raised in &(#) runtest.cpp V4.2, 27-Feb-01, line 2210\n"
    "Call traceback:\n"
    "     0 main\n"
    "     1 master_loop\n"
    "     2 runtest_stop\n"
    "\n";


const std::string kSample = std::string(QMT_SOURCE_DIR) + "/examples/sample.log";

TEST_F(Prtrec, ExampleLogOfTheQuickStart) {
  std::filesystem::copy_file(kSample, "sample.log");
  Outcome o = run_args({"sample.log"});
  EXPECT_EQ(o.out, kBanner + heading("sample.log") + kSamplePrinted);
  EXPECT_EQ(o.err, "");
  EXPECT_EQ(o.code, 0);
}

}  // namespace
