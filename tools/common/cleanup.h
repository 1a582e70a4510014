// Temporary names of the companion tools that go when an interrupt, a termination or a
// hang-up ends the tool: the handler removes each kept name (a file, or an empty folder)
// and ends the tool by the signal's default action. A library part sets no handler.
#pragma once

#include <signal.h>

namespace qmt_tools {

// Sets the handlers for SIGINT, SIGTERM and SIGHUP; once, at the start of a tool.
void cleanup_install();

// Holds the three signals for its life, so a name made and kept inside it is never
// made without being kept.
class CleanupSignalsHeld {
 public:
  CleanupSignalsHeld();
  ~CleanupSignalsHeld();
  CleanupSignalsHeld(const CleanupSignalsHeld&) = delete;
  CleanupSignalsHeld& operator=(const CleanupSignalsHeld&) = delete;

 private:
  sigset_t saved_;
};

// Keeps name (shorter than the longest path) to be removed by the handler; a folder is
// removed after the files kept. Gives a slot for cleanup_forget, or -1 when no slot is free
// or the name is too long (it is then not removed by a signal).
int cleanup_keep(const char* name, bool folder);

// The name in slot is gone or kept on purpose (renamed, removed, left for the user); -1 is
// no slot.
void cleanup_forget(int slot);

}  // namespace qmt_tools
