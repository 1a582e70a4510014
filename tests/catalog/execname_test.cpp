#include "catalog/execname.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <string>

#include "tests/catalog/program_dir_fixture.h"

namespace {

// Sets PATH for one test and puts the old value back.
class PathValue {
 public:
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
  bool had_ = false;
  std::string old_;
};

const std::string kUnset = "(unset)";

class Execname : public qmt_test::ProgramDirTest {
 protected:
  std::string real(const std::string& path) {
    char resolved[PATH_MAX];
    return realpath(path.c_str(), resolved) ? std::string(resolved) : std::string();
  }
};

TEST_F(Execname, FindsTheProgramsDirectoryHoweverItWasNamed) {
  const std::string bin = real(bin_);
  ASSERT_EQ(mkdir("other", 0700), 0);
  ASSERT_EQ(symlink((bin_ + "/prog").c_str(), "other/link"), 0);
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
  for (const Case& c : cases) {
    PathValue path(c.path == kUnset ? nullptr : c.path.c_str());
    set_program(c.argv0);
    EXPECT_EQ(qmt::execname_get(), c.expected) << c.argv0 << " PATH=" << c.path;
  }
}

TEST_F(Execname, EmptyPathEntryIsTheWorkingDirectory) {
  ASSERT_EQ(chdir(bin_.c_str()), 0);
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
  qmt::args_set(0, nullptr);
  EXPECT_EQ(qmt::execname_get(), first);
  EXPECT_FALSE(first.empty());
}

TEST_F(Execname, NoArgumentsGiveTheEmptyText) {
  qmt::args_set(0, nullptr);
  qmt::execname_forget();
  EXPECT_STREQ(qmt::execname_get(), "");
}

}  // namespace
