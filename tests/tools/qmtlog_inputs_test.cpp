// Every reading command of qmtlog takes whatever a user hands it as a log (a file,
// standard input, a pipe, a /dev/fd name, a FIFO, a gzip, xz or zstd file, a rotated set,
// a labelled source) and gives what the plain file gives; it refuses what it cannot open
// in one form for every command.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>
#include <string>
#include <vector>

#include "tests/support/test_support.h"
#include "tests/tools/program_run.h"

namespace {

using qmt_test::read_file;
using qmt_test::write_file;

const std::string kQmtlog = QMT_PROGRAM_DIR "/qmtlog";

struct Outcome {
  int code = -1;
  std::string out;
  std::string err;
};

// Runs a bash line (process substitution is bash's) in the working directory, "qmtlog"
// the built tool; standard output to run.out, standard error to run.err.
Outcome run_line(const std::string& line) {
  std::string script = "qmtlog() { " + qmt_test::shell_quoted(kQmtlog) + " \"$@\"; }; exec >run.out 2>run.err; " + line;
  int status = std::system(("bash -c " + qmt_test::shell_quoted(script)).c_str());
  Outcome o;
  o.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  o.out = read_file("run.out");
  o.err = read_file("run.err");
  return o;
}

// As run_line, as the user nobody (root reads every file); false where the suite cannot
// change its user.
bool run_line_as_nobody(const std::string& line, Outcome* o) {
  pid_t child = fork();
  if (child < 0) return false;
  // Files the suite's user made stay its own: nobody makes its own.
  unlink("run.out");
  unlink("run.err");
  if (child == 0) {
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(99);
    Outcome inner = run_line(line);
    _exit(inner.code < 0 ? 98 : inner.code);
  }
  int status = 0;
  if (waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) >= 98) return false;
  o->code = WEXITSTATUS(status);
  o->out = read_file("run.out");
  o->err = read_file("run.err");
  return true;
}

bool have(const char* tool) { return std::system((std::string("command -v ") + tool + " >/dev/null").c_str()) == 0; }

std::string replace_all(std::string text, const std::string& from, const std::string& to) {
  for (std::size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size()) text.replace(at, from.size(), to);
  return text;
}

// One way of handing the log in m.log to a command: the words around the command and the
// label the tool names it by.
struct Kind {
  const char* what;
  const char* before;  // shell words before "qmtlog COMMAND"
  const char* operand;
  const char* after;
  const char* label;   // a regular expression
  const char* needs;   // a compressor the kind needs, or null
};

const Kind kKinds[] = {
    {"plain", "", "m.log", "", "m\\.log", nullptr},
    {"standard input", "", "-", " < m.log", "stdin", nullptr},
    {"a pipe", "cat m.log | ", "-", "", "stdin", nullptr},
    {"a /dev/fd name", "", "<(cat m.log)", "", "/dev/fd/[0-9]+", nullptr},
    {"a FIFO", "rm -f m.fifo; mkfifo m.fifo; (cat m.log > m.fifo &); ", "m.fifo", "", "m\\.fifo", nullptr},
    {"gzip", "gzip -c m.log > m.log.gz; ", "m.log.gz", "", "m\\.log\\.gz", "gzip"},
    {"xz", "xz -c m.log > m.log.xz; ", "m.log.xz", "", "m\\.log\\.xz", "xz"},
    {"zstd", "zstd -q -c m.log > m.log.zst; ", "m.log.zst", "", "m\\.log\\.zst", "zstd"},
};

const char* const kCommands[] = {"check", "dump", "dump --json", "show", "show -n 2", "show -n 2 -r", "stats"};

Outcome run_kind(const Kind& kind, const std::string& command) {
  Outcome o = run_line(std::string(kind.before) + "qmtlog " + command + " " + kind.operand + kind.after);
  std::regex label(kind.label);
  o.out = std::regex_replace(o.out, label, "LOG");
  o.err = std::regex_replace(o.err, label, "LOG");
  return o;
}

class QmtlogInputs : public qmt_test::TempDirTest {
 protected:
  void SetUp() override {
    qmt_test::TempDirTest::SetUp();
    ASSERT_EQ(std::system(QMT_PROGRAM_DIR "/genlog 40 3 whole.log >/dev/null"), 0);
    whole_ = read_file("whole.log");
    ASSERT_GT(whole_.size(), 2000u);
  }
  // Every command on every kind of input gives the plain file's output, notes and code.
  void expect_as_plain(const std::string& log) {
    write_file("m.log", log);
    for (const char* command : kCommands) {
      Outcome plain = run_kind(kKinds[0], command);
      ASSERT_FALSE(plain.out.empty()) << command;
      for (const Kind& kind : kKinds) {
        SCOPED_TRACE(std::string(command) + " of " + kind.what);
        if (kind.needs && !have(kind.needs)) continue;
        Outcome o = run_kind(kind, command);
        EXPECT_EQ(o.code, plain.code) << o.err;
        EXPECT_EQ(o.out, plain.out);
        EXPECT_EQ(o.err, plain.err);
      }
    }
  }
  std::string whole_;
};

TEST_F(QmtlogInputs, EveryKindOfInputGivesWhatThePlainFileGives) { expect_as_plain(whole_); }

// A log whose last entry is cut, and one whose marker is broken in the middle: the same
// damage report and exit code from a stream as from the file.
TEST_F(QmtlogInputs, DamageIsReportedAtTheSameByteForEveryKindOfInput) {
  SCOPED_TRACE("cut");
  expect_as_plain(whole_.substr(0, whole_.size() - 7));
  SCOPED_TRACE("broken marker");
  std::string broken = whole_;
  broken[broken.size() / 2] ^= 0x5A;
  expect_as_plain(broken);
}

// What needs going back in the log is refused plainly on a stream, never read as damage.
TEST_F(QmtlogInputs, WhatNeedsAFileIsRefusedOnAStream) {
  write_file("m.log", whole_);
  const struct {
    std::string line;
    std::string err;
  } cases[] = {
      {"cat m.log | qmtlog show -r -", "qmtlog: stdin: -r needs a file (or -n N)\n"},
      {"qmtlog show -r <(cat m.log)", ""},
      {"cat m.log | qmtlog check --resync -", "qmtlog: stdin: --resync needs a file\n"},
      {"cat m.log | qmtlog dump --json --resync -", "qmtlog: stdin: --resync needs a file\n"},
      {"cat m.log | qmtlog show --resync -", "qmtlog: stdin: --resync needs a file\n"},
      {"cat m.log | qmtlog stats --resync -", "qmtlog: stdin: --resync needs a file\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    Outcome o = run_line(c.line);
    EXPECT_EQ(o.code, 1);
    EXPECT_EQ(o.out, "");
    if (!c.err.empty()) {
      EXPECT_EQ(o.err, c.err);
    }
    EXPECT_EQ(o.err.find("Illegal seek"), std::string::npos) << o.err;
    EXPECT_NE(o.err.find("needs a file"), std::string::npos) << o.err;
  }
  // A followed stream is read to its end, and the follower ends.
  Outcome followed = run_line("cat m.log | timeout 20 " + qmt_test::shell_quoted(kQmtlog) + " show -f -");
  EXPECT_EQ(followed.code, 0) << followed.err;
  EXPECT_EQ(followed.out, run_line("qmtlog show -n 10 m.log").out);
}

// A folder, a missing file and an unreadable one are refused in one form by every
// reading command, with the system's reason, and nothing goes to standard output.
TEST_F(QmtlogInputs, RefusalsAreTheSameInEveryCommand) {
  ASSERT_EQ(mkdir("folder", 0755), 0);
  write_file("locked.log", whole_);
  ASSERT_EQ(chmod("locked.log", 0), 0);
  const char* const commands[] = {"check", "dump", "dump --json", "show", "show -n 2", "stats"};
  const struct {
    const char* operand;
    const char* reason;
    bool as_nobody;
  } inputs[] = {
      {"folder", "Is a directory", false},
      {"absent.log", "No such file or directory", false},
      {"locked.log", "Permission denied", true},
      {"--rotated absent.log", "No such file or directory", false},
  };
  ASSERT_EQ(chmod(".", 0777), 0);  // nobody writes run.out and run.err here
  for (const auto& input : inputs)
    for (const char* command : commands) {
      std::string line = std::string("qmtlog ") + command + " " + input.operand;
      SCOPED_TRACE(line);
      Outcome o;
      if (input.as_nobody && geteuid() == 0) {
        if (!run_line_as_nobody(line, &o)) GTEST_SKIP() << "cannot run as another user";
      } else {
        o = run_line(line);
      }
      std::string name = replace_all(input.operand, "--rotated ", "");
      EXPECT_EQ(o.code, 1);
      EXPECT_EQ(o.out, "");
      EXPECT_EQ(o.err, "qmtlog: " + name + ": cannot open: " + input.reason + "\n");
    }
}

// The values of one JSON member of every line, in order.
std::vector<std::string> member_values(const std::string& lines, const std::string& member) {
  std::vector<std::string> values;
  std::regex pattern("\"" + member + "\":(\"[^\"]*\"|[0-9]+)");
  for (auto at = std::sregex_iterator(lines.begin(), lines.end(), pattern); at != std::sregex_iterator(); ++at)
    values.push_back((*at)[1].str());
  return values;
}

// app.log.3.zst, app.log.2.gz, app.log.1, app.log read as one log, oldest first, as their
// concatenation reads, each record named with its file.
TEST_F(QmtlogInputs, ARotatedSetReadsAsOneLogOldestFirst) {
  if (!have("gzip") || !have("zstd")) GTEST_SKIP() << "needs gzip and zstd";
  std::string parts[4];
  for (int n = 0; n < 4; ++n) {
    std::string make = QMT_PROGRAM_DIR "/genlog 3 " + std::to_string(10 + n) + " p" + std::to_string(n) + ".log >/dev/null";
    ASSERT_EQ(std::system(make.c_str()), 0);
    parts[n] = read_file("p" + std::to_string(n) + ".log");
  }
  write_file("app.log", parts[0]);
  write_file("app.log.1", parts[1]);
  ASSERT_EQ(std::system("gzip -c p2.log > app.log.2.gz && zstd -q -c p3.log > app.log.3.zst"), 0);
  write_file("all.log", parts[3] + parts[2] + parts[1] + parts[0]);
  write_file("app.log.9.txt", "not a member");

  EXPECT_EQ(run_line("qmtlog check --rotated app.log").out, "app.log: 12 records, 4 files, whole\n");
  EXPECT_EQ(run_line("qmtlog stats --rotated app.log").out, run_line("qmtlog stats all.log").out);

  Outcome show = run_line("qmtlog show --rotated app.log");
  EXPECT_EQ(show.code, 0) << show.err;
  std::string plain = run_line("qmtlog show all.log").out;
  std::string headers;
  std::string records;
  std::regex header("(\\n)?==> ([^ ]*) <==\\n");
  for (auto at = std::sregex_iterator(show.out.begin(), show.out.end(), header); at != std::sregex_iterator(); ++at)
    headers += (*at)[2].str() + " ";
  EXPECT_EQ(headers, "app.log.3.zst app.log.2.gz app.log.1 app.log ");
  EXPECT_EQ(std::regex_replace(show.out, header, ""), plain);
  // The last records keep their file lines.
  EXPECT_EQ(run_line("qmtlog show -n 4 --rotated app.log").out.rfind("==> app.log.1 <==\n", 0), 0u);

  // dump names each file in a comment, so its output makes the whole set as one log.
  Outcome dump = run_line("qmtlog dump --rotated app.log");
  EXPECT_EQ(qmt_test::occurrences(dump.out, "# ==> "), 4u) << dump.out;
  EXPECT_EQ(dump.out.rfind("# ==> app.log.3.zst <==\n", 0), 0u);
  write_file("dump.desc", dump.out);
  ASSERT_EQ(run_line("qmtlog make dump.desc -o again.log").code, 0);
  EXPECT_EQ(read_file("again.log"), read_file("all.log"));

  Outcome json = run_line("qmtlog dump --json --rotated web=app.log");
  EXPECT_EQ(json.code, 0) << json.err;
  std::vector<std::string> files = member_values(json.out, "file");
  ASSERT_EQ(files.size(), 12u);
  EXPECT_EQ(files[0], "\"web.3.zst\"");
  EXPECT_EQ(files[3], "\"web.2.gz\"");
  EXPECT_EQ(files[6], "\"web.1\"");
  EXPECT_EQ(files[11], "\"web\"");
  // Each offset is within its own file; the record's own log message keeps its member.
  std::vector<std::string> offsets = member_values(json.out, "offset");
  EXPECT_EQ(offsets[0], "0");
  EXPECT_EQ(offsets[3], "0");
  EXPECT_EQ(offsets[11], member_values(run_line("qmtlog dump --json p0.log").out, "offset")[2]);
  EXPECT_EQ(std::regex_replace(json.out, std::regex("\"file\":\"[^\"]*\",\"offset\":[0-9]+,"), ""),
            std::regex_replace(run_line("qmtlog dump --json all.log").out, std::regex("\"offset\":[0-9]+,"), ""));
  EXPECT_EQ(run_line("qmtlog show --json --rotated app.log").out.rfind("{\"file\":\"app.log.3.zst\",\"offset\":0,", 0), 0u);
}

// NAME=PATH names a source in notes, in JSON and in check's lines; ./NAME=PATH is a path.
TEST_F(QmtlogInputs, ALabelNamesItsSource) {
  write_file("m.log", whole_.substr(0, whole_.size() - 7));
  Outcome check = run_line("qmtlog check site=m.log");
  EXPECT_EQ(check.out.rfind("site: 39 whole records, then a damaged entry at byte ", 0), 0u) << check.out;
  Outcome show = run_line("qmtlog show site=m.log");
  EXPECT_EQ(show.err.rfind("qmtlog: site: damaged entry at byte ", 0), 0u) << show.err;
  // stats tells the damage in show's words.
  EXPECT_EQ(run_line("qmtlog stats site=m.log").err, show.err);
  std::vector<std::string> files = member_values(run_line("qmtlog show --json -n 2 site=m.log").out, "file");
  EXPECT_EQ(files, (std::vector<std::string>{"\"site\"", "\"site\""}));
  EXPECT_EQ(run_line("qmtlog show --json -n 1 m.log").out.find("\"file\""), std::string::npos);
  write_file("a=b.log", whole_);
  EXPECT_EQ(run_line("qmtlog check ./a=b.log").out.rfind("./a=b.log: 40 records,", 0), 0u);
  EXPECT_EQ(run_line("cat m.log | qmtlog check in=-").out.rfind("in: 39 whole records", 0), 0u);
}

}  // namespace
