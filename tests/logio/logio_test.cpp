// The log input layer: every kind of input (a file, standard input, a pipe, a FIFO, /dev/fd/N,
// gzip, xz and zstd files and streams, concatenated members, a slow pipe) gives the entries
// the plain file gives; damaged compressed streams end in damage where the decompressed log
// stops, with the decompressor's reason; rotated sets read as one log; refusals carry the
// system's reason; operands split into a label and a path.
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <sched.h>
#include <string>
#include <thread>
#include <vector>

#include "diag/myassert.h"
#include "logio/logio.h"
#include "status/status.h"
#include "status/status_raw.h"
#include "tests/support/test_support.h"

namespace {

using namespace qmt;

// One step as a caller sees it: where it stands, what it met and the bytes of a record.
struct Entry {
  std::string file_name;
  std::uint64_t offset;
  std::uint8_t step;
  std::string bytes;
  bool operator==(const Entry&) const = default;
};

void PrintTo(const Entry& entry, std::ostream* out) {
  *out << entry.file_name << "@" << entry.offset << " step " << int(entry.step) << " " << entry.bytes.size() << " bytes";
}

struct Walk {
  std::vector<Entry> entries;  // the last one is the end or the damage
  rc_t rc = QMT_RC_OKAY;
  std::uint64_t failed_offset = 0;
  std::string reason;
  std::string label;
};

void run(const std::string& command) { ASSERT_EQ(std::system(command.c_str()), 0) << command; }

// Writes bytes into fd (then closes it) from a thread of its own; slowly: one byte per write,
// each written only once the one before was read.
class Feeder {
 public:
  Feeder(int fd, std::string bytes, bool slow) : thread_([fd, bytes = std::move(bytes), slow] {
      for (std::size_t at = 0; at < bytes.size();) {
        std::size_t n = slow ? 1 : bytes.size() - at;
        ssize_t put = ::write(fd, bytes.data() + at, n);
        if (put <= 0) break;
        at += static_cast<std::size_t>(put);
        for (int waiting = 0; slow && ioctl(fd, FIONREAD, &waiting) == 0 && waiting > 0;) sched_yield();
      }
      ::close(fd);
    }) {}
  ~Feeder() { thread_.join(); }

 private:
  std::thread thread_;
};

class LogIo : public qmt_test::TempDirTest {
 protected:
  void SetUp() override {
    qmt_test::TempDirTest::SetUp();
    status_set_location(error_, STATUS_LOCATION_CONSOLE);
    myassert_set_quiet(true);
    run(std::string(QMT_PROGRAM_DIR "/genlog 300 7 m.log"));
    plain_ = qmt_test::read_file("m.log");
    ASSERT_GT(plain_.size(), 40000u);
  }
  void TearDown() override {
    myassert_set_quiet(false);
    // Only garbled records (which the loader reports) may have made assertion reports.
    std::uint32_t reports = myassert_take_quiet_count();
    if (!garbled_) {
      EXPECT_EQ(reports, 0u);
    }
    logio_delete(source_);
    status_delete(record_);
    status_delete(error_);
    qmt_test::TempDirTest::TearDown();
  }

  // Every entry of the open source up to its end or first damage, stepped or skimmed (in
  // a window smaller than the log; a skimmed entry's bytes are not taken).
  Walk walk_open(bool skim = false) {
    Walk walk;
    std::vector<std::uint8_t> kept(70000), window(20000);
    logio_keep(source_, kept.data(), static_cast<std::uint32_t>(kept.size()));
    if (skim) logio_set_window(source_, window.data(), static_cast<std::uint32_t>(window.size()));
    for (int guard = 0; guard < 100000; ++guard) {
      status_raw_fields fields{};
      walk.rc = logio_step(source_, skim ? &fields : nullptr);
      log_reader* reader = logio_reader(source_);
      Entry entry{logio_file_name(source_), logio_offset(source_), reader->step, ""};
      if (walk.rc == QMT_RC_OKAY && reader->step == LOG_STEP_RECORD) {
        entry.bytes.resize(log_reader_record_size(reader));
        EXPECT_EQ(log_reader_record_bytes(reader, reinterpret_cast<std::uint8_t*>(entry.bytes.data()), entry.bytes.size()),
                  QMT_RC_OKAY);
      }
      walk.entries.push_back(entry);
      if (walk.rc != QMT_RC_OKAY || (reader->step != LOG_STEP_RECORD && reader->step != LOG_STEP_SKIMMED)) {
        walk.failed_offset = reader->failed_offset;
        break;
      }
    }
    walk.reason = logio_reason(source_);
    walk.label = logio_label(source_);
    logio_close(source_);
    return walk;
  }
  Walk walk_path(const std::string& path, std::uint32_t options = 0, const char* label = nullptr, bool skim = false) {
    rc_t rc = logio_open(source_, path.c_str(), label, options, record_, error_);
    EXPECT_EQ(rc, QMT_RC_OKAY) << path << ": " << logio_reason(source_);
    if (rc != QMT_RC_OKAY) return {};
    return walk_open(skim);
  }
  // The bytes, fed through a pipe into the reader by descriptor.
  Walk walk_piped(const std::string& bytes, bool slow = false) {
    int ends[2];
    EXPECT_EQ(pipe(ends), 0);
    Feeder feeder(ends[1], bytes, slow);
    EXPECT_EQ(logio_open_fd(source_, ends[0], "pipe", nullptr, 0, record_, error_), QMT_RC_OKAY);
    ::close(ends[0]);
    return walk_open();
  }
  // The entries as the plain file gives them, under another file name.
  std::vector<Entry> expected(const std::string& name) {
    std::vector<Entry> entries = walk_path("m.log").entries;
    for (Entry& entry : entries) entry.file_name = name;
    return entries;
  }

  bool garbled_ = false;
  std::string plain_;
  logio_source* source_ = logio_new();
  status_desc* record_ = status_new();
  status_desc* error_ = status_new();
};

TEST_F(LogIo, EveryInputKindGivesThePlainFilesEntries) {
  // Compressed copies, found by their first bytes whatever their names; the concatenated
  // ones are two members (frames, streams) split inside an entry.
  std::string first = plain_.substr(0, 12345), second = plain_.substr(12345);
  qmt_test::write_file("first", first);
  qmt_test::write_file("second", second);
  run("gzip -c m.log > gz.bin && xz -c m.log > xz.bin && zstd -q -c m.log > zst.bin");
  run("gzip -c first > cat.gz && gzip -c second >> cat.gz && xz -c first > cat.xz && xz -c second >> cat.xz && "
      "zstd -q -c first > cat.zst && zstd -q -c second >> cat.zst");
  // A zstd stream may begin with a skippable frame (magic 0x184D2A5?, a size, that many bytes).
  qmt_test::write_file("skip.zst", std::string("\x5a\x2a\x4d\x18\x03\x00\x00\x00" "abc", 11) +
                                       qmt_test::read_file("zst.bin"));
  std::vector<Entry> plain = walk_path("m.log").entries;
  ASSERT_EQ(plain.size(), 301u);
  EXPECT_EQ(plain.back().step, LOG_STEP_END);
  EXPECT_EQ(plain.back().offset, plain_.size());

  for (const char* name : {"gz.bin", "xz.bin", "zst.bin", "cat.gz", "cat.xz", "cat.zst", "skip.zst"}) {
    EXPECT_EQ(walk_path(name).entries, expected(name)) << name;
    std::string compressed = qmt_test::read_file(name);
    EXPECT_EQ(walk_piped(compressed).entries, expected("pipe")) << name << " piped";
  }
  EXPECT_EQ(walk_piped(plain_).entries, expected("pipe"));
  EXPECT_EQ(walk_piped(plain_, true).entries, expected("pipe")) << "one byte per write";
  EXPECT_EQ(walk_piped(qmt_test::read_file("gz.bin"), true).entries, expected("pipe")) << "gzip, one byte per write";

  // /dev/fd/N and standard input.
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  {
    Feeder feeder(ends[1], plain_, false);
    std::string path = "/dev/fd/" + std::to_string(ends[0]);
    EXPECT_EQ(walk_path(path).entries, expected(path));
    ::close(ends[0]);
  }
  ASSERT_EQ(pipe(ends), 0);
  {
    Feeder feeder(ends[1], qmt_test::read_file("zst.bin"), false);
    int saved = dup(0);
    ASSERT_EQ(dup2(ends[0], 0), 0);
    ::close(ends[0]);
    Walk walk = walk_path("-");
    dup2(saved, 0);
    ::close(saved);
    EXPECT_EQ(walk.entries, expected("-"));
    EXPECT_EQ(walk.label, "stdin");
  }
  // A FIFO, its writer arriving after the open began.
  ASSERT_EQ(mkfifo("fifo", 0600), 0);
  std::thread writer([this] {
    int fd = ::open("fifo", O_WRONLY);
    Feeder feeder(fd, plain_, false);
  });
  Walk fifo = walk_path("fifo");
  writer.join();
  EXPECT_EQ(fifo.entries, expected("fifo"));
}

// The window is read ahead and gone back in: a file skims in it, a stream steps instead,
// and both meet the same entries.
TEST_F(LogIo, AStreamsSkimsAreSteps) {
  run("zstd -q -c m.log > m.zst");
  Walk file = walk_path("m.log", 0, nullptr, true);
  Walk stream = walk_path("m.zst", 0, nullptr, true);
  ASSERT_EQ(file.entries.size(), 301u);
  ASSERT_EQ(stream.entries.size(), file.entries.size());
  std::vector<Entry> plain = walk_path("m.log").entries;
  for (std::size_t i = 0; i + 1 < plain.size(); ++i) {
    EXPECT_EQ(file.entries[i].step, LOG_STEP_SKIMMED) << i;
    EXPECT_EQ(file.entries[i].offset, plain[i].offset) << i;
    EXPECT_EQ(stream.entries[i].step, LOG_STEP_RECORD) << i;
    EXPECT_EQ(stream.entries[i].offset, plain[i].offset) << i;
    EXPECT_EQ(stream.entries[i].bytes, plain[i].bytes) << i;
  }
  EXPECT_EQ(stream.entries.back().step, LOG_STEP_END);
}

TEST_F(LogIo, OnlyAPlainRegularFileIsSeekable) {
  run("gzip -c m.log > m.log.gz");
  ASSERT_EQ(logio_open(source_, "m.log", nullptr, 0, record_, error_), QMT_RC_OKAY);
  EXPECT_TRUE(logio_seekable(source_));
  EXPECT_EQ(logio_compression(source_), LOGIO_PLAIN);
  logio_close(source_);
  EXPECT_FALSE(logio_seekable(source_)) << "a closed source";
  ASSERT_EQ(logio_open(source_, "m.log.gz", "lab", 0, record_, error_), QMT_RC_OKAY);
  EXPECT_FALSE(logio_seekable(source_));
  EXPECT_EQ(logio_compression(source_), LOGIO_GZIP);
  EXPECT_STREQ(logio_label(source_), "lab");
  // Refused as a pipe refuses it.
  EXPECT_NE(log_reader_seek(logio_reader(source_), 0), QMT_RC_OKAY);
  ASSERT_EQ(error_->primary.repl_count, 2u);
  EXPECT_STREQ(error_->primary.repl_list[1], std::strerror(ESPIPE));
  logio_close(source_);
  EXPECT_EQ(logio_compression(source_), LOGIO_PLAIN) << "a closed source";
}

// What a damaged compressed stream still gives before its damage: every record of the log;
// the first records of the log; or anything (a flipped byte decompresses to other bytes
// until the stream's check finds it, and those may load as records).
enum class Before { kWhole, kPrefix, kGarbled };

// A log read from its compressed form ends as the compressed stream does.
struct Damage {
  const char* name;
  const char* compress;                       // the command making c.bin from m.log
  std::function<void(std::string*)> damage;  // of the compressed bytes
  const char* reason;                         // the reason, or the start it must have
  Before before;
};

TEST_F(LogIo, DamagedCompressedStreamsEndInDamageWithTheDecompressorsReason) {
  auto cut = [](std::size_t keep_back) { return [keep_back](std::string* s) { s->resize(s->size() - keep_back); }; };
  auto half = [](std::string* s) { s->resize(s->size() / 2); };
  auto flip = [](long from_end) { return [from_end](std::string* s) { (*s)[s->size() - from_end] ^= 0x10; }; };
  auto flip_middle = [](std::string* s) { (*s)[s->size() / 2] ^= 0x55; };
  auto garbage = [](std::string* s) { s->append("junk"); };
  const Damage cases[] = {
      {"gzip cut inside", "gzip -c m.log", half, "gzip: unexpected end of stream", Before::kPrefix},
      {"gzip without its trailer", "gzip -c m.log", cut(8), "gzip: unexpected end of stream", Before::kWhole},
      {"gzip wrong CRC", "gzip -c m.log", flip(8), "gzip: incorrect data check", Before::kWhole},
      {"gzip wrong size", "gzip -c m.log", flip(1), "gzip: incorrect length check", Before::kWhole},
      {"gzip trailing bytes", "gzip -c m.log", garbage, "gzip: trailing garbage after the compressed data",
       Before::kWhole},
      {"gzip flipped byte", "gzip -c m.log", flip_middle, "", Before::kGarbled},
      {"xz cut inside", "xz -c m.log", half, "xz: unexpected end of input", Before::kPrefix},
      {"xz without its footer", "xz -c m.log", cut(12), "xz: unexpected end of input", Before::kWhole},
      {"xz wrong footer", "xz -c m.log", flip(3), "xz: compressed data is corrupt", Before::kWhole},
      {"xz flipped byte", "xz -c m.log", flip_middle, "", Before::kGarbled},
      {"zstd cut inside", "zstd -q -c m.log", half, "zstd: unexpected end of stream", Before::kPrefix},
      // The last block is held back until its checksum is read.
      {"zstd wrong checksum", "zstd -q -c m.log", flip(1), "zstd: Restored data doesn't match checksum",
       Before::kPrefix},
      {"zstd trailing bytes", "zstd -q -c m.log", garbage, "zstd: ", Before::kWhole},
      {"zstd flipped byte", "zstd -q -c m.log", flip_middle, "", Before::kGarbled},
  };
  garbled_ = true;
  std::vector<Entry> plain = walk_path("m.log").entries;
  for (const Damage& c : cases) {
    SCOPED_TRACE(c.name);
    run(std::string(c.compress) + " > c.bin");
    std::string bytes = qmt_test::read_file("c.bin");
    c.damage(&bytes);
    qmt_test::write_file("c.bin", bytes);
    for (bool piped : {false, true}) {
      Walk walk = piped ? walk_piped(bytes) : walk_path("c.bin");
      for (Entry& entry : walk.entries) entry.file_name = "m.log";
      ASSERT_FALSE(walk.entries.empty());
      EXPECT_NE(walk.rc, QMT_RC_OKAY);
      EXPECT_EQ(walk.reason.rfind(c.reason, 0), 0u) << walk.reason;
      if (c.before == Before::kGarbled) continue;
      EXPECT_EQ(walk.entries.back().step, LOG_STEP_FIELD);
      EXPECT_LE(walk.failed_offset, plain_.size());
      ASSERT_LE(walk.entries.size(), plain.size());
      for (std::size_t i = 0; i + 1 < walk.entries.size(); ++i) EXPECT_EQ(walk.entries[i], plain[i]) << i;
      if (c.before == Before::kWhole) {
        EXPECT_EQ(walk.entries.size(), plain.size());
        EXPECT_EQ(walk.failed_offset, plain_.size());
      }
    }
  }
}

TEST_F(LogIo, ABombStopsAtTheFirstEntryItSpoils) {
  for (const char* compress : {"gzip -1", "zstd -q -1"}) {
    SCOPED_TRACE(compress);
    run(std::string("{ cat m.log; head -c 200000000 /dev/zero; } | ") + compress + " > bomb.bin");
    Walk walk = walk_path("bomb.bin");
    EXPECT_EQ(walk.entries.size(), 301u);
    EXPECT_EQ(walk.entries.back().step, LOG_STEP_MARKER);
    EXPECT_EQ(walk.entries.back().offset, plain_.size());
  }
}

// Streams that ask for more memory than a reader grants are refused with the reason.
TEST_F(LogIo, StreamsNeedingTooMuchMemoryAreRefused) {
  // A zstd frame header asking for a 2 GiB window.
  qmt_test::write_file("big.zst", std::string("\x28\xb5\x2f\xfd\x00\xa8", 6) + std::string(16, '\0'));
  // An xz stream whose block header asks for a 4 GiB dictionary.
  std::string flags("\x00\x01", 2);
  auto le32 = [](uLong v) { return std::string{char(v), char(v >> 8), char(v >> 16), char(v >> 24)}; };
  auto crc = [](const std::string& s) { return crc32(0, reinterpret_cast<const Bytef*>(s.data()), uInt(s.size())); };
  std::string block("\x02\x00\x21\x01\x28\x00\x00\x00", 8);
  qmt_test::write_file("big.xz", std::string("\xfd" "7zXZ\x00", 6) + flags + le32(crc(flags)) + block + le32(crc(block)) +
                                     std::string(64, '\0'));
  Walk zstd = walk_path("big.zst");
  EXPECT_EQ(zstd.reason, "zstd: Frame requires too much memory for decoding");
  EXPECT_EQ(zstd.entries.back().step, LOG_STEP_FIELD);
  Walk xz = walk_path("big.xz");
  EXPECT_EQ(xz.reason, "xz: the stream needs more than 256 MiB of memory");
  EXPECT_EQ(xz.entries.back().step, LOG_STEP_FIELD);
  EXPECT_EQ(xz.failed_offset, 0u);
}

TEST_F(LogIo, ARotatedSetReadsAsOneLogOldestFirst) {
  // Four files, two compressed, a gap at 3; names that are not of the set are left alone.
  std::vector<Entry> plain = walk_path("m.log").entries;
  std::size_t cuts[] = {0, plain[40].offset, plain[120].offset, plain[121].offset, plain_.size()};
  const char* names[] = {"r.log.4.gz", "r.log.2.zst", "r.log.1", "r.log"};
  for (int i = 0; i < 4; ++i) qmt_test::write_file("part", plain_.substr(cuts[i], cuts[i + 1] - cuts[i])),
      run(std::string(i == 0 ? "gzip -c" : i == 1 ? "zstd -q -c" : "cat") + " part > " + names[i]);
  qmt_test::write_file("r.log.bak", "not a log");
  qmt_test::write_file("r.log.05", "not a log");
  qmt_test::write_file("r.log.3x", "not a log");

  errno = ENOENT;  // left from the caller's last failure: the log is there all the same
  Walk walk = walk_path("r.log", LOGIO_OPEN_ROTATED, "ep");
  EXPECT_EQ(walk.label, "ep");
  ASSERT_EQ(walk.entries.size(), plain.size());
  for (std::size_t i = 0; i + 1 < plain.size(); ++i) {
    int member = i < 40 ? 0 : i < 120 ? 1 : i < 121 ? 2 : 3;
    EXPECT_EQ(walk.entries[i].file_name, names[member]) << i;
    EXPECT_EQ(walk.entries[i].offset, plain[i].offset - cuts[member]) << i;
    EXPECT_EQ(walk.entries[i].bytes, plain[i].bytes) << i;
  }
  EXPECT_EQ(walk.entries.back().step, LOG_STEP_END);

  // The log itself may be missing; the oldest files still read.
  ASSERT_EQ(unlink("r.log"), 0);
  walk = walk_path("r.log", LOGIO_OPEN_ROTATED);
  EXPECT_EQ(walk.entries.size(), 122u);
  EXPECT_EQ(walk.entries.back().file_name, "r.log.1");
}

// A file of a set that cannot be read is a failure of its own, named; the next step goes
// on with the file after it.
TEST_F(LogIo, AnUnreadableFileOfASetFailsAndTheSetGoesOn) {
  run("cp m.log r.log.2 && cp m.log r.log && mkdir r.log.1");
  ASSERT_EQ(logio_open(source_, "r.log", nullptr, LOGIO_OPEN_ROTATED, record_, error_), QMT_RC_OKAY);
  int records = 0;
  rc_t rc;
  while ((rc = logio_step(source_, nullptr)) == QMT_RC_OKAY && logio_reader(source_)->step == LOG_STEP_RECORD) ++records;
  EXPECT_EQ(records, 300);
  EXPECT_NE(rc, QMT_RC_OKAY);
  EXPECT_STREQ(logio_file_name(source_), "r.log.1");
  EXPECT_STREQ(logio_reason(source_), std::strerror(EISDIR));
  EXPECT_EQ(logio_offset(source_), 0u);
  while ((rc = logio_step(source_, nullptr)) == QMT_RC_OKAY && logio_reader(source_)->step == LOG_STEP_RECORD) ++records;
  EXPECT_EQ(rc, QMT_RC_OKAY);
  EXPECT_EQ(logio_reader(source_)->step, LOG_STEP_END);
  EXPECT_STREQ(logio_file_name(source_), "r.log");
  EXPECT_EQ(records, 600);
  logio_close(source_);
}

// The system's reason for a source that cannot be read, for a single file and a set.
TEST_F(LogIo, RefusalsCarryTheSystemsReason) {
  ASSERT_EQ(mkdir("dir", 0755), 0);
  ASSERT_EQ(chmod(dir_.c_str(), 0755), 0);
  qmt_test::write_file("secret", plain_);
  ASSERT_EQ(chmod("secret", 0), 0);
  struct Case {
    const char* path;
    std::uint32_t options;
    int error_number;
  } cases[] = {
      {"dir", 0, EISDIR},         {"missing", 0, ENOENT}, {"missing", LOGIO_OPEN_ROTATED, ENOENT},
      {"secret", 0, EACCES},      {"dir", LOGIO_OPEN_ROTATED, EISDIR},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.path) + (c.options ? " rotated" : ""));
    // As an unprivileged user, for whom permissions hold.
    int result[2];
    ASSERT_EQ(pipe(result), 0);
    pid_t child = fork();
    if (child == 0) {
      if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(99);
      rc_t rc = logio_open(source_, c.path, nullptr, c.options, record_, error_);
      int error_number = logio_error_number(source_);
      bool reason = std::string(logio_reason(source_)) == std::strerror(c.error_number);
      char report[3] = {char(rc != QMT_RC_OKAY), char(error_number), char(reason)};
      _exit(write(result[1], report, 3) == 3 ? 0 : 98);
    }
    ::close(result[1]);
    char report[3] = {};
    EXPECT_EQ(read(result[0], report, 3), 3);
    ::close(result[0]);
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(report[0], 1) << "refused";
    EXPECT_EQ(report[1], c.error_number);
    EXPECT_EQ(report[2], 1) << "the system's text";
  }
}

// A rotated set's members are named from its path, so a path longer than a name may be
// (601 characters, the room of a log's file name) is refused whole: never cut to the name of
// another file, here one that holds a log. A path that just fits is read.
TEST_F(LogIo, ARotatedSetWhosePathDoesNotFitIsRefused) {
  constexpr std::size_t kNameMax = 601;
  const std::string folder = std::string(200, 'd') + "/" + std::string(200, 'e');
  ASSERT_TRUE(std::filesystem::create_directories(folder));
  const std::string fits = folder + "/" + std::string(kNameMax - folder.size() - 1, 'f');
  qmt_test::write_file(fits, plain_);
  qmt_test::write_file(fits + "g", plain_ + plain_);
  const std::size_t plain_entries = walk_path("m.log").entries.size();
  ASSERT_GT(plain_entries, 0u);
  EXPECT_EQ(walk_path(fits, LOGIO_OPEN_ROTATED).entries.size(), plain_entries);
  EXPECT_NE(logio_open(source_, (fits + "g").c_str(), nullptr, LOGIO_OPEN_ROTATED, record_, error_), QMT_RC_OKAY);
  EXPECT_EQ(logio_error_number(source_), ENAMETOOLONG);
  EXPECT_FALSE(source_->opened);
}

TEST_F(LogIo, AProbeOfAFifoWithNoWriterOpensAtOnceAndReadsEmpty) {
  ASSERT_EQ(mkfifo("fifo", 0600), 0);
  Walk walk = walk_path("fifo", LOGIO_OPEN_PROBE);
  ASSERT_EQ(walk.entries.size(), 1u);
  EXPECT_EQ(walk.entries[0].step, LOG_STEP_END);
  EXPECT_EQ(walk.rc, QMT_RC_OKAY);
}

TEST(LogIoOperand, SplitsNameFromPath) {
  struct Case {
    const char* operand;
    bool split;
    const char* name;
    const char* path;
  } cases[] = {
      {"ep1=/var/log/a.log", true, "ep1", "/var/log/a.log"},
      {"ep=a=b", true, "ep", "a=b"},
      {"./a=b", false, "", "./a=b"},
      {"dir/a=b", false, "", "dir/a=b"},
      {"=a", false, "", "=a"},
      {"a=", false, "", "a="},
      {"plain.log", false, "", "plain.log"},
      {"-", false, "", "-"},
      {"toolongname=x", true, "toolo", "x"},  // cut to the name buffer
      {"sixsix=x", true, "sixsi", "x"},        // one longer than the buffer holds
      {"fivef=x", true, "fivef", "x"},         // as long as it holds
  };
  for (const Case& c : cases) {
    char name[6] = "junk";
    const char* path = nullptr;
    EXPECT_EQ(logio_split_operand(c.operand, name, sizeof name, &path), c.split) << c.operand;
    EXPECT_STREQ(name, c.name) << c.operand;
    EXPECT_STREQ(path, c.path) << c.operand;
  }
}

}  // namespace
