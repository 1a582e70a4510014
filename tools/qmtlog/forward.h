// qmtlog forward: follows logs as show -f does and sends every whole record to a syslog
// server as an RFC 5424 message, keeping per log a cursor of what the server has, so that
// a restart of either side loses nothing (records may arrive twice, never not at all).
#pragma once

#include <cstdint>
#include <ctime>
#include <string>

#include "tools/common/args.h"
#include "tools/qmtlog/read_options.h"
#include "tools/qmtlog/syslog_message.h"
#include "tools/qmtlog/syslog_transport.h"

namespace qmtlog {

struct ForwardOptions : ReadOptions {
  Endpoint to;
  std::string state;  // the cursors' folder
  bool from_start = false;
  bool once = false;
  std::uint64_t queue = 250000;  // records sent and not yet delivered, at most
  SyslogSettings message;
  TlsSettings tls;
};

// The records a forwarder keeps in flight when --queue is not given.
inline constexpr std::uint64_t kDefaultQueue = 250000;
// How long bytes the server's TCP took must stand without the connection failing before
// their records count as delivered.
inline constexpr int kGraceMilliseconds = 250;

const ReadCommand& forward_command();

// Takes forward's options and logs from args; an empty result means they were good.
std::string forward_parse(const qmt_tools::Arguments& args, std::time_t now, ForwardOptions* options);

// Runs forward; the exit code (0 done or stopped by a signal, 1 something could not be
// read or, with --once, delivered).
int forward_run(const ForwardOptions& options);

}  // namespace qmtlog
