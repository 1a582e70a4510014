// forward's own options, apart from the forwarder: the log tool lists them in its option
// table and usage, while the forwarder itself, with the TLS and RELP libraries it links,
// is a program of its own (qmtlog-forward) that qmtlog starts for the command.
#include <cstdint>

#include "tools/qmtlog/forward.h"

namespace qmtlog {

const ReadCommand& forward_command() {
  static const ReadCommand command{"forward",
                                   {
                                       {"to", 0, "a URL"},
                                       {"state", 0, "a folder"},
                                       {"from-start", 0, nullptr},
                                       {"once", 0, nullptr},
                                       {"queue", 0, "a number of records"},
                                       {"hostname", 0, "a host name"},
                                       {"app-name", 0, "a name"},
                                       {"sd-id", 0, "NAME@NUMBER"},
                                       {"max-size", 0, "a number of bytes"},
                                       {"ca", 0, "a certificate file"},
                                       {"cert", 0, "a certificate file"},
                                       {"key", 0, "a key file"},
                                       {"insecure", 0, nullptr},
                                   },
                                   false,
                                   false,
                                   SIZE_MAX};
  return command;
}

}  // namespace qmtlog
