// Both tools' -o: the output goes into what the name names and replaces nothing by accident.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/test_support.h"
#include "tests/tools/program_run.h"
#include "tools/common/infile.h"

namespace {

using qmt_test::read_file;
using qmt_test::RunResult;
using qmt_test::write_file;

const std::string kBin = QMT_PROGRAM_DIR;

struct Tool {
  const char* name;
  std::string input;  // written to "input" in the working directory
  std::vector<std::string> args;  // the output name follows
};

std::string many_records() {
  std::string d;
  for (int k = 0; k < 60; ++k) d += "record\nlocation client\nreturn-code 13\nprimary 101\nsource \"a.cpp\" " + std::to_string(k + 1) + "\n";
  return d;
}

std::vector<Tool> tools() {
  return {{"qmtlog", many_records(), {"make", "input", "-o"}},
          {"qmtmsg", read_file(QMT_SOURCE_DIR "/messages/lqmt.src"), {"compile", "input", "-o"}}};
}

class OutputFile : public qmt_test::TempDirTest, public ::testing::WithParamInterface<std::size_t> {
 protected:
  void SetUp() override {
    qmt_test::TempDirTest::SetUp();
    tool_ = tools()[GetParam()];
    write_file("input", tool_.input);
    RunResult r = run("expected");
    ASSERT_EQ(r.code, 0) << r.err;
    expected_ = read_file("expected");
    ASSERT_GT(expected_.size(), 2048u);  // above the limit of the full-disk case
  }
  RunResult run(const std::string& output, const std::string& prefix = "") {
    std::vector<std::string> args = tool_.args;
    args.push_back(output);
    return qmt_test::run_program(kBin + "/" + tool_.name, args, prefix);
  }
  // The names in the working directory, apart from the run's own captures.
  std::vector<std::string> names() {
    std::vector<std::string> out;
    DIR* d = opendir(".");
    while (dirent* e = readdir(d)) {
      std::string n = e->d_name;
      if (n != "." && n != ".." && n != "run.out" && n != "run.err") out.push_back(n);
    }
    closedir(d);
    std::sort(out.begin(), out.end());
    return out;
  }
  Tool tool_;
  std::string expected_;
};

TEST_P(OutputFile, ThroughASymbolicLinkIntoItsTarget) {
  write_file("target", "old");
  ASSERT_EQ(symlink("target", "link"), 0);
  RunResult r = run("link");
  EXPECT_EQ(r.code, 0) << r.err;
  struct stat st {};
  ASSERT_EQ(lstat("link", &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ(read_file("target"), expected_);
}

TEST_P(OutputFile, ARegularFileKeepsItsModeAndOwner) {
  write_file("kept", "old");
  ASSERT_EQ(chmod("kept", 0640), 0);
  struct stat before {};
  ASSERT_EQ(stat("kept", &before), 0);
  RunResult r = run("kept");
  EXPECT_EQ(r.code, 0) << r.err;
  struct stat after {};
  ASSERT_EQ(stat("kept", &after), 0);
  EXPECT_EQ(after.st_mode & 07777, 0640u);
  EXPECT_EQ(after.st_uid, before.st_uid);
  EXPECT_EQ(after.st_gid, before.st_gid);
  EXPECT_EQ(read_file("kept"), expected_);
  EXPECT_EQ(names(), (std::vector<std::string>{"expected", "input", "kept"}));
}

TEST_P(OutputFile, AFifoIsWrittenDirectly) {
  ASSERT_EQ(mkfifo("fifo", 0600), 0);
  std::string got;
  std::thread reader([&got] { got = read_file("fifo"); });
  RunResult r = run("fifo");
  reader.join();
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(got, expected_);
  struct stat st {};
  ASSERT_EQ(lstat("fifo", &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

TEST_P(OutputFile, APrivateDeviceNodeStaysADevice) {
  if (geteuid() != 0) GTEST_SKIP() << "making a device node needs root";
  ASSERT_EQ(mknod("null", S_IFCHR | 0666, makedev(1, 3)), 0);
  RunResult r = run("null");
  EXPECT_EQ(r.code, 0) << r.err;
  struct stat st {};
  ASSERT_EQ(lstat("null", &st), 0);
  EXPECT_TRUE(S_ISCHR(st.st_mode));
  EXPECT_EQ(names(), (std::vector<std::string>{"expected", "input", "null"}));
}

TEST_P(OutputFile, DashIsStandardOutput) {
  RunResult r = run("-");
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, expected_);
  EXPECT_EQ(names(), (std::vector<std::string>{"expected", "input"}));
}

// A file-size limit below the output's size, as a full disk: the old file stays whole and
// nothing is left beside it, in the working directory or in the scratch folder.
TEST_P(OutputFile, AFullDiskLeavesTheOldFileAndNoTemporary) {
  write_file("old", "the old content");
  ASSERT_EQ(mkdir("scratch", 0700), 0);
  RunResult r = run("old", "ulimit -f 1; TMPDIR=scratch ");
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("File too large"), std::string::npos) << r.err;
  EXPECT_EQ(read_file("old"), "the old content");
  EXPECT_EQ(names(), (std::vector<std::string>{"expected", "input", "old", "scratch"}));
  EXPECT_EQ(rmdir("scratch"), 0) << "the scratch folder is not empty";
}

INSTANTIATE_TEST_SUITE_P(Tools, OutputFile, ::testing::Values(0u, 1u),
                         [](const ::testing::TestParamInfo<std::size_t>& i) {
                           return std::string(tools()[i.param].name);
                         });


// Input read whole is bounded: an endless source (a zero device, a FIFO that never ends)
// stops just past the limit and says so, never reads on to the end of the memory.
class InputFile : public qmt_test::TempDirTest {};

TEST_F(InputFile, ReadingStopsPastItsLimit) {
  std::string bytes, error;
  write_file("small", std::string(4096, 'x'));
  ASSERT_TRUE(qmt_tools::infile_read("small", 4096, "the largest input", &bytes, &error)) << error;
  EXPECT_EQ(bytes.size(), 4096u);
  EXPECT_FALSE(qmt_tools::infile_read("small", 4095, "the largest input", &bytes, &error));
  EXPECT_EQ(error, "small: longer than the largest input (4095 bytes)");
  if (geteuid() != 0) GTEST_SKIP() << "making a device node needs root";
  ASSERT_EQ(mknod("zero", S_IFCHR | 0600, makedev(1, 5)), 0);
  EXPECT_FALSE(qmt_tools::infile_read("zero", 1 << 20, "the largest input", &bytes, &error));
  EXPECT_EQ(error, "zero: longer than the largest input (1048576 bytes)");
  EXPECT_LT(bytes.size(), std::size_t{2} << 20);
}

}  // namespace
