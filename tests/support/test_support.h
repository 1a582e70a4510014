// Shared test fixtures: a private temporary working directory per test, capture of
// standard output or standard error at the descriptor level, small file helpers, and
// whether a sanitizer is built in.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace qmt_test {

// Whether the tests were built with a sanitizer (address or thread), under which children
// start slowly and every check costs: loops over many inputs take fewer there.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
inline constexpr bool kSanitized = true;
#else
inline constexpr bool kSanitized = false;
#endif
#else
inline constexpr bool kSanitized = false;
#endif

// Runs each test in a fresh temporary directory (assertion reports land in its
// assert.err) and removes it afterwards.
class TempDirTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  std::string dir_;

 private:
  std::string old_cwd_;
};

// Redirects a standard stream (stdout or stderr) into a file until finish().
class StreamCapture {
 public:
  explicit StreamCapture(std::FILE* stream);
  ~StreamCapture();
  std::string finish();

 private:
  std::FILE* stream_;
  int saved_fd_ = -1;
  std::string path_;
  bool done_ = false;
};

std::string read_file(const std::string& path);
void write_file(const std::string& path, const std::string& content);
bool file_exists(const std::string& path);

// The assertion reports written so far to assert.err in the working directory.
std::string assert_file();
// Number of "Failed assertion: " lines in text.
int count_reports(const std::string& text);
// How often needle stands in text, overlapping places counted.
int occurrences(const std::string& text, const std::string& needle);

}  // namespace qmt_test
