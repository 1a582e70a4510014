// The installed layout: cmake --install into a staging directory (DESTDIR) puts the
// programs and their catalog together, links them from bin/, and prtrec finds that
// catalog however it is started; the Debian package holds the same layout.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/test_support.h"
#include "tests/tools/program_run.h"
#include "tools/version.h"

namespace {

namespace fs = std::filesystem;
using qmt_test::read_file;
using qmt_test::RunResult;
using qmt_test::run_program;
using qmt_test::shell_quoted;
using qmt_test::write_file;

const std::string kBin = QMT_PROGRAM_DIR;
const std::string kSample = QMT_EXAMPLE_DIR "/sample.log";
const std::vector<std::string> kPrograms = {"prtrec", "qmtlog", "qmtmsg"};
const std::vector<std::string> kManPages = {"prtrec.1.gz", "qmtlog.1.gz", "qmtmsg.1.gz"};

// Runs a shell command with its output in command.out; the exit code.
int shell(const std::string& command) {
  int status = std::system((command + " >command.out 2>&1").c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool is_link_to(const std::string& path, const std::string& target) {
  std::error_code ec;
  return fs::is_symlink(path, ec) && fs::read_symlink(path, ec).string() == target;
}

class Installed : public qmt_test::TempDirTest {
 protected:
  // Installs this build under the prefix /usr of the staging directory stage/.
  void install() {
    stage_ = dir_ + "/stage";
    ASSERT_EQ(shell("DESTDIR=" + shell_quoted(stage_) + " " + shell_quoted(QMT_CMAKE_COMMAND) + " --install " +
                    shell_quoted(QMT_BINARY_DIR) + " --prefix /usr"),
              0)
        << read_file("command.out");
    usr_ = stage_ + "/usr";
  }
  // A working directory holding a catalog of other texts, and the program beside it.
  void make_impostor_directory() {
    ASSERT_TRUE(fs::create_directory(dir_ + "/work"));
    std::string source = read_file(QMT_SOURCE_DIR "/messages/lqmt.src");
    std::size_t at = source.find("Torvanex Record Printer");
    ASSERT_NE(at, std::string::npos);
    write_file("impostor.src", source.replace(at, 8, "Impostor"));
    ASSERT_EQ(shell(shell_quoted(kBin + "/qmtmsg") + " compile impostor.src -o work/lqmt.msg"), 0)
        << read_file("command.out");
  }
  std::string stage_, usr_;
};

TEST_F(Installed, ProgramsAndCatalogSitTogetherAndBinHoldsRelativeLinks) {
  install();
  for (const std::string& p : kPrograms) {
    SCOPED_TRACE(p);
    struct stat info;
    ASSERT_EQ(lstat((usr_ + "/lib/prtrec/" + p).c_str(), &info), 0);
    EXPECT_TRUE(S_ISREG(info.st_mode) && (info.st_mode & S_IXOTH));
    EXPECT_TRUE(is_link_to(usr_ + "/bin/" + p, "../lib/prtrec/" + p));
  }
  EXPECT_EQ(read_file(usr_ + "/lib/prtrec/lqmt.msg"), read_file(kBin + "/lqmt.msg"));
  // Each page's footer names the project's version.
  for (const std::string& page : kManPages) {
    ASSERT_EQ(shell("gzip -dc " + shell_quoted(usr_ + "/share/man/man1/" + page) + " | head -n 1"), 0) << page;
    std::string title = read_file("command.out");
    EXPECT_NE(title.find(std::string("\"prtrec ") + qmt::QMT_VERSION + "\""), std::string::npos) << page << ": " << title;
  }
  EXPECT_NE(read_file(usr_ + "/share/doc/prtrec/copyright").find("Upstream-Name: prtrec"), std::string::npos);
  // Nothing outside the prefix, and nothing of the build's own (tests, libraries).
  std::vector<std::string> top;
  for (const auto& e : fs::directory_iterator(stage_)) top.push_back(e.path().filename().string());
  EXPECT_EQ(top, std::vector<std::string>{"usr"});
  EXPECT_FALSE(fs::exists(usr_ + "/lib/prtrec/qmt_tests"));
}

TEST_F(Installed, PrtrecFindsTheInstalledCatalogHoweverItIsStarted) {
  install();
  make_impostor_directory();
  ASSERT_EQ(chdir("work"), 0);
  // The catalog in the working directory is one a program beside it would use.
  ASSERT_EQ(shell("cp " + shell_quoted(kBin + "/prtrec") + " ./prtrec"), 0);
  RunResult beside = run_program("./prtrec", {kSample});
  ASSERT_NE(beside.out.find("Impostor Record Printer"), std::string::npos) << beside.out << beside.err;
  ASSERT_EQ(unlink("prtrec"), 0);

  RunResult built = run_program(kBin + "/prtrec", {kSample});
  ASSERT_EQ(built.code, 0) << built.err;
  const std::vector<std::pair<std::string, RunResult>> runs = {
      {"the link by a relative path", run_program("../stage/usr/bin/prtrec", {kSample})},
      {"the link by an absolute path", run_program(usr_ + "/bin/prtrec", {kSample})},
      {"the link through PATH", run_program("prtrec", {kSample}, "PATH=" + shell_quoted(usr_ + "/bin") + ":\"$PATH\" ")},
      {"the program by its real path", run_program(usr_ + "/lib/prtrec/prtrec", {kSample})},
  };
  for (const auto& [how, r] : runs) {
    SCOPED_TRACE(how);
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, built.out);
    EXPECT_NE(r.out.find("Torvanex Record Printer"), std::string::npos);
  }
  // The log tool, installed the same way, expands its messages with the same catalog.
  RunResult json = run_program("qmtlog", {"dump", "--json", kSample}, "PATH=" + shell_quoted(usr_ + "/bin") + ":\"$PATH\" ");
  EXPECT_EQ(json.code, 0) << json.err;
  EXPECT_EQ(json.out, run_program(kBin + "/qmtlog", {"dump", "--json", kSample}).out);
}

TEST_F(Installed, TheDebianPackageHoldsTheLayoutTheManualPagesAndTheCopyright) {
  if (shell("command -v dpkg-deb") != 0) GTEST_SKIP() << "dpkg-deb is not installed";
  ASSERT_EQ(shell(shell_quoted(QMT_CPACK_COMMAND) + " -G DEB -B " + shell_quoted(dir_ + "/package") + " --config " +
                  shell_quoted(std::string(QMT_BINARY_DIR) + "/CPackConfig.cmake")),
            0)
      << read_file("command.out");
  // The programs, the library, its development files and the Python module.
  std::vector<std::string> debs, names;
  for (const auto& e : fs::directory_iterator(dir_ + "/package"))
    if (e.path().extension() == ".deb") names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  const std::string v = std::string("_") + qmt::QMT_VERSION + "-1_";
  ASSERT_EQ(names, (std::vector<std::string>{"libprtrec-dev" + v + "amd64.deb", "libprtrec1" + v + "amd64.deb",
                                             "prtrec" + v + "amd64.deb", "python3-prtrec" + v + "all.deb"}));
  auto deb = [this](const std::string& name) { return dir_ + "/package/" + name; };
  debs.push_back(deb(names[2]));
  // The library's package: the versioned file and its soname link in the multiarch folder,
  // a symbols and a shlibs file, ldconfig through its trigger and no maintainer script.
  ASSERT_EQ(shell("{ dpkg-deb -c " + shell_quoted(deb(names[1])) + " && dpkg-deb -I " + shell_quoted(deb(names[1])) + "; }"), 0);
  std::string lib = read_file("command.out");
  for (const char* entry : {"./usr/lib/x86_64-linux-gnu/libprtrec.so.1 -> libprtrec.so.1.0.0",
                            "./usr/lib/x86_64-linux-gnu/libprtrec.so.1.0.0", " symbols", " shlibs", " triggers",
                            "Recommends: prtrec (="})
    EXPECT_NE(lib.find(entry), std::string::npos) << entry << "\n" << lib;
  EXPECT_EQ(lib.find("postinst"), std::string::npos) << lib;
  ASSERT_EQ(shell("{ dpkg-deb -c " + shell_quoted(deb(names[0])) + " && dpkg-deb -c " + shell_quoted(deb(names[3])) + "; }"), 0);
  std::string dev = read_file("command.out");
  for (const char* entry : {"./usr/include/prtrec/log.h", "./usr/lib/x86_64-linux-gnu/pkgconfig/prtrec.pc",
                            "./usr/lib/x86_64-linux-gnu/cmake/prtrec/prtrecConfig.cmake",
                            "./usr/lib/x86_64-linux-gnu/libprtrec.so -> libprtrec.so.1",
                            "./usr/lib/python3/dist-packages/prtrec/__init__.py"})
    EXPECT_NE(dev.find(entry), std::string::npos) << entry << "\n" << dev;

  ASSERT_EQ(shell("dpkg-deb -c " + shell_quoted(debs[0])), 0);
  std::string listing = read_file("command.out");
  std::vector<std::string> expected = {"./usr/lib/prtrec/lqmt.msg", "./usr/share/doc/prtrec/copyright"};
  for (const std::string& p : kPrograms) {
    expected.push_back("./usr/lib/prtrec/" + p + "\n");
    expected.push_back("./usr/bin/" + p + " -> ../lib/prtrec/" + p + "\n");
  }
  for (const std::string& page : kManPages) expected.push_back("./usr/share/man/man1/" + page);
  for (const std::string& entry : expected) EXPECT_NE(listing.find(entry), std::string::npos) << entry << "\n" << listing;

  ASSERT_EQ(shell("dpkg-deb -f " + shell_quoted(debs[0]) + " Package Version Maintainer Section"), 0);
  EXPECT_EQ(read_file("command.out"), std::string("Package: prtrec\nVersion: ") + qmt::QMT_VERSION +
                                          "-1\nMaintainer: prtrec maintainers <maintainers@prtrec.invalid>\n"
                                          "Section: utils\n");
  // The changelog's latest entry is this version's.
  ASSERT_EQ(shell("dpkg-deb -x " + shell_quoted(debs[0]) + " tree"), 0) << read_file("command.out");
  ASSERT_EQ(shell("gzip -dc tree/usr/share/doc/prtrec/changelog.Debian.gz | head -n 1"), 0);
  EXPECT_EQ(read_file("command.out").rfind(std::string("prtrec (") + qmt::QMT_VERSION + "-1) ", 0), 0u)
      << read_file("command.out");

  // The programs are position independent and bound at start with read-only relocations.
  if (shell("command -v readelf") == 0) {
    for (const std::string& p : kPrograms) {
      ASSERT_EQ(shell("readelf -dlW tree/usr/lib/prtrec/" + p), 0) << p;
      std::string elf = read_file("command.out");
      EXPECT_NE(elf.find("Flags: NOW PIE"), std::string::npos) << p << "\n" << elf;
      EXPECT_NE(elf.find("GNU_RELRO"), std::string::npos) << p;
    }
  }

  // md5sums covers every file, and Installed-Size is what the files take: at least their
  // bytes, at most one KiB more for each entry (not the targets of the links again).
  std::uintmax_t bytes = 0, entries = 0, files = 0;
  for (const auto& e : fs::recursive_directory_iterator("tree")) {
    ++entries;
    if (e.is_regular_file() && !e.is_symlink()) bytes += e.file_size(), ++files;
  }
  ASSERT_EQ(shell("cd tree && dpkg-deb -I " + shell_quoted(debs[0]) + " md5sums | tee ../sums | md5sum -c --quiet"), 0)
      << read_file("command.out");
  std::string sums = read_file("sums");
  EXPECT_EQ(static_cast<std::uintmax_t>(std::count(sums.begin(), sums.end(), '\n')), files) << sums;
  ASSERT_EQ(shell("dpkg-deb -f " + shell_quoted(debs[0]) + " Installed-Size"), 0);
  std::uintmax_t kib = std::stoull(read_file("command.out"));  // one field: its value alone
  EXPECT_GE(kib, bytes / 1024);
  EXPECT_LE(kib, bytes / 1024 + entries);
}

}  // namespace
