// The end of a log: before a writer appends, the log must end on an entry boundary. The
// writers keep the last boundary they made beside the log (LOG.end), keyed by the log's
// device, inode and size, and load only the bytes behind it to check the end; a torn last
// entry is cut off, anything else there refuses the append. This module owns nothing:
// the writer lends it the records it loads with.
#pragma once

#include <cstdint>

#include "diag/qmt.h"

namespace qmt {

struct file_desc;
struct filespec_desc;
struct status_desc;

// The name beside the log that keeps the boundary: the log's name and this.
inline constexpr char LOGTAIL_SUFFIX[] = ".end";

// The records the check loads the log's last entries with.
struct logtail_scratch {
  file_desc* file;        // open from a check to logtail_finish
  status_desc* record;    // receives each loaded entry
  status_desc* error;     // receives the loader's failures
};

// Bytes cut off the end of a log; length 0 when nothing was cut.
struct logtail_repair {
  std::uint64_t offset;
  std::uint64_t length;
};

// Makes the log open on fd end on an entry boundary and puts it into *end. A torn last
// entry (it begins with the marker where the whole entries end, and the file ends inside
// it) is cut off and described in *repair. Anything else behind the last whole entry is
// QMT_RC_ERROR with MSG_LOG_TAIL_FOREIGN, the log left as it is.
// REQUIRES: fd open for reading and writing, the writers' lock held (loglock_write).
rc_t logtail_settle(int fd, const filespec_desc* log, logtail_scratch* scratch, std::uint64_t* end,
                    logtail_repair* repair, status_desc* error);
// Closes what logtail_settle opened on the log. REQUIRES: the caller's descriptor of the
// log closed first, since closing any descriptor of a file gives up the process's lock.
void logtail_finish(logtail_scratch* scratch);
// Keeps end as the boundary of the log open on fd, beside it and in this process.
// REQUIRES: the writers' lock held, the log ending on an entry boundary at end.
void logtail_remember(int fd, const filespec_desc* log, std::uint64_t end);
// Test-only: this process forgets the boundaries it knows.
void logtail_forget();

}  // namespace qmt
