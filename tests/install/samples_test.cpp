// The manual pages render without a warning, carry the project's version, and every
// sample output in them and in the README is what the command shown prints: each sample
// is run here, in a working directory laid out like the repository after the quick start.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/test_support.h"
#include "tests/tools/program_run.h"
#include "tools/version.h"

namespace {

namespace fs = std::filesystem;
using qmt_test::read_file;
using qmt_test::RunResult;
using qmt_test::shell_quoted;

const std::string kBin = QMT_PROGRAM_DIR;
// The installed programs' folder that the pages name; their samples run the built ones.
const std::string kInstalledDir = "/usr/lib/prtrec/";

// Runs command with sh in the working directory.
RunResult run_shell(const std::string& command) {
  return qmt_test::run_program("sh", {"-c", command});
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::string replace_all(std::string text, const std::string& from, const std::string& to) {
  for (std::size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size()) text.replace(at, from.size(), to);
  return text;
}

// Lines as a page or a code block can show them: without trailing blanks, and without
// blank lines at the end.
std::vector<std::string> shown(std::vector<std::string> lines) {
  for (std::string& l : lines) l.erase(l.find_last_not_of(" \t") + 1);
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  return lines;
}

// Whether actual matches expected, where a line "..." of expected stands for any run of
// lines (a sample cut short).
bool matches(const std::vector<std::string>& expected, std::size_t e, const std::vector<std::string>& actual,
             std::size_t a) {
  if (e == expected.size()) return a == actual.size();
  std::size_t start = expected[e].find_first_not_of(' ');
  if (start != std::string::npos && expected[e].compare(start, std::string::npos, "...") == 0) {
    for (std::size_t skip = a; skip <= actual.size(); ++skip)
      if (matches(expected, e + 1, actual, skip)) return true;
    return false;
  }
  return a < actual.size() && expected[e] == actual[a] && matches(expected, e + 1, actual, a + 1);
}

std::string joined(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& l : lines) out += l + "\n";
  return out;
}

struct Sample {
  std::string command;
  std::vector<std::string> output;
};

// A transcript: "$ COMMAND" (continued on lines "> ..."), then the lines it prints.
std::vector<Sample> transcript(const std::vector<std::string>& lines) {
  std::vector<Sample> samples;
  for (const std::string& line : lines) {
    if (line.rfind("$ ", 0) == 0)
      samples.push_back({line.substr(2), {}});
    else if (!samples.empty() && samples.back().output.empty() && line.rfind("> ", 0) == 0)
      samples.back().command += "\n" + line.substr(2);
    else if (!samples.empty())
      samples.back().output.push_back(line);
  }
  return samples;
}

// The repository after the quick start, in the working directory: the sources' examples
// and messages, the build's programs and example log under build/default, and the
// example log beside them for the manual pages' samples.
void lay_out_repository() {
  fs::create_directories("build/default");
  fs::create_directory_symlink(QMT_SOURCE_DIR "/examples", "examples");
  fs::create_directory_symlink(QMT_SOURCE_DIR "/messages", "messages");
  fs::create_directory_symlink(kBin, "build/default/bin");
  fs::create_directory_symlink(QMT_EXAMPLE_DIR, "build/default/examples");
  fs::copy_file(QMT_EXAMPLE_DIR "/sample.log", "sample.log");
}

void expect_sample(const Sample& s, const std::string& where, const std::string& prefix = "",
                   const std::string& program_dir = "") {
  std::string command = program_dir.empty() ? s.command : replace_all(s.command, kInstalledDir, program_dir);
  RunResult r = run_shell(prefix + command);
  std::string out = program_dir.empty() ? r.out : replace_all(r.out, program_dir, kInstalledDir);
  std::vector<std::string> expected = shown(s.output);
  std::vector<std::string> actual = shown(lines_of(out));
  EXPECT_TRUE(matches(expected, 0, actual, 0))
      << where << ": $ " << s.command << "\n--- shown:\n" << joined(expected) << "--- printed:\n" << joined(actual)
      << "--- standard error:\n" << r.err;
}

bool have_man() { return run_shell("command -v man").code == 0; }

class ManualPage : public qmt_test::TempDirTest, public ::testing::WithParamInterface<const char*> {
 protected:
  std::string page() const { return std::string(QMT_BINARY_DIR "/man/") + GetParam(); }
  // The page as a reader sees it, lines unwrapped: through man where it is installed (it
  // shows a run of blank lines as one), else through groff.
  std::string rendered() const {
    std::string env = "LC_ALL=C.UTF-8 MANWIDTH=250 ";
    RunResult r = have_man() ? run_shell(env + "man -l " + shell_quoted(page()))
                             : run_shell(env + "groff -man -Tutf8 -rLL=250n " + shell_quoted(page()) + " | col -bx");
    EXPECT_EQ(r.code, 0) << r.err;
    return r.out;
  }
};

TEST_P(ManualPage, RendersWithoutWarningsAndCarriesTheVersion) {
  RunResult r = run_shell("LC_ALL=C.UTF-8 groff -man -Tutf8 -ww -z " + shell_quoted(page()));
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.err, "") << "groff warns";
  if (have_man()) {
    r = run_shell("LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings=w -l " + shell_quoted(page()));
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.err, "") << "man warns";
  }
  std::string source = read_file(page());
  std::smatch left;
  EXPECT_FALSE(std::regex_search(source, left, std::regex("@[A-Za-z0-9_]+@"))) << "left unfilled: " << left.str();
  std::string footer = rendered();
  EXPECT_NE(footer.find(std::string("prtrec ") + qmt::QMT_VERSION), std::string::npos) << footer;
}

// The section SAMPLE OUTPUT is a transcript; its commands name the installed programs'
// folder and the example log in the working directory.
TEST_P(ManualPage, SampleOutputIsWhatTheProgramsPrint) {
  lay_out_repository();
  std::vector<std::string> lines = lines_of(rendered());
  std::vector<std::string> section;
  bool inside = false;
  for (const std::string& line : lines) {
    if (!line.empty() && line[0] != ' ') inside = line == "SAMPLE OUTPUT";
    else if (inside) section.push_back(line);
  }
  std::size_t indent = std::string::npos;
  for (const std::string& line : section)
    if (std::size_t at = line.find("$ "); at != std::string::npos && line.find_first_not_of(' ') == at) {
      indent = at;
      break;
    }
  ASSERT_NE(indent, std::string::npos) << "no command in SAMPLE OUTPUT of " << GetParam();
  for (std::string& line : section) line = line.substr(std::min(line.size(), indent));
  std::vector<Sample> samples = transcript(section);
  for (const Sample& s : samples) expect_sample(s, GetParam(), "PATH=" + shell_quoted(kBin) + ":\"$PATH\"; ", kBin + "/");
}

INSTANTIATE_TEST_SUITE_P(Pages, ManualPage, ::testing::Values("prtrec.1", "qmtlog.1", "qmtmsg.1"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                           std::string name = info.param;
                           return name.substr(0, name.find('.'));
                         });

// The README marks its samples: "<!-- sample: COMMAND -->" before a code block that shows
// COMMAND's output, "<!-- sample -->" before a code block that is a transcript.
class Readme : public qmt_test::TempDirTest {};

TEST_F(Readme, SampleOutputsAreWhatTheCommandsPrint) {
  lay_out_repository();
  std::vector<std::string> lines = lines_of(read_file(QMT_SOURCE_DIR "/README.md"));
  const std::regex marker(R"(^<!-- sample(: (.*))? -->$)");
  int count = 0;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    std::smatch m;
    if (!std::regex_match(lines[i], m, marker)) continue;
    std::vector<std::string> block;
    std::size_t j = i + 1;
    while (j < lines.size() && lines[j].empty()) ++j;
    for (; j < lines.size() && (lines[j].empty() || lines[j].rfind("    ", 0) == 0); ++j)
      block.push_back(lines[j].empty() ? "" : lines[j].substr(4));
    ASSERT_FALSE(shown(block).empty()) << "README.md:" << i + 1 << ": a sample marker without a code block";
    std::string where = "README.md:" + std::to_string(i + 1);
    if (m[1].matched)
      expect_sample({m[2].str(), block}, where);
    else
      for (const Sample& s : transcript(block)) expect_sample(s, where);
    ++count;
  }
  EXPECT_GT(count, 0) << "no sample marked in the README";
}

}  // namespace
