// The catalog message numbers the library and its programs use, each named once. They
// sit on the ground floor beside the shared types, so every folder may name them.
// Every number here must exist in the shipped catalogs (a test checks the built one),
// except the earlier numbers of MSG_RENUMBERED, which only old logs hold.
#pragma once

#include "diag/qmt.h"

namespace qmt {

// Catalog bookkeeping.
inline constexpr msg_index_t MSG_CATALOG_VERSION = 4;      // the version text, "1000"
inline constexpr msg_index_t MSG_CATALOG_WRONG_VERSION = 5;

// Library failures.
inline constexpr msg_index_t MSG_OUT_OF_MEMORY = 101;
inline constexpr msg_index_t MSG_NO_SPACE = 102;
inline constexpr msg_index_t MSG_FILE_SYSTEM = 104;
inline constexpr msg_index_t MSG_HEADER_TYPE_WRONG = 110;
inline constexpr msg_index_t MSG_HEADER_NOTICE_WRONG = 111;
inline constexpr msg_index_t MSG_RECORD_MARKER_WRONG = 112;
inline constexpr msg_index_t MSG_FILE_CRC_WRONG = 113;
inline constexpr msg_index_t MSG_FILE_DAMAGED = 114;
inline constexpr msg_index_t MSG_FILE_EXISTS = 116;
inline constexpr msg_index_t MSG_NO_SUCH_FILE = 117;
inline constexpr msg_index_t MSG_NO_ACCESS = 118;
inline constexpr msg_index_t MSG_FILESPEC_TOO_LONG = 119;
inline constexpr msg_index_t MSG_REQUIREMENTS_NOT_MET = 125;
inline constexpr msg_index_t MSG_NOT_A_NUMBER = 134;
inline constexpr msg_index_t MSG_NO_TEMP_SPACE = 173;
inline constexpr msg_index_t MSG_BAD_HANDLE = 345;
inline constexpr msg_index_t MSG_FILE_NAME = 1000;  // names the file involved

// Numbers that may be stored in a log besides those up to MSG_MAX_STATIC_ID.
inline constexpr msg_index_t MSG_MAX_STATIC_ID = 1000;
inline constexpr msg_index_t MSG_CONNECTION_LOST = 316;  // what older connection-loss numbers become
inline constexpr msg_index_t MSG_INFO_SENSE_DATA = 2353;
inline constexpr msg_index_t MSG_RUNTST_STOP_REQUESTED = 2354;
inline constexpr msg_index_t MSG_FILE_VERSION_LOG = 2355;

// Messages renumbered since logs were first written: a loaded record's earlier number
// becomes the current one.
struct msg_renumbering {
  msg_index_t earlier;
  msg_index_t current;
};
inline constexpr msg_renumbering MSG_RENUMBERED[] = {
    {2625, MSG_RUNTST_STOP_REQUESTED}, {2365, MSG_RUNTST_STOP_REQUESTED}, {2669, MSG_RUNTST_STOP_REQUESTED},
    {2622, MSG_RUNTST_STOP_REQUESTED}, {2646, MSG_RUNTST_STOP_REQUESTED}, {1633, MSG_CONNECTION_LOST},
    {1636, MSG_CONNECTION_LOST},       {1574, MSG_CONNECTION_LOST},       {1579, MSG_CONNECTION_LOST},
    {1581, MSG_CONNECTION_LOST},       {1582, MSG_CONNECTION_LOST},       {1584, MSG_CONNECTION_LOST},
    {2570, MSG_FILE_VERSION_LOG},      {2879, MSG_FILE_VERSION_LOG},      {2527, MSG_FILE_VERSION_LOG},
    {2561, MSG_FILE_VERSION_LOG},
};

// The number a stored message number stands for today: an earlier number becomes its
// current one, every other number stays.
constexpr msg_index_t msg_current_number(msg_index_t stored) {
  for (const msg_renumbering& r : MSG_RENUMBERED)
    if (r.earlier == stored) return r.current;
  return stored;
}

// Formatter banner, headings and errors.
inline constexpr msg_index_t MSG_BANNER = 2702;
inline constexpr msg_index_t MSG_PRODUCT_NAMES = 2703;
inline constexpr msg_index_t MSG_BANNER_LEVEL = 2708;
inline constexpr msg_index_t MSG_NO_DESCRIPTOR = 2827;
inline constexpr msg_index_t MSG_SECOND_FILE_NAME = 2828;
inline constexpr msg_index_t MSG_UNKNOWN_OPTION = 2829;
inline constexpr msg_index_t MSG_RUN_FAILED = 2830;
inline constexpr msg_index_t MSG_NO_FILE_NAME = 2831;
inline constexpr msg_index_t MSG_LOG_HEADING = 2832;
inline constexpr msg_index_t MSG_USAGE = 2834;

// Status report sections.
inline constexpr msg_index_t MSG_REPORT_RETURN_CODE = 2709;
inline constexpr msg_index_t MSG_REPORT_PRIMARY = 2710;
inline constexpr msg_index_t MSG_REPORT_ADVANCED = 2711;
inline constexpr msg_index_t MSG_REPORT_INFO = 2712;
inline constexpr msg_index_t MSG_REPORT_LOG = 2713;
inline constexpr msg_index_t MSG_REPORT_SOURCE = 2714;
inline constexpr msg_index_t MSG_REPORT_CAPTURE_TIME = 2715;
inline constexpr msg_index_t MSG_REPORT_RECEIVE_TIME = 2716;
inline constexpr msg_index_t MSG_REPORT_LOCATION = 2717;
// Location names: MSG_REPORT_LOCATION + location (console, client, server, master).
inline constexpr msg_index_t MSG_LOCATION_CONSOLE = 2718;
inline constexpr msg_index_t MSG_LOCATION_CLIENT = 2719;
inline constexpr msg_index_t MSG_LOCATION_SERVER = 2720;
inline constexpr msg_index_t MSG_LOCATION_MASTER = 2721;
inline constexpr msg_index_t MSG_LOCATION_CONSOLE_TYPE3 = 2722;  // console, product type 3
inline constexpr msg_index_t MSG_LOCATION_TYPE4 = 2723;          // every location, product type 4

// Log writer failures.
inline constexpr msg_index_t MSG_LOG_NOT_READY = 120;  // not started, or no log file named
inline constexpr msg_index_t MSG_LOG_ENTRY_TOO_LARGE = 121;
inline constexpr msg_index_t MSG_LOG_TAIL_FOREIGN = 122;  // the log's end is no whole entry; appended behind it
inline constexpr msg_index_t MSG_LOG_ENTRY_BEING_WRITTEN = 123;  // a reader meets a last entry a writer still holds

// Reading past damage.
inline constexpr msg_index_t MSG_RESYNC_NO_RECORD = 126;  // no record in the bytes a resync scans
inline constexpr msg_index_t MSG_TEXT_UNTERMINATED = 127;  // a text field without its zero byte

}  // namespace qmt
