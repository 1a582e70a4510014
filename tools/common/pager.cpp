/*
 * Puts a child process between the tool and its standard output by swapping descriptor 1 for a
 * pipe, and settles colour and line width from the environment. pager_start records the child's
 * pid and a copy of the old descriptor in one static state; pager_finish uses them to restore the
 * output and wait for the child, then resets the state so that a pager can be started again.
 */
#include "tools/common/pager.h"

#include <sys/ioctl.h>
#include <sys/wait.h>
#include <stdio_ext.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <sstream>
#include <vector>

namespace qmt_tools {

namespace {

constexpr char kDefaultPager[] = "less";
// The R here makes pager_shows_colour answer true for plain less when LESS is unset.
constexpr char kDefaultLess[] = "FRSXMK";

// A pid of -1 means no pager runs; saved_output stays -1 when dup failed.
struct PagerState {
  pid_t pid = -1;
  int saved_output = -1;  // the tool's own standard output while the pager has it
};

PagerState& pager_state() {
  static PagerState state;
  return state;
}

// What the child does where the pager cannot be run: the output still reaches the
// terminal.
[[noreturn]] void pass_through() {
  char buffer[8192];
  for (ssize_t n; (n = read(STDIN_FILENO, buffer, sizeof buffer)) > 0;)
    for (ssize_t done = 0; done < n;) {
      ssize_t w = write(STDOUT_FILENO, buffer + done, static_cast<std::size_t>(n - done));
      // _exit, unlike exit, does not flush the stdio buffers copied from the tool by fork.
      if (w <= 0) _exit(0);
      done += w;
    }
  _exit(0);
}

[[noreturn]] void run_pager(const std::string& command, int input) {
  dup2(input, STDIN_FILENO);
  close(input);
  if (std::getenv("LESS") == nullptr) setenv("LESS", kDefaultLess, 1);
  if (command == kDefaultPager) execlp(kDefaultPager, kDefaultPager, static_cast<char*>(nullptr));
  else execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
  pass_through();
}

std::vector<std::string> words_of(const std::string& text) {
  std::vector<std::string> words;
  std::istringstream in(text);
  for (std::string w; in >> w;) words.push_back(w);
  return words;
}

// R or r among the option letters of one word of less's options ("-R", "FRX"); a long
// option ("--use-color") has none.
bool raw_colour_letter(const std::string& word) {
  if (word.rfind("--", 0) == 0) return false;
  return word.find_first_of("Rr") != std::string::npos;
}

}  // namespace

std::string pager_command(const char* own_variable) {
  for (const char* name : {own_variable, "PAGER"}) {
    const char* value = std::getenv(name);
    if (value == nullptr) continue;
    std::string command(value);
    std::vector<std::string> words = words_of(command);
    // Blank text also means no pager and PAGER is not tried; "cat -n" has two words and is run.
    if (words.empty() || (words.size() == 1 && words[0] == "cat")) return "";
    return command;
  }
  return kDefaultPager;
}

std::string pager_less_options() {
  const char* value = std::getenv("LESS");
  return value ? value : kDefaultLess;
}

bool pager_shows_colour(const std::string& command, const std::string& less_options) {
  std::vector<std::string> words = words_of(command);
  if (words.empty()) return false;
  // Without a slash rfind gives npos, and npos + 1 wraps to 0, so the whole word stays;
  // "/usr/bin/less" gives "less".
  std::string program = words[0].substr(words[0].rfind('/') + 1);
  if (program != kDefaultPager) return false;
  for (std::size_t k = 1; k < words.size(); ++k)
    if (words[k].size() > 1 && words[k][0] == '-' && raw_colour_letter(words[k])) return true;
  // LESS may list its letters without a dash, as the default does, so none is asked for here.
  for (const std::string& word : words_of(less_options))
    if (raw_colour_letter(word)) return true;
  return false;
}

bool pager_start(const std::string& command) {
  PagerState& s = pager_state();
  if (command.empty() || s.pid != -1) return false;
  int fds[2];
  if (pipe(fds) != 0) return false;
  // Text buffered before the pager belongs to the old output, so it leaves before descriptor 1
  // changes.
  std::fflush(stdout);
  std::cout.flush();
  pid_t pid = fork();
  if (pid < 0) {
    close(fds[0]);
    close(fds[1]);
    return false;
  }
  if (pid == 0) {
    // The child would never see the end of its input while it held a write end itself.
    close(fds[1]);
    run_pager(command, fds[0]);
  }
  close(fds[0]);
  s.saved_output = dup(STDOUT_FILENO);
  dup2(fds[1], STDOUT_FILENO);
  close(fds[1]);
  s.pid = pid;
  // Set after the fork, since an ignored signal stays ignored through exec and the pager would
  // inherit it.
  std::signal(SIGPIPE, SIG_IGN);
  return true;
}

bool pager_running() { return pager_state().pid != -1; }

void pager_finish() {
  PagerState& s = pager_state();
  if (s.pid == -1) return;
  // Flushed while descriptor 1 is still the pipe, or the last text would bypass the pager.
  std::fflush(stdout);
  std::cout.flush();
  // The pager sees the end of its input once the tool's end of the pipe is closed.
  if (s.saved_output >= 0) {
    dup2(s.saved_output, STDOUT_FILENO);
    close(s.saved_output);
  } else {
    close(STDOUT_FILENO);
  }
  int status = 0;
  // Waiting comes after the pipe is closed; otherwise the pager and the tool could wait for each
  // other forever.
  while (waitpid(s.pid, &status, 0) < 0 && errno == EINTR) {
  }
  s.pid = -1;
  s.saved_output = -1;
}

bool pager_quit(int error_number) { return pager_running() && error_number == EPIPE; }

void pager_drop_output() {
  __fpurge(stdout);
  std::clearerr(stdout);
}

bool colour_when_parse(std::string_view text, ColourWhen* when) {
  if (text == "auto") *when = ColourWhen::kAuto;
  else if (text == "never") *when = ColourWhen::kNever;
  else if (text == "always") *when = ColourWhen::kAlways;
  else return false;
  return true;
}

bool colour_wanted(ColourWhen when, bool terminal, bool paging, bool pager_colour) {
  if (when != ColourWhen::kAuto) return when == ColourWhen::kAlways;
  const char* no_colour = std::getenv("NO_COLOR");
  const char* term = std::getenv("TERM");
  // Any non-empty NO_COLOR counts, even "0"; an unset TERM does not prevent colour.
  if (!terminal || (no_colour && no_colour[0] != '\0') || (term && std::strcmp(term, "dumb") == 0)) return false;
  return !paging || pager_colour;
}

std::size_t terminal_width(int fd) {
  const char* columns = std::getenv("COLUMNS");
  if (columns != nullptr) {
    char* end = nullptr;
    long n = std::strtol(columns, &end, 10);
    // The whole text must be a number from 1 to 99999: "80" is taken, while "80x" or "100000"
    // falls through to the terminal's own width.
    if (end != columns && *end == '\0' && n > 0 && n < 100000) return static_cast<std::size_t>(n);
  }
  winsize size{};
  if (ioctl(fd, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
  return 0;
}

}  // namespace qmt_tools
