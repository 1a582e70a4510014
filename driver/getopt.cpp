#include "driver/getopt.h"

#include <cstring>

namespace qmt {

int optind = 1;
char* optarg = nullptr;
char* optnext = nullptr;

int getopt(int argc, char* const argv[], const char* option_list) {
  char* position = nullptr;

  if (optnext) {
    ++optnext;
    if (*optnext != '\0') position = optnext;
    else optnext = nullptr;  // the group is used up; never step past its end
  }

  if (!position) {
    if (optind >= argc) {
      optnext = nullptr;
      return -1;
    }
    char* arg = argv[optind++];
    if (arg == nullptr || (arg[0] != '-' && arg[0] != '/')) {
      --optind;
      optarg = nullptr;
      optnext = nullptr;
      return -1;
    }
    if (std::strcmp(arg, "-") == 0 || std::strcmp(arg, "--") == 0) {
      optarg = nullptr;
      optnext = nullptr;
      return -1;
    }
    position = arg + 1;
  }

  int candidate = static_cast<unsigned char>(*position);
  if (candidate == ':') {
    // Inside a group the colon is passed over, so the next call moves on.
    if (optnext) optnext = position;
    return ':';
  }

  const char* listed = candidate != '\0' && option_list ? std::strchr(option_list, candidate) : nullptr;
  if (!listed) {
    optarg = nullptr;
    optnext = nullptr;
    return candidate;
  }

  if (listed[1] == ':') {
    if (position[1] != '\0')
      optarg = position + 1;
    else if (optind < argc)
      optarg = argv[optind++];
    else
      optarg = nullptr;
    optnext = nullptr;
    return candidate;
  }

  optarg = nullptr;
  optnext = position;
  return candidate;
}

}  // namespace qmt
