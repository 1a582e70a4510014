// The companion tools' failures as a user meets them: each ends with its exit code (never
// above 2, never a crash) and a message that names the file and the system's reason.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "tests/support/test_support.h"
#include "tests/tools/program_run.h"

namespace {

using qmt_test::read_file;
using qmt_test::write_file;

const std::string kBin = QMT_PROGRAM_DIR;
const std::string kSample = QMT_EXAMPLE_DIR "/sample.log";

// What one command left behind, copied out of run.out and run.err so that the next command may
// overwrite them.
struct Outcome {
  int code = -1;  // -1: ended by a signal
  std::string out;
  std::string err;
};

// Runs a shell line in the working directory, with "qmtmsg" and "qmtlog" the built tools;
// standard output goes to run.out unless the line sends it elsewhere, standard error to
// run.err.
std::string shell_line(const std::string& line) {
  // Defining the tools as shell functions lets a test line use them by name in pipes and
  // redirections, and "$@" hands on each argument unsplit. The exec redirects the whole shell
  // first, so a redirection in the line itself, such as >&-, overrides it for that one command.
  std::string command = "qmtmsg() { " + qmt_test::shell_quoted(kBin + "/qmtmsg") + " \"$@\"; }; qmtlog() { " +
                        qmt_test::shell_quoted(kBin + "/qmtlog") + " \"$@\"; }; exec >run.out 2>run.err; " + line;
  return command;
}

// Takes a wait status, the form both std::system and waitpid deliver. Must be called before
// another line runs, as that would replace both files.
Outcome outcome_of(int status) {
  Outcome o;
  o.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  o.out = read_file("run.out");
  o.err = read_file("run.err");
  return o;
}

Outcome run_line(const std::string& line) {
  // Quoted as a whole because the shell started by std::system parses the text before the inner sh
  // does. The exit code is that of the last command, so in "cat x | qmtlog check -" it is
  // qmtlog's.
  return outcome_of(std::system(("sh -c " + qmt_test::shell_quoted(shell_line(line))).c_str()));
}

// As run_line, as the user nobody: root reads every file, so a file it may not read needs
// another user. False where the suite cannot change its user.
bool run_line_as_nobody(const std::string& line, Outcome* o) {
  pid_t child = fork();
  if (child < 0) return false;
  if (child == 0) {
    // The group has to change first: once the user is no longer root, setgid would be denied. The
    // codes 98 and 99 lie far above the tools' own, which end at 2, so the parent can tell a
    // failed setup from a tool's answer.
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(99);
    execl("/bin/sh", "sh", "-c", shell_line(line).c_str(), static_cast<char*>(nullptr));
    // Reached when execl fails. _exit ends the child without running the exit handlers or flushing
    // the buffers copied from the test process.
    _exit(98);
  }
  int status = 0;
  if (waitpid(child, &status, 0) != child) return false;
  // Also catches the shell's own 126 and 127, for a command it cannot run or find. The outcome is
  // left unset then, and the caller skips the test.
  if (WIFEXITED(status) && WEXITSTATUS(status) >= 98) return false;
  *o = outcome_of(status);
  return true;
}

class ToolFailures : public qmt_test::TempDirTest {
 protected:
  // The base class goes first because the steps below put their files into the working directory.
  // A failed ASSERT here keeps the test body from running on incomplete files.
  void SetUp() override {
    qmt_test::TempDirTest::SetUp();
    ASSERT_EQ(mkdir("folder", 0755), 0);
    // Two messages, to which compile adds the sentinel, hence the "3 messages" expected of cat.msg
    // later.
    write_file("cat.src", "4 \"1000\"\n10 \"ten\"\n");
    ASSERT_EQ(run_line("qmtmsg compile cat.src -o cat.msg").code, 0);
    write_file("one.desc", "record\nlocation client\nreturn-code 13\nprimary 101\nsource \"\" 7\n");
    ASSERT_EQ(run_line("qmtlog make one.desc -o one.log").code, 0);
  }
};

struct Case {
  std::string line;
  int code;
  std::string message;  // the start of standard error
};

// Runs each line in turn and goes on after a failure; the trace shows which line it was. Standard
// error is compared at its start, so text after the expected message is allowed.
void expect_cases(const std::vector<Case>& cases, Outcome (*run)(const std::string&)) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    Outcome o = run(c.line);
    EXPECT_EQ(o.code, c.code) << o.err;
    EXPECT_EQ(o.err.rfind(c.message, 0), 0u) << o.err;
  }
}

TEST_F(ToolFailures, UnreadableInputsNameTheFileAndTheReason) {
  expect_cases(
      {
          {"qmtmsg check folder", 1, "qmtmsg: folder: cannot read: Is a directory\n"},
          {"qmtmsg dump folder", 1, "qmtmsg: folder: cannot read: Is a directory\n"},
          {"qmtmsg compile folder -o x.msg", 1, "qmtmsg: folder: cannot read: Is a directory\n"},
          {"qmtlog check folder", 1, "qmtlog: folder: cannot open: Is a directory\n"},
          {"qmtlog dump --json folder", 1, "qmtlog: folder: cannot open: Is a directory\n"},
          {"qmtlog make folder -o x.log", 1, "qmtlog: folder: cannot read: Is a directory\n"},
          {"qmtmsg check no.msg", 1, "qmtmsg: no.msg: cannot open: No such file or directory\n"},
          {"qmtmsg compile no.src -o x.msg", 1, "qmtmsg: no.src: cannot open: No such file or directory\n"},
          {"qmtlog dump no.log", 1, "qmtlog: no.log: cannot open: No such file or directory\n"},
          {"qmtlog make no.desc -o x.log", 1, "qmtlog: no.desc: cannot open: No such file or directory\n"},
          {"qmtmsg check - <&-", 1, "qmtmsg: standard input: cannot read: Bad file descriptor\n"},
          {"qmtlog check - <&-", 1, "qmtlog: stdin: cannot open: Bad file descriptor\n"},
      },
      run_line);
  EXPECT_FALSE(qmt_test::file_exists("x.msg"));
  EXPECT_FALSE(qmt_test::file_exists("x.log"));
}

// Endless inputs end: --resync goes back in a file, so a stream (a zero device, a private
// node, or a pipe) is refused before anything is read, and a text input refuses a zero
// byte at once; neither runs on, and neither is read into memory.
TEST_F(ToolFailures, EndlessInputsEndWithTheirReason) {
  if (geteuid() != 0) GTEST_SKIP() << "making a device node needs root";
  ASSERT_EQ(mknod("zero", S_IFCHR | 0600, makedev(1, 5)), 0);
  const Case endless[] = {
      {"qmtlog check --resync zero", 1, "qmtlog: zero: --resync needs a file\n"},
      {"qmtlog dump --resync zero", 1, "qmtlog: zero: --resync needs a file\n"},
      {"qmtlog dump --json --resync zero", 1, "qmtlog: zero: --resync needs a file\n"},
      {"qmtlog show --resync zero", 1, "qmtlog: zero: --resync needs a file\n"},
      {"qmtlog stats --resync zero", 1, "qmtlog: zero: --resync needs a file\n"},
      {"yes | qmtlog check --resync -", 1, "qmtlog: stdin: --resync needs a file\n"},
      {"yes | qmtlog dump --resync -", 1, "qmtlog: stdin: --resync needs a file\n"},
      {"yes | qmtlog show --resync /dev/stdin", 1, "qmtlog: /dev/stdin: --resync needs a file\n"},
      {"yes | qmtlog stats --resync /dev/stdin", 1, "qmtlog: /dev/stdin: --resync needs a file\n"},
  };
  for (const Case& c : endless) {
    SCOPED_TRACE(c.line);
    Outcome o = run_line(c.line);
    EXPECT_EQ(o.code, c.code) << o.err;
    EXPECT_EQ(o.err, c.message);
    EXPECT_EQ(o.out, "");
  }
  // The line that holds the zero byte is refused first, then the input.
  const Case refused[] = {
      {"qmtlog make zero -o x.log", 1, "qmtlog: zero: a zero byte at byte 0: not a text file\n"},
      {"qmtmsg compile zero -o x.msg", 1, "qmtmsg: zero: a zero byte at byte 0: not a text file\n"},
      {"(printf 'record\\n'; cat zero) | qmtlog make - -o x.log", 1,
       "qmtlog: standard input: a zero byte at byte 7: not a text file\n"},
      // Endless comment lines are text: refused once longer than the largest description.
      {"yes '#" + std::string(4000, 'x') + "' | qmtlog make - -o x.log", 1,
       "qmtlog: standard input: longer than the largest description (1073741824 bytes)\n"},
  };
  for (const Case& c : refused) {
    SCOPED_TRACE(c.line);
    Outcome o = run_line(c.line);
    EXPECT_EQ(o.code, c.code);
    EXPECT_EQ(o.err.size() - o.err.rfind(c.message), c.message.size()) << o.err;
  }
  EXPECT_FALSE(qmt_test::file_exists("x.msg"));
  EXPECT_FALSE(qmt_test::file_exists("x.log"));
}

// A file holding no record reads on past damage only as far as the resync bound: a
// sparse file of zeros longer than the bound ends with its reason in every command.
TEST_F(ToolFailures, ResyncGivesUpAfterItsBoundInAFile) {
  ASSERT_EQ(run_line("truncate -s 80M zeros.log").code, 0);
  const std::string reason = "QMT0126: No record begins in the 67108864 bytes after the damaged entry";
  for (const char* command : {"check", "dump", "dump --json", "show", "stats"}) {
    SCOPED_TRACE(command);
    Outcome o = run_line(std::string("qmtlog ") + command + " --resync zeros.log");
    EXPECT_EQ(o.code, 1) << o.err;
    EXPECT_NE((o.out + o.err).find(reason), std::string::npos) << o.err;
  }
}

TEST_F(ToolFailures, AFileTheUserMayNotReadIsAPermissionProblem) {
  ASSERT_EQ(chmod("cat.msg", 0), 0);
  ASSERT_EQ(chmod("one.log", 0), 0);
  // Lets other users enter the directory, so that the refusal comes from the file's own mode and
  // not from the path to it.
  ASSERT_EQ(chmod(".", 0755), 0);
  const std::vector<Case> cases = {
      {"qmtmsg check cat.msg", 1, "qmtmsg: cat.msg: cannot open: Permission denied\n"},
      {"qmtlog check one.log", 1, "qmtlog: one.log: cannot open: Permission denied\n"},
  };
  // Mode 0 shuts out the file's owner too, so an ordinary user needs no change of identity.
  if (geteuid() != 0) {
    expect_cases(cases, run_line);
    return;
  }
  ASSERT_EQ(chmod(".", 0777), 0);  // nobody writes run.out and run.err here
  // SetUp left these two files owned by root. The other user could not write to them, but can
  // create new ones in the directory opened just above.
  unlink("run.out");
  unlink("run.err");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    Outcome o;
    if (!run_line_as_nobody(c.line, &o)) GTEST_SKIP() << "cannot run as another user";
    EXPECT_EQ(o.code, c.code);
    EXPECT_EQ(o.err, c.message);
  }
}

TEST_F(ToolFailures, FailedWritesToStandardOutputAreReportedWithTheReason) {
  const std::string closed = "qmtlog: standard output: write failed: Bad file descriptor\n";
  expect_cases(
      {
          {"qmtmsg check cat.msg >&-", 1, "qmtmsg: standard output: write failed: Bad file descriptor\n"},
          {"qmtmsg --help >&-", 1, "qmtmsg: standard output: write failed: Bad file descriptor\n"},
          {"qmtmsg dump cat.msg >&-", 1, "qmtmsg: standard output: write failed: Bad file descriptor\n"},
          {"qmtlog check one.log >&-", 1, closed},
          {"qmtlog --version >&-", 1, closed},
          {"qmtlog make one.desc -o - >&-", 1, closed},
      },
      run_line);
  if (geteuid() != 0) GTEST_SKIP() << "making a device node needs root";
  ASSERT_EQ(mknod("full", S_IFCHR | 0666, makedev(1, 7)), 0);
  const std::string full = "standard output: write failed: No space left on device\n";
  expect_cases(
      {
          {"qmtmsg check cat.msg >full", 1, "qmtmsg: " + full},
          {"qmtmsg --help >full", 1, "qmtmsg: " + full},
          {"qmtmsg dump cat.msg >full", 1, "qmtmsg: " + full},
          {"qmtlog dump one.log >full", 1, "qmtlog: " + full},
          {"qmtlog dump --json one.log >full", 1, "qmtlog: " + full},
          {"qmtlog stats one.log >full", 1, "qmtlog: " + full},
          {"qmtlog stats --json one.log >full", 1, "qmtlog: " + full},
          {"qmtlog --help >full", 1, "qmtlog: " + full},
          {"qmtmsg compile cat.src -o full", 1, "qmtmsg: full: write failed: No space left on device\n"},
      },
      run_line);
}

TEST_F(ToolFailures, UsageErrorsNameTheProblem) {
  expect_cases(
      {
          {"qmtmsg check --bogus cat.msg", 2, "qmtmsg: unknown option --bogus\n"},
          {"qmtmsg dump -x cat.msg", 2, "qmtmsg: unknown option -x\n"},
          {"qmtlog check --bogus one.log", 2, "qmtlog: unknown option --bogus\n"},
          {"qmtlog dump one.log --output", 2, "qmtlog: option --output needs a log name\n"},
          {"qmtlog show -o x.log one.log", 2, "qmtlog: show takes no --output\n"},
          {"qmtlog stats --append one.log", 2, "qmtlog: stats takes no --append\n"},
          // Every option given is checked, not only the first.
          {"qmtlog show -r -o x.log one.log", 2, "qmtlog: show takes no --output\n"},
          {"qmtlog stats --utc --append one.log", 2, "qmtlog: stats takes no --append\n"},
          {"qmtlog dump --json --append one.log", 2, "qmtlog: dump takes only --json, --resync, --rotated and --format\n"},
          {"qmtlog check --resync --json one.log", 2, "qmtlog: check takes only --resync and --rotated\n"},
          {"qmtlog make one.desc -o x.log --append -r", 2, "qmtlog: make takes only -o and --append\n"},
          // Each reading command refuses the options of the others in its own words, and the
          // shared options and logs name the command they were given to.
          {"qmtlog check -n 3 one.log", 2, "qmtlog: check takes only --resync and --rotated\n"},
          {"qmtlog dump --bucket 1h one.log", 2, "qmtlog: dump takes only --json, --resync, --rotated and --format\n"},
          {"qmtlog show --utc one.log", 2, "qmtlog: show takes no --utc\n"},
          {"qmtlog stats -n x one.log", 2, "qmtlog: stats takes no -n, --reverse or --follow\n"},
          {"qmtlog stats --since today", 2, "qmtlog: stats needs a log\n"},
      },
      run_line);
}

// "-" is standard input where a file is read, standard output where one is written; "--"
// ends the options, so a file may be named "-o".
TEST_F(ToolFailures, ADashIsStandardInputOrOutput) {
  EXPECT_EQ(run_line("qmtmsg check - <cat.msg").out, "standard input: ok, 3 messages, version 1000\n");
  Outcome dump = run_line("qmtmsg dump cat.msg");
  EXPECT_EQ(run_line("cat cat.msg | qmtmsg dump -").out,
            dump.out.replace(dump.out.find("cat.msg"), 7, "standard input"));
  EXPECT_EQ(run_line("qmtmsg compile - --output=- <cat.src").out, read_file("cat.msg"));
  EXPECT_EQ(run_line("qmtmsg compile cat.src --output again.msg").code, 0);
  EXPECT_EQ(read_file("again.msg"), read_file("cat.msg"));
  EXPECT_EQ(run_line("qmtlog make - -o- <one.desc").out, read_file("one.log"));
  Outcome log_dump = run_line("qmtlog dump " + kSample);
  ASSERT_EQ(log_dump.code, 0);
  EXPECT_EQ(run_line("qmtlog dump - <" + kSample).out, log_dump.out);
  EXPECT_EQ(run_line("cat " + kSample + " | qmtlog dump -").out, log_dump.out);
  Outcome check = run_line("cat one.log | qmtlog check -");
  EXPECT_EQ(check.code, 0);
  EXPECT_EQ(check.out, "stdin: 1 record, " + std::to_string(read_file("one.log").size()) + " bytes, whole\n");
  // Standard output goes out in pieces: a dump far longer than one comes out whole.
  std::string description;
  const int kRecords = 2000;
  for (int k = 0; k < kRecords; ++k) description += read_file("one.desc");
  write_file("big.desc", description);
  ASSERT_EQ(run_line("qmtlog make big.desc -o big.log").code, 0);
  std::string one = run_line("qmtlog dump one.log").out;
  std::string body = one.substr(one.find('\n'));
  std::string expected;
  for (int k = 0; k < kRecords; ++k)
    expected += "record  # " + std::to_string(k + 1) + ", byte " + std::to_string(k * read_file("one.log").size()) + body;
  Outcome big = run_line("qmtlog dump big.log");
  ASSERT_GT(big.out.size(), 200000u);
  EXPECT_TRUE(big.out == expected) << big.out.size() << " bytes, " << expected.size() << " expected";
  write_file("-o", read_file("cat.msg"));
  EXPECT_EQ(run_line("qmtmsg check -- -o").code, 0);
}

}  // namespace
