#include "driver/getopt.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct Call {
  int result;
  const char* optarg;  // expected value, nullptr for none
  int optind;          // expected index after the call, 0 = not checked
  // optarg is checked only for calls that return an option.
};

struct Row {
  std::vector<std::string> args;  // after the program name
  std::vector<Call> calls;
  int skip_at = -1;  // after this call (0-based), the caller takes the argument and advances optind
};

void PrintTo(const Row& row, std::ostream* os) {
  for (const auto& a : row.args) *os << '[' << a << ']';
}

class GetoptTable : public ::testing::TestWithParam<Row> {};

TEST_P(GetoptTable, SuccessiveCalls) {
  const Row& row = GetParam();
  std::vector<std::string> storage = {"prtrec"};
  storage.insert(storage.end(), row.args.begin(), row.args.end());
  std::vector<char*> argv;
  for (auto& s : storage) argv.push_back(s.data());
  argv.push_back(nullptr);
  int argc = static_cast<int>(storage.size());

  qmt::getopt_reset();
  for (std::size_t i = 0; i < row.calls.size(); ++i) {
    const Call& c = row.calls[i];
    int got = qmt::getopt(argc, argv.data(), "?R:r:");
    EXPECT_EQ(got, c.result) << "call " << i;
    if (c.result == -1) {
      // The end of the arguments leaves optarg as it was.
    } else if (c.optarg) {
      EXPECT_STREQ(qmt::optarg, c.optarg) << "call " << i;
    } else {
      EXPECT_EQ(qmt::optarg, nullptr) << "call " << i;
    }
    if (c.optind) {
      EXPECT_EQ(qmt::optind, c.optind) << "call " << i;
    }
    if (static_cast<int>(i) == row.skip_at) ++qmt::optind;
  }
}

INSTANTIATE_TEST_SUITE_P(
    OptionList, GetoptTable,
    ::testing::Values(
        Row{{"-?"}, {{'?', nullptr, 2}, {-1, nullptr, 2}}},
        Row{{"/?"}, {{'?', nullptr, 2}, {-1, nullptr, 2}}},
        Row{{"-R", "x"}, {{'R', "x", 3}, {-1, nullptr, 3}}},
        Row{{"-rvalue"}, {{'r', "value", 2}, {-1, nullptr, 2}}},
        Row{{"-R"}, {{'R', nullptr, 2}, {-1, nullptr, 2}}},
        Row{{"-??"}, {{'?', nullptr, 2}, {'?', nullptr, 2}, {-1, nullptr, 2}}},
        Row{{"-x"}, {{'x', nullptr, 2}, {-1, nullptr, 2}}},
        Row{{"-xab", "-?"}, {{'x', nullptr, 2}, {'?', nullptr, 3}, {-1, nullptr, 3}}},
        Row{{"-:"}, {{':', nullptr, 2}, {-1, nullptr, 2}}},
        Row{{"name", "-?"}, {{-1, nullptr, 1}, {'?', nullptr, 3}, {-1, nullptr, 3}}, 0},
        Row{{"--", "-name"}, {{-1, nullptr, 2}}},
        Row{{"-", "-name"}, {{-1, nullptr, 2}}},
        Row{{"/"}, {{0, nullptr, 2}, {-1, nullptr, 2}}},
        Row{{"/x"}, {{'x', nullptr, 2}, {-1, nullptr, 2}}},
        // A longer argument that begins with a slash is an absolute path, not an option.
        Row{{"/?R"}, {{-1, nullptr, 1}}},
        Row{{"/var/log/x.log", "/?"}, {{-1, nullptr, 1}, {'?', nullptr, 3}, {-1, nullptr, 3}}, 0},
        // A colon inside a group is passed over instead of coming back for ever.
        Row{{"-?:?"}, {{'?', nullptr, 2}, {':', nullptr, 2}, {'?', nullptr, 2}, {-1, nullptr, 2}}},
        // A value option after a finished group never steps past that group's text.
        Row{{"-?", "-R"}, {{'?', nullptr, 2}, {'R', nullptr, 3}, {-1, nullptr, 3}, {-1, nullptr, 3}}},
        Row{{"-?R", "v"}, {{'?', nullptr, 2}, {'R', "v", 3}, {-1, nullptr, 3}}}));

// After the reset a new vector is walked from its first argument: nothing of a walk left
// inside a group, nor of a value taken, comes back.
TEST(GetoptReset, NewVectorFromItsStart) {
  std::string program = "prtrec", group = "-??", value = "-Rv", fresh = "-x";
  std::vector<char*> inside_group{program.data(), group.data(), nullptr};
  std::vector<char*> with_value{program.data(), value.data(), nullptr};
  std::vector<char*> new_vector{program.data(), fresh.data(), nullptr};

  qmt::getopt_reset();
  ASSERT_EQ(qmt::getopt(2, inside_group.data(), "?R:r:"), '?');
  qmt::getopt_reset();
  EXPECT_EQ(qmt::getopt(2, new_vector.data(), "?R:r:"), 'x');
  EXPECT_EQ(qmt::optind, 2);

  qmt::getopt_reset();
  ASSERT_EQ(qmt::getopt(2, with_value.data(), "?R:r:"), 'R');
  ASSERT_STREQ(qmt::optarg, "v");
  qmt::getopt_reset();
  EXPECT_EQ(qmt::optind, 1);
  EXPECT_EQ(qmt::optarg, nullptr);
  EXPECT_EQ(qmt::optnext, nullptr);
}

}  // namespace
