// Both tools' -o: the output goes into what the name names and replaces nothing by accident.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <spawn.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/test_support.h"
#include "tests/tools/program_run.h"
#include "tools/common/cleanup.h"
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

ino_t inode_of(const char* name) {
  struct stat st {};
  return stat(name, &st) == 0 ? st.st_ino : 0;
}

// A relative link is read against the folder it stands in, never the working directory:
// the decoy of the same name beside the tool keeps its content. Also through a chain of
// links and into a hard-linked file, which is rewritten by the name the links lead to.
TEST_P(OutputFile, ARelativeLinkIsReadAgainstItsOwnFolder) {
  struct Case {
    const char* output;
    std::vector<std::pair<const char*, const char*>> links;  // name, what it holds
    const char* written;
    const char* second_name;  // a hard link to written, or nullptr
  };
  const Case cases[] = {
      {"sub/link", {{"sub/link", "target"}}, "sub/target", nullptr},
      {"sub/link", {{"sub/link", "../deep/sub/link"}, {"deep/sub/link", "target"}}, "deep/sub/target", nullptr},
      {"sub/link", {{"sub/link", "./target"}}, "sub/target", "sub/twin"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.links.back().first) + " -> " + c.links.back().second);
    ASSERT_EQ(std::system("rm -rf sub deep target"), 0);
    ASSERT_EQ(std::system("mkdir -p sub deep/sub"), 0);
    write_file("target", "decoy");
    write_file("deep/target", "decoy");
    write_file(c.written, "old");
    if (c.second_name) {
      ASSERT_EQ(link(c.written, c.second_name), 0);
    }
    for (const auto& [name, to] : c.links) ASSERT_EQ(symlink(to, name), 0);
    RunResult r = run(c.output);
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(read_file(c.written), expected_);
    if (c.second_name) {
      EXPECT_EQ(read_file(c.second_name), expected_);
    }
    EXPECT_EQ(read_file("target"), "decoy");
    EXPECT_EQ(read_file("deep/target"), "decoy");
  }
}

// A file with a second name keeps its inode, so both names still hold one file; the old
// content is emptied first, so a longer old file leaves no tail.
TEST_P(OutputFile, AHardLinkedFileKeepsItsInodeAndNoOldTail) {
  write_file("first", expected_ + std::string(5000, 'T'));
  ASSERT_EQ(link("first", "second"), 0);
  ino_t before = inode_of("first");
  RunResult r = run("first");
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(inode_of("first"), before);
  EXPECT_EQ(inode_of("second"), before);
  EXPECT_EQ(read_file("first"), expected_);
  EXPECT_EQ(read_file("second"), expected_);
  EXPECT_EQ(names(), (std::vector<std::string>{"expected", "first", "input", "second"}));
}

// A full disk (a file-size limit below the output) while the new content of a hard-linked
// file is kept aside: the file and its inode are not touched, and the tool says so.
TEST_P(OutputFile, AFullDiskLeavesAHardLinkedFileWhole) {
  write_file("old", "the old content");
  ASSERT_EQ(link("old", "twin"), 0);
  ino_t before = inode_of("old");
  ASSERT_EQ(mkdir("scratch", 0700), 0);
  RunResult r = run("old", "ulimit -f 1; TMPDIR=scratch ");
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("File too large"), std::string::npos) << r.err;
  // qmtmsg's catalog writer meets the limit first, in its own scratch file.
  if (tool_.name == std::string("qmtlog")) {
    EXPECT_EQ(r.err, "qmtlog: old: cannot keep the new content in ., the file is unchanged: File too large\n");
  }
  EXPECT_EQ(read_file("old"), "the old content");
  EXPECT_EQ(inode_of("twin"), before);
  EXPECT_EQ(names(), (std::vector<std::string>{"expected", "input", "old", "scratch", "twin"}));
  EXPECT_EQ(rmdir("scratch"), 0) << "the scratch folder is not empty";
}

// Standard output as a pipe, named through the process's file table as /dev/stdout names
// it ("pipe:[N]" is no file's name): the bytes go down the pipe whole.
TEST_P(OutputFile, AStandardOutputPipeByItsFileTableName) {
  ASSERT_EQ(symlink("/proc/self/fd/1", "stdout"), 0);
  for (const char* output : {"stdout", "/proc/self/fd/1"}) {
    SCOPED_TRACE(output);
    std::string command = "{ " + qmt_test::shell_quoted(kBin + "/" + tool_.name);
    for (const std::string& a : tool_.args) command += " " + qmt_test::shell_quoted(a);
    command += " " + std::string(output) + " 2>run.err; echo $? >code; } | cat >got";
    ASSERT_EQ(std::system(command.c_str()), 0);
    EXPECT_EQ(read_file("code"), "0\n") << read_file("run.err");
    EXPECT_EQ(read_file("got"), expected_);
    struct stat st {};
    ASSERT_EQ(lstat("stdout", &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
  }
}

constexpr uid_t kOtherUser = 65534;

// A symbolic link made by user (a second user through a child that takes its identity).
void make_link_as(uid_t user, const std::string& to, const std::string& name) {
  if (user == geteuid()) {
    ASSERT_EQ(symlink(to.c_str(), name.c_str()), 0);
    return;
  }
  pid_t child = fork();
  if (child == 0) {
    bool ok = setgroups(0, nullptr) == 0 && setgid(user) == 0 && setuid(user) == 0 && symlink(to.c_str(), name.c_str()) == 0;
    _exit(ok ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "user " << user << " could not make " << name;
  struct stat st {};
  ASSERT_EQ(lstat(name.c_str(), &st), 0);
  ASSERT_EQ(st.st_uid, user);
}

// The kernel's rule for links in a sticky folder anyone may write to, applied by the tool
// whatever the system's setting: another user's link there to root's private file is
// refused unless that user owns the folder; the caller's own link, and any link in a folder
// that is not sticky, are followed.
TEST_P(OutputFile, ALinkInAStickyFolderIsFollowedOnlyAsTheKernelRuleAllows) {
  if (geteuid() != 0) GTEST_SKIP() << "a second user's link needs root to make";
  ASSERT_EQ(chmod(".", 0755), 0);
  struct Case {
    uid_t link_owner;
    uid_t folder_owner;
    mode_t folder_mode;
    bool followed;
  };
  const Case cases[] = {
      {kOtherUser, 0, 01777, false},
      {0, 0, 01777, true},
      {kOtherUser, kOtherUser, 01777, true},
      {kOtherUser, 0, 0777, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("link of " + std::to_string(c.link_owner) + " in a folder of " + std::to_string(c.folder_owner));
    ASSERT_EQ(std::system("rm -rf shared precious"), 0);
    write_file("precious", "root's own");
    ASSERT_EQ(chmod("precious", 0600), 0);
    ASSERT_EQ(mkdir("shared", 0700), 0);
    ASSERT_EQ(chmod("shared", c.folder_mode), 0);
    ASSERT_EQ(chown("shared", c.folder_owner, c.folder_owner), 0);
    make_link_as(c.link_owner, dir_ + "/precious", "shared/out");
    RunResult r = run("shared/out");
    struct stat st {};
    ASSERT_EQ(stat("precious", &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(st.st_uid, 0u);
    if (c.followed) {
      EXPECT_EQ(r.code, 0) << r.err;
      EXPECT_EQ(read_file("precious"), expected_);
      continue;
    }
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.err, std::string(tool_.name) +
                         ": shared/out: refused to follow the link shared/out: it belongs to another user in a sticky "
                         "folder anyone may write to\n");
    EXPECT_EQ(read_file("precious"), "root's own");
    ASSERT_EQ(lstat("shared/out", &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
  }
}

INSTANTIATE_TEST_SUITE_P(Tools, OutputFile, ::testing::Values(0u, 1u),
                         [](const ::testing::TestParamInfo<std::size_t>& i) {
                           return std::string(tools()[i.param].name);
                         });


// A large make -o: a description of 400000 records, a log of tens of megabytes whose
// writing goes on well after its temporary appears.
class LargeMake : public qmt_test::TempDirTest {
 protected:
  static constexpr int kAttempts = 20;
  void SetUp() override {
    qmt_test::TempDirTest::SetUp();
    std::string d;
    for (int k = 0; k < 400000; ++k)
      d += "record\nlocation client\nreturn-code 13\nprimary 101\nsource \"a.cpp\" " + std::to_string(k % 30000 + 1) + "\n";
    write_file("big.desc", d);
  }
  // Starts make into output with its error in run.err, waits until the hidden temporary
  // beside output appears, then calls on_temporary and gives the tool's wait status.
  template <typename Action>
  int make_until_temporary(const std::string& output, Action on_temporary) {
    int watch = inotify_init1(IN_CLOEXEC);
    EXPECT_GE(watch, 0);
    EXPECT_GE(inotify_add_watch(watch, ".", IN_CREATE), 0);
    std::string program = kBin + "/qmtlog";
    std::vector<char*> argv = {program.data(), const_cast<char*>("make"), const_cast<char*>("big.desc"),
                               const_cast<char*>("-o"), const_cast<char*>(output.c_str()), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 2, "run.err", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t child = 0;
    EXPECT_EQ(posix_spawn(&child, program.c_str(), &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    alignas(inotify_event) char events[4096];
    for (bool seen = false; !seen;) {
      ssize_t n = read(watch, events, sizeof events);
      if (n <= 0) break;
      for (char* at = events; at < events + n;) {
        auto* event = reinterpret_cast<inotify_event*>(at);
        if (event->len > 0 && std::string(event->name).starts_with("." + output + ".")) seen = true;
        at += sizeof(inotify_event) + event->len;
      }
    }
    close(watch);
    on_temporary(child);
    int status = 0;
    EXPECT_EQ(waitpid(child, &status, 0), child);
    return status;
  }
  std::vector<std::string> temporaries(const std::string& output) {
    std::vector<std::string> left;
    DIR* folder = opendir(".");
    while (dirent* e = readdir(folder))
      if (std::string(e->d_name).starts_with("." + output)) left.push_back(e->d_name);
    closedir(folder);
    return left;
  }
};

// An interrupt, a termination or a hang-up while the log is written: the tool ends by the
// signal, the old log is whole and its hidden temporary is gone. On a busy machine the tool
// may have replaced the log before the signal arrives; that run is taken again, up to a
// bound.
TEST_F(LargeMake, AnEndingSignalLeavesNoTemporary) {
  for (int number : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(strsignal(number));
    int status = 0;
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
      write_file("out.log", "the old log");
      status = make_until_temporary("out.log", [number](pid_t child) { ASSERT_EQ(kill(child, number), 0); });
      // A log replaced whole means the signal came after the writing: not this case.
      if (read_file("out.log") == "the old log" || read_file("out.log").size() < 1000000) break;
    }
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == number) << "status " << status;
    EXPECT_EQ(read_file("out.log"), "the old log");
    EXPECT_EQ(temporaries("out.log"), std::vector<std::string>{});
  }
}

// Two ending signals at once: the handler of the first runs with the others held, so its
// removals are not cut short and the tool ends by that first signal.
class EndingSignals : public qmt_test::TempDirTest {};

TEST_F(EndingSignals, ASecondSignalWaitsForTheFirstOnesCleanup) {
  write_file("kept.tmp", "x");
  ASSERT_EQ(mkdir("kept.dir", 0755), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    qmt_tools::cleanup_install();
    if (qmt_tools::cleanup_keep("kept.tmp", false) < 0 || qmt_tools::cleanup_keep("kept.dir", true) < 0) _exit(2);
    sigset_t both;
    sigemptyset(&both);
    sigaddset(&both, SIGINT);
    sigaddset(&both, SIGTERM);
    sigprocmask(SIG_BLOCK, &both, nullptr);
    raise(SIGTERM);
    raise(SIGINT);
    // The lower number, SIGINT, is delivered first once both are free.
    sigprocmask(SIG_UNBLOCK, &both, nullptr);
    _exit(3);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << "status " << status;
  EXPECT_FALSE(qmt_test::file_exists("kept.tmp"));
  EXPECT_FALSE(qmt_test::file_exists("kept.dir"));
}

// The name of a hard-linked log swapped for another file while its new content is kept
// aside: the file opened to be rewritten is not the one inspected, so it is refused and
// neither file is touched. A run that wrote before the swap is taken again, up to a bound.
TEST_F(LargeMake, AHardLinkedLogSwappedWhileItsContentIsKeptIsRefused) {
  int status = 0;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    ASSERT_EQ(std::system("rm -f out.log twin.log other"), 0);
    write_file("out.log", "the old log");
    ASSERT_EQ(link("out.log", "twin.log"), 0);
    write_file("other", "another file");
    status = make_until_temporary("out.log", [](pid_t) { ASSERT_EQ(rename("other", "out.log"), 0); });
    if (read_file("twin.log") == "the old log") break;
  }
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << "status " << status;
  EXPECT_EQ(read_file("run.err"), "qmtlog: out.log: cannot open: it changed while it was inspected\n");
  EXPECT_EQ(read_file("out.log"), "another file");
  EXPECT_EQ(read_file("twin.log"), "the old log");
  EXPECT_EQ(temporaries("out.log"), std::vector<std::string>{});
}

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
  // Read as a text stream: the limit's bytes are handed on, the rest is refused; 0 is no limit.
  for (std::size_t limit : {std::size_t{0}, std::size_t{4096}, std::size_t{4095}}) {
    SCOPED_TRACE(limit);
    qmt_tools::TextInput in("small", limit, "the largest text");
    ASSERT_TRUE(in.open(&error)) << error;
    std::string text((std::istreambuf_iterator<char>(in.stream())), std::istreambuf_iterator<char>());
    EXPECT_EQ(text.size(), limit == 4095 ? 4095u : 4096u);
    error.clear();
    EXPECT_EQ(in.finish(&error), limit != 4095);
    EXPECT_EQ(error, limit == 4095 ? "small: longer than the largest text (4095 bytes)" : "");
  }
  if (geteuid() != 0) GTEST_SKIP() << "making a device node needs root";
  ASSERT_EQ(mknod("zero", S_IFCHR | 0600, makedev(1, 5)), 0);
  EXPECT_FALSE(qmt_tools::infile_read("zero", 1 << 20, "the largest input", &bytes, &error));
  EXPECT_EQ(error, "zero: longer than the largest input (1048576 bytes)");
  EXPECT_LT(bytes.size(), std::size_t{2} << 20);
}

}  // namespace
