/*
 * Exercises the filespec record, a file name held as text together with path-only, name-only and
 * temporary flags. Each test starts with a fresh record in a temporary directory, applies setters
 * and compares the resulting text, parts and flags. What a setter does depends on the flags and
 * text left by earlier calls, so the order of calls within a test matters. Misuse is observed
 * through failed-assertion reports written to a file, which the tests count or search for the
 * exact condition.
 */
#include "storage/filespec.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <cstdlib>
#include <functional>
#include <optional>
#include <string>

#include "diag/calltree.h"
#include "diag/mem.h"
#include "diag/msgnum.h"
#include "status/status.h"
#include "tests/support/test_support.h"

namespace {

using qmt_test::StreamCapture;

// Sets or removes environment variables for one test and puts the old values back.
class EnvOverride {
 public:
  // A null value removes the variable, while "" leaves it existing but empty; the temporary name
  // tests rely on that difference. The old value has to be remembered before either change.
  void set(const char* name, const char* value) {
    remember(name);
    if (value)
      setenv(name, value, 1);
    else
      unsetenv(name);
  }
  // Runs on every way out of the test, including the early return of a failed ASSERT, so changed
  // variables do not reach the next test.
  ~EnvOverride() {
    for (auto& [name, value] : saved_) {
      if (value)
        setenv(name.c_str(), value->c_str(), 1);
      else
        unsetenv(name.c_str());
    }
  }

 private:
  // Only the first call for a name records anything. If TMP is removed and later set to
  // "/var/tmp", the second call must not save the test's own value as the original.
  void remember(const char* name) {
    for (auto& s : saved_)
      if (s.first == name) return;
    // The text is copied at once, because the pointer from getenv may become invalid when setenv
    // or unsetenv changes the variable.
    const char* old = std::getenv(name);
    saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
  }
  // An empty optional means the variable did not exist and must be unset again, which differs from
  // a saved empty string.
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

class Filespec : public qmt_test::TempDirTest {
 protected:
  // The base class goes first, so the temporary directory is in place before the record is
  // created. A failed ASSERT here keeps the test body from running with a null record.
  void SetUp() override {
    TempDirTest::SetUp();
    fs_ = qmt::filespec_new();
    ASSERT_NE(fs_, nullptr);
  }
  // Undoes SetUp in reverse order, the record first and then the base class.
  void TearDown() override {
    qmt::filespec_delete(fs_);
    TempDirTest::TearDown();
  }
  std::string text() { return qmt::filespec_get_filespec(fs_); }
  // The extract call is given no length, so the buffer must have the full FILESPEC_BUFFER_SIZE.
  std::string path() {
    char buffer[qmt::FILESPEC_BUFFER_SIZE];
    qmt::filespec_extract_path(fs_, buffer);
    return buffer;
  }
  std::string filename() {
    char buffer[qmt::FILESPEC_BUFFER_SIZE];
    qmt::filespec_extract_filename(fs_, buffer);
    return buffer;
  }
  // Null becomes "(null)" so that a path-only record, which yields null, can be told from a name
  // without extension, which yields "".
  std::string extension() {
    const char* e = qmt::filespec_get_extension(fs_);
    return e ? e : "(null)";
  }
  // Shows the three flags in fixed positions: "P--" is path-only, "-N-" name-only, and "-NT" a
  // temporary name without directory.
  std::string flags() {
    return std::string(fs_->path_only ? "P" : "-") + (fs_->filename_only ? "N" : "-") + (fs_->temp_file ? "T" : "-");
  }
  // Zero means that no assertion has been reported, so tests of valid input end by expecting 0.
  int reports() { return qmt_test::count_reports(qmt_test::assert_file()); }
  qmt::filespec_desc* fs_ = nullptr;
};

TEST_F(Filespec, NewIsEmptyWithoutFlags) {
  EXPECT_EQ(text(), "");
  EXPECT_EQ(flags(), "---");
  // Each of the two allocations may fail; neither leaves anything behind.
  for (std::uint32_t n : {1u, 2u}) {
    const std::int64_t live = qmt::mem_live_blocks();
    // Failing the first allocation tests the simple exit. Failing the second tests that the block
    // already obtained is released, which the live count would otherwise show.
    qmt::mem_fail_nth(n);
    EXPECT_EQ(qmt::filespec_new(), nullptr) << n;
    qmt::mem_fail_nth(0);
    EXPECT_EQ(qmt::mem_live_blocks(), live) << n;
  }
}

// The new path takes the place of any old directory. A separator is added only when the path does
// not end in one, and ':' counts as one, so "C:" gives "C:FILE.MSG". The path's own style of
// separator is kept.
TEST_F(Filespec, PathJoinsOrReplacesTheDirectory) {
  struct Case {
    const char* text;
    const char* path;
    const char* result;
  } cases[] = {
      {"FILE.MSG", "C:/DIR", "C:/DIR/FILE.MSG"},
      {"FILE.MSG", "C:/DIR/", "C:/DIR/FILE.MSG"},
      {"FILE.MSG", "C:\\DIR\\", "C:\\DIR\\FILE.MSG"},
      {"FILE.MSG", "C:", "C:FILE.MSG"},
      {"OLD/FILE.MSG", "NEW", "NEW/FILE.MSG"},
      {"C:\\OLD\\FILE.MSG", "/usr/share", "/usr/share/FILE.MSG"},
      {"FILE.MSG", ".", "./FILE.MSG"},
      {"FILE.MSG", "", "FILE.MSG"},
  };
  for (const auto& c : cases) {
    qmt::filespec_set_filespec(fs_, c.text);
    qmt::filespec_set_path(fs_, c.path);
    EXPECT_EQ(text(), c.result) << c.text << " + " << c.path;
    EXPECT_EQ(flags(), "---") << c.text << " + " << c.path;
  }
  EXPECT_EQ(reports(), 0);
}

TEST_F(Filespec, PathOnlyRecordTakesAFileNameNext) {
  qmt::filespec_set_path(fs_, "C:/DIR");
  EXPECT_EQ(text(), "C:/DIR");
  EXPECT_EQ(flags(), "P--");
  EXPECT_EQ(path(), "C:/DIR");
  // Asking a path-only record for its name or extension is allowed: it gives "" and null without a
  // report, as the count at the end confirms.
  EXPECT_EQ(filename(), "");
  EXPECT_EQ(extension(), "(null)");
  qmt::filespec_set_path(fs_, "D:/OTHER");  // a path-only record is replaced
  EXPECT_EQ(text(), "D:/OTHER");
  qmt::filespec_set_filename(fs_, "FILE.MSG");
  EXPECT_EQ(text(), "D:/OTHER/FILE.MSG");
  EXPECT_EQ(flags(), "---");
  // After the join the directory part includes its separator, whereas the path-only record
  // returned its text exactly as it was set.
  EXPECT_EQ(path(), "D:/OTHER/");
  EXPECT_EQ(filename(), "FILE.MSG");

  // A name given to an empty record makes it name-only; a path then joins it.
  qmt::filespec_set_filespec(fs_, "");
  qmt::filespec_set_filename(fs_, "LOG.BIN");
  EXPECT_EQ(flags(), "-N-");
  qmt::filespec_set_filename(fs_, "OTHER.BIN");  // a name-only record is replaced
  EXPECT_EQ(text(), "OTHER.BIN");
  qmt::filespec_set_path(fs_, "/var/log");
  EXPECT_EQ(text(), "/var/log/OTHER.BIN");
  EXPECT_EQ(flags(), "---");
  EXPECT_EQ(reports(), 0);
}

// An empty path must not leave path-only set, or the following name would carry both marks. The
// second half checks the reverse: an empty name followed by a path ends as path-only alone.
TEST_F(Filespec, EmptyPathThenNameKeepsTheFlagsApart) {
  qmt::filespec_set_path(fs_, "");
  qmt::filespec_set_filename(fs_, "FILE.MSG");
  EXPECT_EQ(flags(), "-N-");
  EXPECT_EQ(filename(), "FILE.MSG");
  qmt::filespec_set_filespec(fs_, "");
  qmt::filespec_set_filename(fs_, "");
  qmt::filespec_set_path(fs_, "C:/DIR");
  EXPECT_EQ(flags(), "P--");
  EXPECT_EQ(path(), "C:/DIR");
}

TEST_F(Filespec, ExtractingPartsSplitsAtTheLastSeparatorOfAnyKind) {
  qmt::filespec_set_filespec(fs_, "C:\\DIR\\FILE.MSG");
  EXPECT_EQ(filename(), "FILE.MSG");
  EXPECT_EQ(path(), "C:\\DIR\\");
  EXPECT_EQ(flags(), "---");

  qmt::filespec_set_filespec(fs_, "FILE.MSG");
  EXPECT_EQ(path(), "");
  EXPECT_EQ(filename(), "FILE.MSG");
  // The mark comes from extracting the parts, not from setting the text: filespec_set_filespec
  // alone leaves "---" even for a text without separator.
  EXPECT_EQ(flags(), "-N-") << "a text without separator is marked name-only";
  EXPECT_EQ(path(), "");

  struct Case {
    const char* text;
    const char* directory;
    const char* name;
  } cases[] = {
      {"A/B:C", "A/B:", "C"},      {"A:B\\C/D", "A:B\\C/", "D"}, {"C:FILE", "C:", "FILE"},
      {"DIR/", "DIR/", ""},        {"FILE", "", "FILE"},         {"", "", ""},
      {"/etc/passwd", "/etc/", "passwd"},
  };
  // These two functions work on a plain text without a record. The directory keeps the last
  // separator, so the two parts put together give the input back: "A/B:C" splits into "A/B:" and
  // "C".
  for (const auto& c : cases) {
    char directory[qmt::FILESPEC_BUFFER_SIZE];
    char name[qmt::FILESPEC_BUFFER_SIZE];
    qmt::filespec_get_path_from_filespec(c.text, directory);
    qmt::filespec_get_filename_from_filespec(c.text, name);
    EXPECT_STREQ(directory, c.directory) << c.text;
    EXPECT_STREQ(name, c.name) << c.text;
  }
}

// The search stops at the last separator, so the dot in "DIR.X/FILE" does not count. The last dot
// of the name decides, even when it is the first character, as in ".PROFILE", or the final one, as
// in "FILE.".
TEST_F(Filespec, ExtensionIsFoundFromTheEnd) {
  struct Case {
    const char* text;
    const char* extension;
  } cases[] = {
      {"FILE.TAR.GZ", ".GZ"}, {"DIR.X\\FILE", ""}, {"DIR.X/FILE", ""}, {".PROFILE", ".PROFILE"},
      {"FILE.", "."},         {"FILE", ""},        {"A/B.C", ".C"},
  };
  for (const auto& c : cases) {
    qmt::filespec_set_filespec(fs_, c.text);
    EXPECT_EQ(extension(), c.extension) << c.text;
  }
  qmt::filespec_set_filespec(fs_, "FILE.MSG");
  // The offset 4 is the length of "FILE". As the result points into the record, a caller must not
  // free it.
  EXPECT_EQ(qmt::filespec_get_extension(fs_), fs_->filespec + 4) << "a reference into the record's text";
  EXPECT_EQ(reports(), 0);
}

TEST_F(Filespec, SettingTheExtensionReplacesOrRemovesIt) {
  qmt::filespec_set_filespec(fs_, "DIR/FILE.MSG");
  qmt::filespec_set_extension(fs_, ".LOG");
  EXPECT_EQ(text(), "DIR/FILE.LOG");
  qmt::filespec_set_extension(fs_, "");
  EXPECT_EQ(text(), "DIR/FILE");
  qmt::filespec_set_extension(fs_, ".X");
  EXPECT_EQ(text(), "DIR/FILE.X");
  EXPECT_EQ(reports(), 0);

  StreamCapture err(stderr);
  // An extension must bring its own dot; the empty string used above is the one exception and
  // means removal.
  qmt::filespec_set_extension(fs_, "LOG");
  qmt::filespec_set_path(fs_, "");
  // Empties the record so that the next path makes it path-only; with a name still present the
  // path would be joined to it.
  qmt::filespec_set_filespec(fs_, "");
  qmt::filespec_set_path(fs_, "ONLY/A/PATH");
  qmt::filespec_set_extension(fs_, ".LOG");
  err.finish();
  EXPECT_EQ(text(), "ONLY/A/PATH") << "a path-only record has no extension to replace";
  std::string report = qmt_test::assert_file();
  EXPECT_NE(report.find("Failed assertion: *extension == '.'\n"), std::string::npos);
  EXPECT_NE(report.find("Failed assertion: filespec_desc->path_only == bFALSE\n"), std::string::npos);
  EXPECT_NE(report.find("Failed assertion: old_extension != NULL\n"), std::string::npos);
}

// The limit of 300 applies to directory and name separately, and the directory's separator counts.
// So 299 characters plus "/" fit, while 300 plus "/" make 301 and are refused, although the whole
// text is only 302 long.
TEST_F(Filespec, SafeSetterAcceptsPartsOf300AndRefuses301) {
  qmt::status_desc* status = qmt::status_new();
  qmt::status_set_location(status, qmt::STATUS_LOCATION_CONSOLE);
  const std::string dir300 = std::string(299, 'd') + "/";
  struct Case {
    std::string text;
    qmt::rc_t rc;
  } cases[] = {
      {std::string(300, 'n'), qmt::QMT_RC_OKAY},
      {dir300 + std::string(300, 'n'), qmt::QMT_RC_OKAY},
      {std::string(301, 'n'), qmt::QMT_RC_FILESPEC_TOO_LONG},
      {std::string(300, 'd') + "/x", qmt::QMT_RC_FILESPEC_TOO_LONG},
      {dir300 + std::string(301, 'n'), qmt::QMT_RC_FILESPEC_TOO_LONG},
  };
  for (const auto& c : cases) {
    // Every round starts from a name-only record, so a refusal can be seen to keep both text and
    // flag, and a success to replace both.
    qmt::filespec_set_filespec(fs_, "");
    qmt::filespec_set_filename(fs_, "previous");
    // The status object is shared by all rounds, so a code or message left from an earlier one
    // must not be mistaken for this result.
    qmt::status_reset(status);
    EXPECT_EQ(qmt::filespec_set_filespec_safe(fs_, c.text.c_str(), status), c.rc) << c.text.size();
    if (c.rc == qmt::QMT_RC_OKAY) {
      EXPECT_EQ(text(), c.text);
      EXPECT_EQ(flags(), "---");
      EXPECT_EQ(status->return_code, qmt::QMT_RC_OKAY);
    } else {
      EXPECT_EQ(text(), "previous");
      EXPECT_EQ(flags(), "-N-");
      EXPECT_EQ(status->return_code, qmt::QMT_RC_FILESPEC_TOO_LONG);
      EXPECT_EQ(status->primary.index, 119);
      EXPECT_EQ(status->primary.repl_count, 0u);
      EXPECT_EQ(status->advanced.index, qmt::MSG_FILE_NAME);
      // Has to be fatal, since the next statement reads the first replacement text.
      ASSERT_EQ(status->advanced.repl_count, 1u);
      // The replacement text is held in the slot's 512-byte buffer.
      std::string named = status->advanced.repl_list[0];
      // The 601-character case is compared on its first 511 characters, as one byte of the buffer
      // goes to the terminator. The 301 and 302-character cases fit whole.
      EXPECT_EQ(named, c.text.substr(0, qmt::STATUS_REPL_BUFFER_SIZE - 1));
    }
  }
  EXPECT_EQ(reports(), 0);
  qmt::status_delete(status);
}

// Unlike the safe setter, these setters report an overlong input and still store as much as fits.
TEST_F(Filespec, OverlongInputIsCutAtTheBuffer) {
  StreamCapture err(stderr);
  const std::string long_text(700, 'x');
  qmt::filespec_set_filespec(fs_, long_text.c_str());
  EXPECT_EQ(text(), long_text.substr(0, qmt::FILESPEC_FILESPEC_SIZE));

  qmt::filespec_set_filespec(fs_, (std::string(400, 'n') + ".MSG").c_str());
  qmt::filespec_set_path(fs_, std::string(400, 'p').c_str());
  // The overlong path is used in full, and the name gets what remains: 400 + 1 + 200 = 601
  // characters, so the end of the name and its ".MSG" are lost.
  EXPECT_EQ(text(), std::string(400, 'p') + "/" + std::string(200, 'n'));

  qmt::filespec_set_filespec(fs_, std::string(599, 'n').c_str());
  qmt::filespec_set_extension(fs_, ".LOG");
  // 599 + 4 would be 603 characters, so two are dropped and ".LOG" is stored as ".L".
  EXPECT_EQ(text(), std::string(599, 'n') + ".L");

  qmt::filespec_set_filespec(fs_, (std::string(500, 'd') + "/x").c_str());
  qmt::filespec_set_filename(fs_, std::string(300, 'f').c_str());
  // Directory and name would need 501 + 300 = 801 characters; only the final length is checked
  // here.
  EXPECT_EQ(text().size(), qmt::FILESPEC_FILESPEC_SIZE);
  err.finish();

  std::string report = qmt_test::assert_file();
  EXPECT_NE(report.find("Failed assertion: strlen(filespec) <= FILESPEC_FILESPEC_SIZE\n"), std::string::npos);
  EXPECT_NE(report.find("Failed assertion: strlen(path) < FILESPEC_PATH_SIZE\n"), std::string::npos);
  EXPECT_NE(report.find("Failed assertion: strlen(filespec_desc->filespec) + strlen(extension) <= "
                        "FILESPEC_FILESPEC_SIZE\n"),
            std::string::npos);
}

TEST_F(Filespec, TemporaryNamesCountAndWrapAt1000) {
  EnvOverride env;
  env.set("TORVANEX_TEMP", nullptr);
  env.set("TMP", nullptr);
  env.set("TEMP", nullptr);
  qmt::filespec_set_temp_filespec(fs_);
  std::string first = text();
  // Without a directory the name is 8 hexadecimal digits, a dot and 3 decimal digits, 12
  // characters in all. The number therefore starts at position 9.
  ASSERT_EQ(first.size(), 12u) << first;
  EXPECT_EQ(first.substr(0, 4), "0000");
  EXPECT_EQ(first.find_first_not_of("0123456789ABCDEF"), 8u);
  EXPECT_EQ(first[8], '.');
  EXPECT_EQ(flags(), "-NT");
  // The count may already have advanced in other tests of the same process, so later numbers are
  // compared with this one and not with a fixed start.
  unsigned first_counter = std::stoul(first.substr(9));

  qmt::filespec_set_temp_filespec(fs_);
  // The modulo covers a first number of 999, which is followed by 0.
  EXPECT_EQ(std::stoul(text().substr(9)), (first_counter + 1) % 1000);
  // Two names exist already and the loop makes 998 more, so the last is the 1000th, with the
  // number first + 999.
  for (int i = 2; i < 1000; ++i) qmt::filespec_set_temp_filespec(fs_);
  EXPECT_EQ(std::stoul(text().substr(9)), (first_counter + 999) % 1000);
  qmt::filespec_set_temp_filespec(fs_);
  EXPECT_EQ(text().substr(9), first.substr(9)) << "the 1001st name repeats the first number";
}

TEST_F(Filespec, TemporaryNamesUseTheFirstExistingVariable) {
  EnvOverride env;
  env.set("TORVANEX_TEMP", nullptr);
  env.set("TMP", "/var/tmp");
  env.set("TEMP", "/ignored");
  qmt::filespec_set_temp_filespec(fs_);
  // TMP is used before TEMP when both exist. "/var/tmp" gains a separator, giving 9 characters in
  // front of the 12 of the name.
  EXPECT_EQ(text().substr(0, 9), "/var/tmp/");
  EXPECT_EQ(text().size(), 9u + 12u);
  EXPECT_EQ(flags(), "--T");

  env.set("TMP", nullptr);
  qmt::filespec_set_temp_filespec(fs_);
  EXPECT_EQ(text().substr(0, 9), "/ignored/");

  // An empty TORVANEX_TEMP wins over TMP and gives a bare name that is not marked name-only.
  env.set("TORVANEX_TEMP", "");
  env.set("TMP", "/var/tmp");
  qmt::filespec_set_temp_filespec(fs_);
  EXPECT_EQ(text().size(), 12u) << text();
  EXPECT_EQ(flags(), "--T");

  // Any later change of the text drops the temporary mark.
  qmt::filespec_set_extension(fs_, ".TMP");
  EXPECT_EQ(flags(), "---");
  EXPECT_EQ(reports(), 0);
}

TEST_F(Filespec, DateAndSizeOfTheNamedFile) {
  qmt_test::write_file("five.bin", "12345");
  qmt::filespec_set_filespec(fs_, "five.bin");
  EXPECT_EQ(qmt::filespec_get_size(fs_), 5);
  // A date of our own choosing: comparing with the clock would race the file system's
  // finer clock at the turn of a second.
  const struct timespec times[2] = {{0, UTIME_OMIT}, {1000000007, 900000000}};
  // UTIME_OMIT leaves the access time alone. The modification time has a fraction of 0.9 seconds,
  // which the date must drop and not round up: 1000000007, not 1000000008.
  ASSERT_EQ(utimensat(AT_FDCWD, "five.bin", times, 0), 0);
  EXPECT_EQ(qmt::filespec_get_date(fs_), 1000000007);
  qmt::filespec_set_filespec(fs_, "missing.bin");
  // A missing file yields -1, which keeps it distinct from an empty file of size 0.
  EXPECT_EQ(qmt::filespec_get_size(fs_), -1);
  EXPECT_EQ(qmt::filespec_get_date(fs_), -1);
}

// Every operation given no descriptor reports it, named in the report's call trace, and
// changes nothing.
TEST_F(Filespec, MissingDescriptorIsReportedUnderTheOperationsName) {
  // Known content that the two extract operations must leave untouched when they have no
  // descriptor.
  char buffer[qmt::FILESPEC_BUFFER_SIZE] = "kept";
  const std::pair<const char*, std::function<void()>> operations[] = {
      {"filespec_delete", [] { qmt::filespec_delete(nullptr); }},
      {"filespec_set_filespec", [] { qmt::filespec_set_filespec(nullptr, "a"); }},
      {"filespec_set_filespec_safe",
       [] { EXPECT_EQ(qmt::filespec_set_filespec_safe(nullptr, "a", nullptr), qmt::QMT_RC_ERROR); }},
      {"filespec_set_temp_filespec", [] { qmt::filespec_set_temp_filespec(nullptr); }},
      {"filespec_get_filespec", [] { EXPECT_EQ(qmt::filespec_get_filespec(nullptr), nullptr); }},
      {"filespec_set_path", [] { qmt::filespec_set_path(nullptr, "d"); }},
      {"filespec_extract_path", [&buffer] { qmt::filespec_extract_path(nullptr, buffer); }},
      {"filespec_set_filename", [] { qmt::filespec_set_filename(nullptr, "a"); }},
      {"filespec_extract_filename", [&buffer] { qmt::filespec_extract_filename(nullptr, buffer); }},
      {"filespec_set_extension", [] { qmt::filespec_set_extension(nullptr, ".x"); }},
      {"filespec_get_extension", [] { EXPECT_EQ(qmt::filespec_get_extension(nullptr), nullptr); }},
  };
  qmt::calltree_init();
  // Supplies frame 0 of the traceback, so the operation under test must appear as frame 1.
  qmt::calltree_enter("main");
  for (const auto& [name, operation] : operations) {
    SCOPED_TRACE(name);
    // Removes the previous operation's report, so that the count of 1 below belongs to this
    // operation alone.
    std::remove("assert.err");
    StreamCapture err(stderr);
    operation();
    err.finish();
    const std::string report = qmt_test::assert_file();
    EXPECT_EQ(qmt_test::count_reports(report), 1) << report;
    // The line break after the name matters: without it, "filespec_set_filespec" would also match
    // a report made under "filespec_set_filespec_safe".
    EXPECT_NE(report.find(std::string("Failed assertion: filespec_desc != NULL\nCall traceback:\n     0 main\n     1 ") +
                          name + "\n"),
              std::string::npos)
        << report;
  }
  qmt::calltree_leave("main");
  qmt::calltree_cleanup();
  EXPECT_STREQ(buffer, "kept");
}

TEST_F(Filespec, CopyTakesTextAndFlags) {
  qmt::filespec_desc* other = qmt::filespec_new();
  qmt::filespec_set_temp_filespec(fs_);
  qmt::filespec_copy(other, fs_);
  EXPECT_STREQ(other->filespec, fs_->filespec);
  // The texts must be equal but held in separate storage, so that changing or deleting one record
  // does not affect the other.
  EXPECT_NE(other->filespec, fs_->filespec);
  EXPECT_EQ(other->temp_file, qmt::bTRUE);
  EXPECT_EQ(other->filename_only, fs_->filename_only);
  // Each flag is copied on its own, set and clear, so a flag left uncopied shows.
  for (qmt::flag_t qmt::filespec_desc::*flag :
       {&qmt::filespec_desc::path_only, &qmt::filespec_desc::filename_only, &qmt::filespec_desc::temp_file}) {
    // The source gets the tested flag as value and the other two as its opposite, while the target
    // starts with all three opposite. For bTRUE the target goes from 0,0,0 to a single 1, so a
    // flag that was not copied would stay 0 and fail.
    for (qmt::flag_t value : {qmt::bTRUE, qmt::bFALSE}) {
      fs_->path_only = fs_->filename_only = fs_->temp_file = static_cast<qmt::flag_t>(!value);
      fs_->*flag = value;
      other->path_only = other->filename_only = other->temp_file = static_cast<qmt::flag_t>(!value);
      qmt::filespec_copy(other, fs_);
      EXPECT_EQ(other->path_only, fs_->path_only);
      EXPECT_EQ(other->filename_only, fs_->filename_only);
      EXPECT_EQ(other->temp_file, fs_->temp_file);
    }
  }
  // The fixture deletes only its own record, so the second one must be released here.
  qmt::filespec_delete(other);
}

}  // namespace
