// The follower: what a followed log did between two looks, told from the open file, its
// name and the first bytes read before.
#include "tools/qmtlog/follower.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "tests/support/test_support.h"

namespace {

using qmt_test::write_file;
using qmtlog::FollowLook;

const std::string kMarker = "\x07\x14\x43\x1A";
// Two entries as the follower sees them: a marker and bytes (it reads no further).
const std::string kTwoEntries = kMarker + "first entry " + kMarker + "second";

void append(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::app) << bytes;
}

// Rewrites the file in place (the same inode), as a writer that empties it does.
void rewrite(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

class FollowerTest : public qmt_test::TempDirTest {};

TEST_F(FollowerTest, EachChangeOfTheFileOrItsNameIsTold) {
  struct Case {
    const char* what;
    void (*change)(const std::string& path);
    FollowLook look;
    std::uint64_t size;
  };
  const std::uint64_t whole = kTwoEntries.size();
  const std::vector<Case> cases = {
      {"nothing", [](const std::string&) {}, FollowLook::kSame, whole},
      {"an entry appended", [](const std::string& p) { append(p, kMarker + "third"); }, FollowLook::kGrew, whole + 9},
      {"bytes that begin no entry", [](const std::string& p) { append(p, "xxxxxxxx"); }, FollowLook::kWrittenAnew,
       whole + 8},
      {"cut short", [](const std::string& p) { rewrite(p, kMarker + "fi"); }, FollowLook::kShrank, 6},
      {"emptied and written longer",
       [](const std::string& p) { rewrite(p, kMarker + "other entry " + kMarker + "second" + kMarker + "third"); },
       FollowLook::kWrittenAnew, whole + 9},
      {"a new file under the name",
       [](const std::string& p) {
         std::rename(p.c_str(), (p + ".1").c_str());
         write_file(p, kTwoEntries);
       },
       FollowLook::kReplaced, whole},
      {"its name gone", [](const std::string& p) { unlink(p.c_str()); }, FollowLook::kGone, whole},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = "ep.log";
    unlink((path + ".1").c_str());
    write_file(path, kTwoEntries);
    qmtlog::LogSource source;
    bool irregular = false;
    std::string error;
    ASSERT_TRUE(source.open_regular({path, false}, &irregular, &error)) << error;
    qmtlog::Followed followed;
    qmtlog::follow_opened(&followed, source);
    qmtlog::follow_remember(&followed, source, whole);
    EXPECT_EQ(followed.first_bytes, kTwoEntries);
    c.change(path);
    std::uint64_t size = 0;
    EXPECT_EQ(qmtlog::follow_look(followed, source, whole, &size), c.look);
    EXPECT_EQ(size, c.size);
  }
}

// Only the first bytes up to where reading stands are kept, and never more than the head
// the looks compare; a new file forgets those of the old one.
TEST_F(FollowerTest, TheFirstBytesKeptGrowWithTheReadingUpToTheirBound) {
  write_file("ep.log", kMarker + std::string(2 * qmtlog::kFollowHeadBytes, 'a'));
  qmtlog::LogSource source;
  bool irregular = false;
  std::string error;
  ASSERT_TRUE(source.open_regular({"ep.log", false}, &irregular, &error)) << error;
  qmtlog::Followed followed;
  qmtlog::follow_opened(&followed, source);
  qmtlog::follow_remember(&followed, source, 10);
  EXPECT_EQ(followed.first_bytes, kMarker + "aaaaaa");
  qmtlog::follow_remember(&followed, source, 3 * qmtlog::kFollowHeadBytes);
  EXPECT_EQ(followed.first_bytes.size(), qmtlog::kFollowHeadBytes);
  qmtlog::follow_opened(&followed, source);
  EXPECT_EQ(followed.first_bytes, "");
}

// A reader remembers at every look; once the head is whole it is kept as first read, so
// a log written anew with other first bytes is told even where an entry begins just where
// reading left off.
TEST_F(FollowerTest, AWholeHeadIsKeptAsFirstReadAcrossLooks) {
  const std::string before = kMarker + std::string(2 * qmtlog::kFollowHeadBytes, 'a') + kMarker + "x";
  write_file("ep.log", before);
  qmtlog::LogSource source;
  bool irregular = false;
  std::string error;
  ASSERT_TRUE(source.open_regular({"ep.log", false}, &irregular, &error)) << error;
  qmtlog::Followed followed;
  qmtlog::follow_opened(&followed, source);
  qmtlog::follow_remember(&followed, source, before.size());
  rewrite("ep.log", kMarker + std::string(2 * qmtlog::kFollowHeadBytes, 'b') + kMarker + "x" + kMarker + "y");
  qmtlog::follow_remember(&followed, source, before.size());
  std::uint64_t size = 0;
  EXPECT_EQ(qmtlog::follow_look(followed, source, before.size(), &size), FollowLook::kWrittenAnew);
}

}  // namespace
