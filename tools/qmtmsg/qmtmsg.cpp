// qmtmsg: the catalog tool. Compiles the readable catalog source into the binary
// catalog the library loads, prints a catalog back as source, and checks a catalog.
// Exit codes: 0 success, 1 a bad input, 2 a usage error.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "catalog/copyrite.h"
#include "storage/convert.h"
#include "tools/common/args.h"
#include "tools/common/infile.h"
#include "tools/common/cleanup.h"
#include "tools/common/outfile.h"
#include "tools/qmtmsg/catalog_file.h"
#include "tools/qmtmsg/source.h"
#include "tools/version.h"

namespace {

using qmt_tools::kExitBadInput;
using qmt_tools::kExitOk;
using qmt_tools::kExitUsage;

const char usage_text[] =
    "Usage: qmtmsg compile SOURCE -o CATALOG\n"
    "       qmtmsg dump CATALOG\n"
    "       qmtmsg check CATALOG\n"
    "       qmtmsg --help | --version\n"
    "\n"
    "compile  turns a catalog source into a binary message catalog. The entries are\n"
    "         sorted and the sentinel 32000 is added when the source lacks it.\n"
    "         Nothing is written when the source has errors.\n"
    "dump     prints a catalog as source; compiling the dump gives the same bytes.\n"
    "check    verifies CRC, notice, marker, file type, record count, records in\n"
    "         ascending order, the sentinel and the version \"1000\".\n"
    "\n"
    "Options: -o, --output CATALOG (- for standard output); -h, --help; --version.\n"
    "A SOURCE or CATALOG of - is standard input.\n"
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
  return kExitUsage;
}

// The largest catalog the loader takes: the CRC header, the longest notice, marker, type
// and count, then the most records, each with the longest text.
constexpr std::size_t LARGEST_CATALOG = qmt::CATALOG_CRC_SIZE +
                                        (qmt::CONVERT_STRING_OVERHEAD + qmt::CONVERT_MAX_STRING_LENGTH) +
                                        qmt::RECORD_MARKER_SIZE + 1 + 4 + qmtmsg::MAX_ENTRIES_BYTES;

void print_problems(const qmtmsg::Problems& problems, const std::string& prefix) {
  for (const qmtmsg::Problem& p : problems) std::cerr << prefix << p.where << ": " << p.what << "\n";
}

// The source of the largest catalog, every byte of its texts written as an escape.
constexpr std::size_t LARGEST_SOURCE = 4 * LARGEST_CATALOG;

int compile(const std::string& source_path, const std::string& catalog_path) {
  std::string error;
  qmt_tools::TextInput source(source_path, LARGEST_SOURCE, "the source of the largest catalog");
  if (!source.open(&error)) {
    std::cerr << "qmtmsg: " << error << "\n";
    return kExitBadInput;
  }
  qmtmsg::Problems problems;
  std::string notice;
  qmtmsg::Entries entries =
      qmtmsg::parse_source(source.stream(), qmt_tools::infile_name(source_path), problems, &notice);
  bool whole = source.finish(&error);
  if (!problems.empty() || !whole) {
    if (source.read_whole_lines()) print_problems(problems, "");
    // An input that ended early is refused for that too, after what its lines said.
    if (!whole) {
      std::cerr << "qmtmsg: " << error << "\n";
      return kExitBadInput;
    }
    std::cerr << "qmtmsg: " << problems.size() << (problems.size() == 1 ? " error" : " errors")
              << "; no catalog written\n";
    return kExitBadInput;
  }
  // The library's protected writer builds the whole catalog in a folder of the tool's
  // own; then it goes into what the output name names, or nowhere.
  std::string bytes;
  qmt_tools::ScratchFile scratch;
  if (!scratch.made()) {
    std::cerr << "qmtmsg: cannot make a scratch folder: " << std::strerror(errno) << "\n";
    return kExitBadInput;
  }
  if (!qmtmsg::write_catalog(entries, scratch.path(), error, notice)) {
    std::cerr << "qmtmsg: " << catalog_path << ": cannot write the catalog: " << error << "\n";
    return kExitBadInput;
  }
  if (!scratch.take(&bytes, &error) || !qmt_tools::outfile_write(catalog_path, bytes, &error)) {
    std::cerr << "qmtmsg: " << error << "\n";
    return kExitBadInput;
  }
  return kExitOk;
}

// Reads a catalog's layout; false (with its problem printed) when it cannot be read.
bool load_catalog(const std::string& path, std::vector<std::uint8_t>& bytes, qmtmsg::Catalog& catalog) {
  std::string content, error;
  if (!qmt_tools::infile_read(path, LARGEST_CATALOG, "the largest catalog", &content, &error)) {
    std::cerr << "qmtmsg: " << error << "\n";
    return false;
  }
  bytes.assign(content.begin(), content.end());
  qmtmsg::Problems problems;
  catalog = qmtmsg::read_catalog(bytes, problems);
  print_problems(problems, qmt_tools::infile_name(path) + ": ");
  return problems.empty();
}

int dump(const std::string& path) {
  std::vector<std::uint8_t> bytes;
  qmtmsg::Catalog catalog;
  if (!load_catalog(path, bytes, catalog)) return kExitBadInput;
  std::cout << qmtmsg::write_source(catalog.entries, qmt_tools::infile_name(path), catalog.notice);
  return kExitOk;
}

int check(const std::string& path) {
  std::vector<std::uint8_t> bytes;
  qmtmsg::Catalog catalog;
  if (!load_catalog(path, bytes, catalog)) return kExitBadInput;
  qmtmsg::Problems problems;
  qmtmsg::check_rules(catalog, bytes.size(), problems);
  std::string name = qmt_tools::infile_name(path);
  print_problems(problems, name + ": ");
  if (!problems.empty()) return kExitBadInput;
  std::cout << name << ": ok, " << catalog.entries.size() << " messages, version " << qmtmsg::VERSION_TEXT << "\n";
  return kExitOk;
}

const std::vector<qmt_tools::Option> kOptions = {
    {"output", 'o', "a catalog file name"},
    {"help", 'h', nullptr},
    {"version", 0, nullptr},
};

// The command named by the first operand, with the rest of the operands and the options.
int run_command(const qmt_tools::Arguments& a) {
  if (a.operands.empty()) return usage_error("no command given");
  const std::string& command = a.operands[0];
  std::vector<std::string> files(a.operands.begin() + 1, a.operands.end());
  if (command != "compile" && command != "dump" && command != "check")
    return usage_error("unknown command '" + command + "'");
  if (command == "compile") {
    if (files.empty()) return usage_error("compile needs a source file");
    if (files.size() > 1) return usage_error("compile takes one source, found '" + files[0] + "' and '" + files[1] + "'");
    if (!a.has("output")) return usage_error("compile needs -o CATALOG");
    return compile(files[0], a.value("output"));
  }
  if (a.has("output")) return usage_error(command + " takes no -o; it writes to standard output");
  if (files.size() != 1)
    return usage_error(command + (files.empty() ? " needs a catalog file" : " takes exactly one catalog file"));
  return command == "dump" ? dump(files[0]) : check(files[0]);
}

int run(int argc, char** argv) {
  qmt_tools::Arguments a;
  std::string problem = qmt_tools::args_parse(argc, argv, kOptions, &a);
  if (!problem.empty()) return usage_error(problem);
  if (a.has("help") || (!a.operands.empty() && a.operands[0] == "help")) {
    std::cout << usage_text;
    return kExitOk;
  }
  if (a.has("version")) {
    std::cout << "qmtmsg " << qmt::QMT_VERSION << "\n";
    return kExitOk;
  }
  return run_command(a);
}

}  // namespace

int main(int argc, char** argv) {
  // A file-size limit is a failed write to report, as a full disk is, not the end.
  std::signal(SIGXFSZ, SIG_IGN);
  // An interrupt, a termination or a hang-up leaves no temporary output file behind.
  qmt_tools::cleanup_install();
  qmt_tools::StandardOutput out;
  int code = kExitBadInput;
  try {
    code = run(argc, argv);
  } catch (const std::exception& e) {
    std::cerr << "qmtmsg: " << e.what() << "\n";
  }
  return out.finish("qmtmsg", code);
}
