// A temporary working directory holding bin/prog, an empty file that stands for the
// running program: argument 0 names it, so the catalog loader looks in bin/. Product
// type 2 (lqmt.msg). The tables and the program directory are forgotten afterwards.
#pragma once

#include <sys/stat.h>

#include <string>

#include "catalog/execname.h"
#include "catalog/msgfile.h"
#include "catalog/product.h"
#include "driver/args.h"
#include "tests/support/test_support.h"

namespace qmt_test {

class ProgramDirTest : public TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    bin_ = dir_ + "/bin";
    ASSERT_EQ(mkdir(bin_.c_str(), 0700), 0);
    write_file(bin_ + "/prog", "");
    chmod((bin_ + "/prog").c_str(), 0755);
    set_program(bin_ + "/prog");
    qmt::product_set(2);
  }
  void TearDown() override {
    qmt::msgfile_unload();
    qmt::args_set(0, nullptr);
    qmt::execname_forget();
    TempDirTest::TearDown();
  }
  // Makes argv0 argument 0 of the process and lets the program directory be found anew.
  void set_program(const std::string& argv0) {
    argv0_ = argv0;
    argv_[0] = argv0_.data();
    argv_[1] = nullptr;
    qmt::args_set(1, argv_);
    qmt::execname_forget();
  }
  void write_catalog(const std::string& bytes) { write_file(bin_ + "/lqmt.msg", bytes); }

  std::string bin_;

 private:
  std::string argv0_;
  char* argv_[2] = {nullptr, nullptr};
};

}  // namespace qmt_test
