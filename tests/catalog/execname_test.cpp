/*
 * Checks how a program finds its own directory, first inside the test process and then with real
 * child processes. The first group arranges argument 0, PATH and the system's link to the program,
 * then compares execname_get with the resolved directory. Since the answer is kept once computed,
 * a case must name the program anew, or call execname_forget, before it asks. The second group
 * starts copies of a probe program and compares its output, which joins the directory found, the
 * catalog load and the catalog check.
 */
#include "catalog/execname.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "tests/support/file_bytes.h"
#include "tests/catalog/program_dir_fixture.h"
#include "tests/tools/program_run.h"

namespace {

// Sets PATH for one test and puts the old value back.
class PathValue {
 public:
  // A null value removes PATH altogether. The old value is copied at once, because the pointer
  // getenv returns may not survive the setenv that follows.
  explicit PathValue(const char* value) {
    const char* old = std::getenv("PATH");
    had_ = old != nullptr;
    if (had_) old_ = old;
    if (value)
      setenv("PATH", value, 1);
    else
      unsetenv("PATH");
  }
  ~PathValue() {
    if (had_)
      setenv("PATH", old_.c_str(), 1);
    else
      unsetenv("PATH");
  }

 private:
  // Keeps a PATH that was missing apart from one that was empty, so the destructor can restore
  // either state.
  bool had_ = false;
  std::string old_;
};

// Stands in the case table for a null pointer, which a std::string cannot hold.
const std::string kUnset = "(unset)";

class Execname : public qmt_test::ProgramDirTest {
 protected:
  // Expected directories are resolved as well, so the comparison holds even when the temporary
  // directory is itself reached through a symbolic link. A path that cannot be resolved gives the
  // empty text.
  std::string real(const std::string& path) {
    char resolved[PATH_MAX];
    return realpath(path.c_str(), resolved) ? std::string(resolved) : std::string();
  }
};

TEST_F(Execname, FindsTheProgramsDirectoryHoweverItWasNamed) {
  const std::string bin = real(bin_);
  ASSERT_EQ(mkdir("other", 0700), 0);
  ASSERT_EQ(symlink((bin_ + "/prog").c_str(), "other/link"), 0);
  qmt_test::write_file("prog", "");  // in the working directory: never the program a bare name means
  struct Case {
    std::string argv0;
    std::string path;  // kUnset: no PATH at all
    std::string expected;
  } cases[] = {
      {bin_ + "/prog", "/nonexistent", bin},
      {"bin/prog", "/nonexistent", bin},
      {"./bin/../bin/prog", "/nonexistent", bin},
      {"prog", "/nonexistent:" + bin_, bin},
      {"prog", "/nonexistent", ""},
      {"prog", kUnset, ""},
      {"bin/missing", "/nonexistent", ""},
      {"bin", "/nonexistent:" + dir_, ""},  // a directory is no program
      {"link", "/nonexistent:" + dir_ + "/other", bin},
      {"other/link", "/nonexistent", bin},
      {"", "/nonexistent", ""},
  };
  // A name with a slash is taken as a path and not searched for. "link" is found in dir_/other but
  // must give bin: the link is followed first and the directory taken from its target.
  for (const Case& c : cases) {
    PathValue path(c.path == kUnset ? nullptr : c.path.c_str());
    set_program(c.argv0);
    EXPECT_EQ(qmt::execname_get(), c.expected) << c.argv0 << " PATH=" << c.path;
  }
}

// Only a regular file that may be run is a program, as the shell requires: a file of the
// name earlier in PATH that may not be run is passed over.
TEST_F(Execname, PathSearchTakesOnlyFilesThatMayBeRun) {
  ASSERT_EQ(mkdir("plain", 0700), 0);
  qmt_test::write_file("plain/prog", "");
  ASSERT_EQ(chmod("plain/prog", 0644), 0);
  ASSERT_EQ(mkdir("plain/dir", 0700), 0);
  // Both pipes have the execute bit, so their file type alone must rule them out, in the earlier
  // directory and in bin_ alike.
  ASSERT_EQ(mkfifo("plain/fifo", 0700), 0);
  ASSERT_EQ(mkfifo((bin_ + "/fifo").c_str(), 0700), 0);
  // The second round makes the first PATH entry empty, giving ":" and bin_. That entry means the
  // working directory, so the test moves into plain to meet the same files there.
  for (const std::string& first : {dir_ + "/plain", std::string("")}) {
    if (first.empty()) {
      ASSERT_EQ(chdir("plain"), 0);
    }
    PathValue path((first + ":" + bin_).c_str());
    set_program("prog");
    EXPECT_EQ(qmt::execname_get(), real(bin_)) << first;
    set_program("fifo");
    EXPECT_STREQ(qmt::execname_get(), "") << first;
    if (first.empty()) {
      // The next names, among them "plain/prog" below, are relative to dir_.
      ASSERT_EQ(chdir(dir_.c_str()), 0);
    }
  }
  // The execute bit is demanded for a name given as a path too, not just in the PATH search.
  set_program("plain/prog");
  EXPECT_STREQ(qmt::execname_get(), "");
}

// Where the system names the program's own file, that name decides, whatever argument 0
// and PATH say; where it names nothing, argument 0 does.
TEST_F(Execname, TheSystemsNameOfTheProgramComesFirst) {
  ASSERT_EQ(mkdir("other", 0700), 0);
  ASSERT_EQ(symlink((bin_ + "/prog").c_str(), "other/self"), 0);
  PathValue path("/nonexistent");
  // Neither this name nor PATH leads to a program, so a right answer can come from the link alone.
  set_program("elsewhere/prog");
  const std::string self = dir_ + "/other/self", missing = dir_ + "/other/missing";
  qmt::execname_set_self_link(self.c_str());
  EXPECT_EQ(qmt::execname_get(), real(bin_));
  qmt::execname_set_self_link(missing.c_str());
  set_program(bin_ + "/prog");
  EXPECT_EQ(qmt::execname_get(), real(bin_));
  qmt::execname_set_self_link(nullptr);
}

TEST_F(Execname, EmptyPathEntryIsTheWorkingDirectory) {
  ASSERT_EQ(chdir(bin_.c_str()), 0);
  // The empty entry stands last, first and in the middle.
  for (const char* path : {"/nonexistent:", ":/nonexistent", "/nonexistent::/x"}) {
    PathValue value(path);
    set_program("prog");
    EXPECT_EQ(qmt::execname_get(), real(bin_)) << path;
  }
  ASSERT_EQ(chdir(dir_.c_str()), 0);
}

TEST_F(Execname, ComputedOnceAndKept) {
  set_program(bin_ + "/prog");
  const std::string first = qmt::execname_get();
  // Takes the arguments away without execname_forget, so the same answer again shows that it was
  // kept and not computed anew.
  qmt::args_set(0, nullptr);
  EXPECT_EQ(qmt::execname_get(), first);
  EXPECT_FALSE(first.empty());
}

TEST_F(Execname, NoArgumentsGiveTheEmptyText) {
  qmt::args_set(0, nullptr);
  // Without this an answer kept from an earlier question could come back.
  qmt::execname_forget();
  EXPECT_STREQ(qmt::execname_get(), "");
}

}  // namespace

namespace {

using qmt_test::RunResult;

// The stand-in program copied into app/bin beside the built catalog; the working
// directory holds a catalog of another version, so a run that used it would fail.
class ProgramStart : public qmt_test::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    namespace fs = std::filesystem;
    fs::create_directories("app/bin");
    fs::create_directories("links");
    fs::create_directories("elsewhere");
    fs::copy_file(QMT_EXECNAME_PROBE, "app/bin/probe");
    fs::copy_file(QMT_EXECNAME_PROBE, "elsewhere/probe");
    fs::copy_file(QMT_PROGRAM_DIR "/lqmt.msg", "app/bin/lqmt.msg");
    // The target is absolute because a relative one would be resolved from links, not from the
    // working directory.
    fs::create_symlink(fs::absolute("app/bin/probe"), "links/probe");
    // The file carries a correct CRC, so it is not turned down as damaged; its text 1001 for
    // message 4 is what sets it apart.
    qmt_test::write_file("lqmt.msg", qmt_test::catalog_file({{4, "1001", 0}, {32000, "", 0}}));
    app_bin_ = fs::canonical("app/bin").string();
  }
  std::string app_bin_;
};

TEST_F(ProgramStart, FindsItsCatalogHoweverItIsStarted) {
  namespace fs = std::filesystem;
  const std::string expected = "directory=" + app_bin_ + "\nload=0\ncheck=ok\n";
  struct Case {
    const char* what;
    std::string program;
    std::string env;
  } cases[] = {
      {"absolute path", fs::absolute("app/bin/probe").string(), ""},
      {"relative path", "app/bin/probe", ""},
      {"relative path with dots", "./links/../app/bin/probe", ""},
      {"through PATH", "probe", "PATH=/nonexistent:" + fs::absolute("app/bin").string() + " "},
      {"symbolic link through PATH", "probe", "PATH=" + fs::absolute("links").string() + " "},
      {"symbolic link by path", "links/probe", ""},
  };
  for (const Case& c : cases) {
    RunResult r = qmt_test::run_program(c.program, {}, c.env);
    EXPECT_EQ(r.code, 0) << c.what << "\n" << r.out << r.err;
    EXPECT_EQ(r.out, expected) << c.what;
  }
}

TEST_F(ProgramStart, CatalogInTheWorkingDirectoryIsNotUsedWhenTheProgramLivesElsewhere) {
  const std::string elsewhere = std::filesystem::canonical("elsewhere").string();
  for (const std::string& program : {std::string("elsewhere/probe"), elsewhere + "/probe"}) {
    // load=7 with the "not found" text shows that lqmt.msg in the working directory was left
    // alone; had it been loaded, the output would differ.
    RunResult r = qmt_test::run_program(program, {});
    EXPECT_EQ(r.code, 1) << program;
    EXPECT_EQ(r.out, "directory=" + elsewhere + "\nload=7\ncheck=QMT0002E: Message file LQMT.MSG not found.\n");
  }
  RunResult r = qmt_test::run_program("probe", {}, "PATH=" + elsewhere + " ");
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.out.find("load=7\n"), std::string::npos) << r.out;
}

}  // namespace
