// The formatter's run in its steps (driver/prtrec.h): one start, then command lines taken
// one after another, as the argument loop's fuzz target takes them. Each case runs in a
// child of the test process, since the run's records and streams are the process's own.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "catalog/execname.h"
#include "driver/getopt.h"
#include "driver/prtrec.h"
#include "tests/driver/prtrec_runner.h"
#include "tests/support/test_support.h"

namespace {

using qmt_test::read_file;

const std::string kProgram = std::string(QMT_PROGRAM_DIR) + "/prtrec";
constexpr int FORGET = -2;  // in a sequence: forget the command line before the next

// Takes each command line of the sequence after one start, in a child with its standard
// streams in files; the child's exit code packs one bit per command line that went on.
int take_in_child(const std::vector<std::vector<std::string>>& lines, const std::vector<int>& forget_before) {
  pid_t pid = fork();
  if (pid == 0) {
    prtrec_test::redirect_child_streams();
    qmt::execname_forget();  // this process may have found another program's directory
    std::string program = kProgram;
    static char* start[] = {program.data(), nullptr};
    if (qmt::prtrec_start(1, start) != qmt::PRTREC_GOES_ON) _exit(121);
    int went_on = 0;
    for (std::size_t i = 0; i < lines.size(); ++i) {
      if (forget_before[i] == FORGET) qmt::prtrec_forget_command_line();
      std::vector<std::string> words{program};
      words.insert(words.end(), lines[i].begin(), lines[i].end());
      std::vector<char*> argv;
      for (auto& w : words) argv.push_back(w.data());
      argv.push_back(nullptr);
      qmt::getopt_reset();
      if (qmt::prtrec_take_command_line(static_cast<int>(words.size()), argv.data()) == qmt::PRTREC_GOES_ON)
        went_on |= 1 << i;
    }
    _exit(went_on);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class PrtrecSteps : public qmt_test::TempDirTest {};

// What one command line leaves behind (a file name taken, a failed name) decides the
// next one unless it is forgotten: forgotten, the next starts as the first did.
TEST_F(PrtrecSteps, AForgottenCommandLineLeavesNothingBehind) {
  const std::string too_long(301, 'n');
  EXPECT_EQ(take_in_child({{"a.log"}, {"b.log"}}, {0, 0}), 0b01);
  EXPECT_EQ(read_file("stderr.txt").rfind("Give only one log file name.\n", 0), 0u);
  EXPECT_EQ(take_in_child({{"a.log"}, {"b.log"}, {"c.log"}}, {0, FORGET, FORGET}), 0b111);
  EXPECT_EQ(read_file("stderr.txt"), "");
  EXPECT_EQ(take_in_child({{too_long}, {"a.log"}}, {0, 0}), 0b00);
  EXPECT_EQ(take_in_child({{too_long}, {"a.log"}}, {0, FORGET}), 0b10);
  EXPECT_NE(read_file("stderr.txt").find("QMT0119"), std::string::npos);
  EXPECT_EQ(take_in_child({{"-?"}, {"a.log"}}, {0, FORGET}), 0b10);
  EXPECT_EQ(read_file("stdout.txt").find("Status records"), std::string::npos);
}

}  // namespace
