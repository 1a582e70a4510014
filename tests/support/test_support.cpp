/*
 * Isolates a test by changing process-wide state and putting it back: the working directory
 * between SetUp and TearDown, and a stream's descriptor between the capture's constructor and
 * finish(). The file helpers take relative names, so assert_file() reads the current test's
 * reports only while that directory is in force.
 */
#include "tests/support/test_support.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "catalog/execname.h"

namespace qmt_test {

// The tests stand in for the programs through argument 0 (the test binary's own file is
// not beside a catalog); the tests of the program directory switch the system's name of
// the program's file back on where they need it.
static struct program_file_from_argument_0 {
  program_file_from_argument_0() { qmt::execname_set_self_link(nullptr); }
} program_file_from_argument_0;

void TempDirTest::SetUp() {
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  old_cwd_ = cwd;
  std::string pattern = (std::filesystem::temp_directory_path() / "qmt_test_XXXXXX").string();
  // mkdtemp writes the final name over the X's, so it needs a writable, zero-terminated copy.
  std::vector<char> buf(pattern.begin(), pattern.end());
  buf.push_back('\0');
  ASSERT_NE(mkdtemp(buf.data()), nullptr);
  dir_ = buf.data();
  ASSERT_EQ(chdir(dir_.c_str()), 0);
}

void TempDirTest::TearDown() {
  // Empty when SetUp failed before noting the directory. Going back comes first, so the process
  // does not stand in the directory being removed.
  if (!old_cwd_.empty()) {
    EXPECT_EQ(chdir(old_cwd_.c_str()), 0);
  }
  std::error_code ec;
  std::filesystem::remove_all(dir_, ec);
}

StreamCapture::StreamCapture(std::FILE* stream) : stream_(stream) {
  // Text buffered before the capture still goes to the old destination.
  std::fflush(stream_);
  char name[] = "/tmp/qmt_capture_XXXXXX";
  int fd = mkstemp(name);
  path_ = name;
  saved_fd_ = dup(fileno(stream_));
  dup2(fd, fileno(stream_));
  close(fd);
}

StreamCapture::~StreamCapture() { finish(); }

std::string StreamCapture::finish() {
  // A second call, such as the destructor's after an explicit finish(), returns an empty string
  // and leaves the descriptors alone.
  if (done_) return {};
  done_ = true;
  // Flushed while the descriptor still points at the file, or the buffered tail would miss the
  // capture.
  std::fflush(stream_);
  dup2(saved_fd_, fileno(stream_));
  close(saved_fd_);
  std::string text = read_file(path_);
  std::remove(path_.c_str());
  return text;
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void write_file(const std::string& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
}

bool file_exists(const std::string& path) { return std::filesystem::exists(path); }

std::string assert_file() { return read_file("assert.err"); }

int occurrences(const std::string& text, const std::string& needle) {
  int n = 0;
  // Stepping by one finds overlaps: "aa" stands twice in "aaa".
  for (std::size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

int count_reports(const std::string& text) { return occurrences(text, "Failed assertion: "); }

}  // namespace qmt_test
