#include "tools/common/cleanup.h"

#include <limits.h>
#include <signal.h>
#include <unistd.h>

#include <cstring>

namespace qmt_tools {

namespace {

constexpr int kSlots = 4;
constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};

// A slot's name is written while the signals are held and read only by the handler.
struct Slot {
  char name[PATH_MAX];
  bool folder;
  volatile sig_atomic_t used;
};

Slot slots[kSlots];

void remove_kept(bool folders) {
  for (const Slot& slot : slots)
    if (slot.used && slot.folder == folders) (void)(folders ? rmdir(slot.name) : unlink(slot.name));
}

// Only unlink, rmdir, signal and raise: all safe in a handler.
extern "C" void on_ending_signal(int number) {
  remove_kept(false);
  remove_kept(true);
  signal(number, SIG_DFL);
  // Delivered with its default action once the handler returns and the signal is free.
  raise(number);
}

sigset_t ending_signals() {
  sigset_t set;
  sigemptyset(&set);
  for (int number : kSignals) sigaddset(&set, number);
  return set;
}

}  // namespace

void cleanup_install() {
  struct sigaction action {};
  action.sa_handler = on_ending_signal;
  action.sa_mask = ending_signals();
  for (int number : kSignals) {
    struct sigaction old {};
    // A signal ignored by whoever started the tool stays ignored, as a shell's nohup asks.
    if (sigaction(number, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
    sigaction(number, &action, nullptr);
  }
}

CleanupSignalsHeld::CleanupSignalsHeld() {
  sigset_t set = ending_signals();
  sigprocmask(SIG_BLOCK, &set, &saved_);
}

CleanupSignalsHeld::~CleanupSignalsHeld() { sigprocmask(SIG_SETMASK, &saved_, nullptr); }

int cleanup_keep(const char* name, bool folder) {
  std::size_t length = std::strlen(name);
  if (length >= PATH_MAX) return -1;
  CleanupSignalsHeld held;
  for (int k = 0; k < kSlots; ++k) {
    if (slots[k].used) continue;
    std::memcpy(slots[k].name, name, length + 1);
    slots[k].folder = folder;
    slots[k].used = 1;
    return k;
  }
  return -1;
}

void cleanup_forget(int slot) {
  if (slot < 0 || slot >= kSlots) return;
  CleanupSignalsHeld held;
  slots[slot].used = 0;
  slots[slot].name[0] = '\0';
}

}  // namespace qmt_tools
