// qmtmsg: the catalog tool. Compiles the readable catalog source into the binary
// catalog the library loads, prints a catalog back as source, and checks a catalog.
// Exit codes: 0 success, 1 a bad input, 2 a usage error.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "tools/common/outfile.h"
#include "tools/qmtmsg/catalog_file.h"
#include "tools/qmtmsg/source.h"

namespace {

constexpr int EXIT_OK = 0;
constexpr int EXIT_BAD_INPUT = 1;
constexpr int EXIT_USAGE = 2;

const char usage_text[] =
    "Usage: qmtmsg compile SOURCE -o CATALOG\n"
    "       qmtmsg dump CATALOG\n"
    "       qmtmsg check CATALOG\n"
    "       qmtmsg --help\n"
    "\n"
    "compile  turns a catalog source into a binary message catalog. The entries are\n"
    "         sorted and the sentinel 32000 is added when the source lacks it.\n"
    "         Nothing is written when the source has errors.\n"
    "dump     prints a catalog as source; compiling the dump gives the same bytes.\n"
    "check    verifies CRC, notice, marker, file type, record count, records in\n"
    "         ascending order, the sentinel and the version \"1000\".\n"
    "\n"
    "Source: one entry per message, comments start with #.\n"
    "  NUMBER [numbered | show=N] \"TEXT\"\n"
    "          \"MORE TEXT\"          (further quoted lines go on with the text)\n"
    "  numbered: the expanded message starts with its number prefix.\n"
    "  notice \"TEXT\"        (once: the catalog's notice in place of the built-in one)\n"
    "  Escapes: \\n line feed, \\t tab, \\r carriage return, \\\\, \\\", \\xHH any byte but 00.\n"
    "\n"
    "Exit status: 0 success, 1 a bad source or catalog, 2 a usage error.\n";

int usage_error(const std::string& what) {
  std::cerr << "qmtmsg: " << what << "\nTry 'qmtmsg --help'.\n";
  return EXIT_USAGE;
}

// The largest catalog the loader takes: the CRC header, the longest notice, marker, type
// and count, then the most records, each with the longest text.
constexpr std::size_t LARGEST_CATALOG = 4 + (2 + 65532 + 1) + 4 + 1 + 4 + qmtmsg::MAX_ENTRIES_BYTES;

// Reads the file at path into content; false with *reason set where it cannot be read or
// holds more than limit bytes (0: no limit).
bool read_whole(const std::string& path, std::string& content, std::size_t limit, std::string* reason) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return *reason = "cannot read", false;
  content.clear();
  char piece[65536];
  while (in.read(piece, sizeof piece) || in.gcount() > 0) {
    content.append(piece, static_cast<std::size_t>(in.gcount()));
    if (limit != 0 && content.size() > limit)
      return *reason = "longer than the largest catalog (" + std::to_string(limit) + " bytes)", false;
  }
  return !in.bad() || (*reason = "cannot read", false);
}

void print_problems(const qmtmsg::Problems& problems, const std::string& prefix) {
  for (const qmtmsg::Problem& p : problems) std::cerr << prefix << p.where << ": " << p.what << "\n";
}

int compile(const std::string& source_path, const std::string& catalog_path) {
  std::string source, reason;
  if (!read_whole(source_path, source, 0, &reason)) {
    std::cerr << "qmtmsg: " << source_path << ": cannot read the source\n";
    return EXIT_BAD_INPUT;
  }
  qmtmsg::Problems problems;
  std::string notice;
  qmtmsg::Entries entries = qmtmsg::parse_source(source, source_path, problems, &notice);
  if (!problems.empty()) {
    print_problems(problems, "");
    std::cerr << "qmtmsg: " << problems.size() << (problems.size() == 1 ? " error" : " errors")
              << "; no catalog written\n";
    return EXIT_BAD_INPUT;
  }
  // The library's protected writer builds the whole catalog in a folder of the tool's
  // own; then it goes into what the output name names, or nowhere.
  std::string error, bytes;
  qmt_tools::ScratchFile scratch;
  if (!scratch.made()) {
    std::cerr << "qmtmsg: cannot make a scratch folder: " << std::strerror(errno) << "\n";
    return EXIT_BAD_INPUT;
  }
  if (!qmtmsg::write_catalog(entries, scratch.path(), error, notice)) {
    std::cerr << "qmtmsg: " << catalog_path << ": cannot write the catalog: " << error << "\n";
    return EXIT_BAD_INPUT;
  }
  if (!scratch.take(&bytes, &error) || !qmt_tools::outfile_write(catalog_path, bytes, &error)) {
    std::cerr << "qmtmsg: " << error << "\n";
    return EXIT_BAD_INPUT;
  }
  return EXIT_OK;
}

// Reads a catalog's layout; false (with its problem printed) when it cannot be read.
bool load_catalog(const std::string& path, std::vector<std::uint8_t>& bytes, qmtmsg::Catalog& catalog) {
  std::string content, reason;
  if (!read_whole(path, content, LARGEST_CATALOG, &reason)) {
    std::cerr << "qmtmsg: " << path << ": " << (reason == "cannot read" ? "cannot read the catalog" : reason) << "\n";
    return false;
  }
  bytes.assign(content.begin(), content.end());
  qmtmsg::Problems problems;
  catalog = qmtmsg::read_catalog(bytes, problems);
  print_problems(problems, path + ": ");
  return problems.empty();
}

int dump(const std::string& path) {
  std::vector<std::uint8_t> bytes;
  qmtmsg::Catalog catalog;
  if (!load_catalog(path, bytes, catalog)) return EXIT_BAD_INPUT;
  std::cout << qmtmsg::write_source(catalog.entries, path, catalog.notice);
  std::cout.flush();
  return std::cout ? EXIT_OK : EXIT_BAD_INPUT;
}

int check(const std::string& path) {
  std::vector<std::uint8_t> bytes;
  qmtmsg::Catalog catalog;
  if (!load_catalog(path, bytes, catalog)) return EXIT_BAD_INPUT;
  qmtmsg::Problems problems;
  qmtmsg::check_rules(catalog, bytes.size(), problems);
  print_problems(problems, path + ": ");
  if (!problems.empty()) return EXIT_BAD_INPUT;
  std::cout << path << ": ok, " << catalog.entries.size() << " messages, version 1000\n";
  return EXIT_OK;
}

// compile's arguments: the source and "-o CATALOG" (or -oCATALOG, --output=CATALOG), in any order.
int compile_command(const std::vector<std::string>& args) {
  std::string source, output;
  bool have_output = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "-o" || a == "--output") {
      if (i + 1 == args.size()) return usage_error("option " + a + " needs a catalog file name");
      output = args[++i];
      have_output = true;
    } else if (a.rfind("--output=", 0) == 0) {
      output = a.substr(9);
      have_output = true;
    } else if (a.size() > 2 && a.rfind("-o", 0) == 0) {
      output = a.substr(2);
      have_output = true;
    } else if (a.size() > 1 && a[0] == '-') {
      return usage_error("unknown option '" + a + "' for compile");
    } else if (!source.empty()) {
      return usage_error("compile takes one source, found '" + source + "' and '" + a + "'");
    } else {
      source = a;
    }
  }
  if (source.empty()) return usage_error("compile needs a source file");
  if (!have_output || output.empty()) return usage_error("compile needs -o CATALOG");
  return compile(source, output);
}

}  // namespace

int main(int argc, char** argv) {
  // A file-size limit is a failed write to report, as a full disk is, not the end.
  std::signal(SIGXFSZ, SIG_IGN);
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  if (args.empty()) return usage_error("no command given");
  const std::string command = args[0];
  args.erase(args.begin());
  bool help_asked = command == "--help" || command == "-h" || command == "help";
  for (const std::string& a : args) help_asked = help_asked || a == "--help";
  if (help_asked) {
    std::cout << usage_text;
    return EXIT_OK;
  }
  if (command == "compile") return compile_command(args);
  if (command == "dump" || command == "check") {
    if (args.size() != 1 || (args[0].size() > 1 && args[0][0] == '-'))
      return usage_error(command + " takes exactly one catalog file");
    return command == "dump" ? dump(args[0]) : check(args[0]);
  }
  return usage_error("unknown command '" + command + "'");
}
