// Output meant for a terminal: a pager standard output goes through while the tool runs
// (as journal readers page their output), whether colour is written, and the width lines
// are cut to. One pager per process; the state is the process's own.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace qmt_tools {

// The pager the environment names: the tool's own variable (QMTLOG_PAGER), else PAGER,
// else "less". The first variable set decides; empty or "cat" gives the empty text, no
// pager.
std::string pager_command(const char* own_variable);

// LESS as the pager is given it: the environment's, else "FRSXMK".
std::string pager_less_options();

// True where command is less (its first word, any folder) and shows colour sequences:
// -R or -r among its words, or R or r among the letters of less_options.
bool pager_shows_colour(const std::string& command, const std::string& less_options);

// Starts command (through sh -c; "less" itself directly) with standard output going into
// it, LESS set for it where unset; SIGPIPE is then ignored, so a pager that quits makes
// writes fail with EPIPE. False, with nothing changed, where no pager could be started.
// A pager that cannot be run passes the output on as cat does.
bool pager_start(const std::string& command);
bool pager_running();
// Flushes standard output into the pager, gives the tool its standard output back and
// waits for the pager to end. Nothing where none runs.
void pager_finish();
// True where a write that failed with error_number failed because the pager ended: the
// user quit it, which ends the tool quietly.
bool pager_quit(int error_number);
// After the pager quit: what standard output still buffers for it is dropped and its
// error forgotten, so nothing reaches the terminal and the tool ends quietly.
void pager_drop_output();

enum class ColourWhen { kAuto, kNever, kAlways };
// "auto", "never" or "always"; false where text is none of them.
bool colour_when_parse(std::string_view text, ColourWhen* when);
// Whether to colour: always; never; on auto only into a terminal (directly, or through a
// pager that shows colour), with NO_COLOR empty or unset and TERM not "dumb".
bool colour_wanted(ColourWhen when, bool terminal, bool paging, bool pager_colour);

// The width of the terminal on fd: COLUMNS where it is a positive number, else the
// terminal's own; 0 where neither tells.
std::size_t terminal_width(int fd);

}  // namespace qmt_tools
