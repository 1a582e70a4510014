#include "driver/getopt.h"

#include <cstring>

namespace qmt {

int optind = 1;
char* optarg = nullptr;
char* optnext = nullptr;

void getopt_reset() {
  optind = 1;
  optarg = nullptr;
  optnext = nullptr;
}

// Ends the option arguments: nothing is pending any more.
static int end_of_options() {
  optarg = nullptr;
  optnext = nullptr;
  return -1;
}

// The letter after the last one returned inside a group, or nullptr when the group is used
// up; never steps past the group's end.
static char* next_in_group() {
  if (!optnext) return nullptr;
  ++optnext;
  if (*optnext != '\0') return optnext;
  optnext = nullptr;
  return nullptr;
}

// On this platform a slash also begins every absolute path, so a slash introduces an option
// only in a short argument ("/?", "/x", or the lone "/"); "/var/log/x.log" is a file name.
static constexpr std::size_t SLASH_OPTION_MAX_LENGTH = 2;

static bool is_option_argument(const char* arg) {
  if (arg[0] == '-') return true;
  return arg[0] == '/' && std::strlen(arg) <= SLASH_OPTION_MAX_LENGTH;
}

// The first letter of the next argument when it is an option; nullptr at a non-option
// argument (which stays for the caller), after "-" or "--", or at the end.
static char* next_argument(int argc, char* const argv[]) {
  if (optind >= argc) {
    optnext = nullptr;
    return nullptr;
  }
  char* arg = argv[optind];
  if (arg == nullptr || !is_option_argument(arg)) {
    end_of_options();
    return nullptr;
  }
  ++optind;
  if (std::strcmp(arg, "-") == 0 || std::strcmp(arg, "--") == 0) {
    end_of_options();
    return nullptr;
  }
  return arg + 1;
}

// The value of an option that takes one: the rest of its argument, else the next argument.
static char* take_value(char* position, int argc, char* const argv[]) {
  if (position[1] != '\0') return position + 1;
  if (optind < argc) return argv[optind++];
  return nullptr;
}

int getopt(int argc, char* const argv[], const char* option_list) {
  char* position = next_in_group();
  if (!position) position = next_argument(argc, argv);
  if (!position) return -1;

  int candidate = static_cast<unsigned char>(*position);
  // A colon comes back as itself and changes nothing: inside a group optnext still marks
  // it, so the next call moves on.
  if (candidate == ':') return ':';

  const char* listed = candidate != '\0' && option_list ? std::strchr(option_list, candidate) : nullptr;
  optarg = nullptr;
  optnext = nullptr;
  if (!listed) return candidate;
  if (listed[1] == ':')
    optarg = take_value(position, argc, argv);
  else
    optnext = position;
  return candidate;
}

}  // namespace qmt
