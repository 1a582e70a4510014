// One log record as a syslog message (RFC 5424) for a central log server: the capture
// time as its timestamp, the record's fields as one structured-data element, the primary
// message's expanded text as its message, the whole cut to a size the server takes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "tools/qmtlog/record.h"

namespace qmtlog {

// The example private enterprise number set aside for documentation: a site puts its own
// in --sd-id.
inline constexpr char kDefaultSdId[] = "qmtlog@32473";
inline constexpr char kDefaultAppName[] = "qmtlog";
// rsyslog's default largest message.
inline constexpr std::size_t kDefaultMaxSize = 8192;
// The size every receiver must take (RFC 5424): the header and the first parameters
// always fit in it.
inline constexpr std::size_t kSmallestMaxSize = 480;
// What stands at the end of a message text that was cut.
inline constexpr char kCutMarker[] = " [cut by qmtlog]";
// user.err.
inline constexpr int kDefaultPriority = 1 * 8 + 3;

struct SyslogSettings {
  std::string hostname;  // checked by syslog_check_hostname
  std::string app_name = kDefaultAppName;
  std::string sd_id = kDefaultSdId;
  std::size_t max_size = kDefaultMaxSize;
  int priority = kDefaultPriority;
};

// Where the record was read, and a damaged stretch read past just before it.
struct SyslogPlace {
  std::string_view file;
  std::uint64_t offset = 0;
  std::uint64_t skipped_bytes = 0;  // 0: none
  std::uint64_t skipped_offset = 0;
  std::string_view skipped_reason;
};

// Empty when text is a good HOSTNAME, APP-NAME or SD-ID (NAME@PEN); else what is wrong.
std::string syslog_check_hostname(std::string_view text);
std::string syslog_check_app_name(std::string_view text);
std::string syslog_check_sd_id(std::string_view text);

// Appends the message of one record (without the octet count of a TCP frame): at most
// settings.max_size bytes. REQUIRES: settings checked, max_size >= kSmallestMaxSize.
void syslog_append_message(std::string* out, const Record& record, const SyslogPlace& place,
                           const SyslogSettings& settings);

// Appends a parameter value with ], " and \ escaped and the bytes that are not UTF-8
// mapped as the JSON form maps them.
void syslog_append_param_value(std::string* out, std::string_view bytes);

}  // namespace qmtlog
