// qmtlog: makes logs from readable descriptions, dumps logs as descriptions, and checks
// logs without formatting them.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <functional>
#include <iostream>
#include <string>
#include <vector>

#include "catalog/msgcheck.h"
#include "catalog/msgfile.h"
#include "catalog/product.h"
#include "driver/args.h"
#include "driver/gcommon.h"
#include "tools/qmtlog/description.h"
#include "tools/qmtlog/logjson.h"
#include "tools/qmtlog/logmake.h"
#include "tools/qmtlog/logread.h"
#include "tools/qmtlog/show.h"
#include "diag/myassert.h"
#include "tools/qmtlog/stats_command.h"

namespace {

constexpr int kDone = 0;
constexpr int kBadInput = 1;
constexpr int kUsage = 2;

const char kUsageText[] =
    "usage: qmtlog make DESCRIPTION -o LOG [--append]\n"
    "       qmtlog dump [--json] [--resync] LOG\n"
    "       qmtlog check [--resync] LOG\n"
    "       qmtlog show [-n N] [--since TIME] [--until TIME] [--location L] [--code N,...]\n"
    "                   [--message N] [--grep TEXT [-i]] [-r] [-f] [--json] [--resync] LOG...\n"
    "       qmtlog stats [--bucket WIDTH] [--utc] [--json] [FILTERS of show] [--resync] LOG...\n"
    "       qmtlog --help\n";

const char kHelpText[] =
    "\n"
    "  make   writes one log entry per record of DESCRIPTION (- for standard input)\n"
    "         through the log writer: a new LOG, or added to LOG with --append\n"
    "  dump   prints the description of every record of LOG, as make reads it;\n"
    "         with --json one JSON object per record (JSON Lines), the messages\n"
    "         expanded with the catalog beside the program\n"
    "  check  reads LOG to its end and reports its records or its first damaged entry\n"
    "  show   prints the records that pass the filters as prtrec reports them: -n the\n"
    "         last N, --since/--until by capture time (2026-12-24 06:00, -15min, today),\n"
    "         --location, --code, --message, --grep (-i: any case), -r newest first,\n"
    "         -f follow the log as it grows; several logs are merged by capture time\n"
    "  stats  counts the records that pass the filters of show by location, return\n"
    "         code and message and draws them over time; --json for one JSON object\n"
    "  --resync  (show, stats, dump, check) reads on past a damaged stretch and reports it\n"
    "\n"
    "Exit codes: 0 done, 1 bad description or damaged or unreadable log, 2 usage error.\n";

int usage_error(const std::string& problem) {
  std::cerr << "qmtlog: " << problem << "\n" << kUsageText;
  return kUsage;
}

int open_failure(const std::string& name, const std::string& reason) {
  std::cerr << "qmtlog: " << name << ": cannot open: " << reason << "\n";
  return kBadInput;
}

// Output that could not be written is a failure of the command.
int finish_output(int code) {
  std::cout.flush();
  if (!std::cout) {
    std::cerr << "qmtlog: standard output: write failed\n";
    return kBadInput;
  }
  return code;
}

int run_make(const std::string& description_name, const std::string& log, bool append) {
  std::ifstream file;
  if (description_name != "-") {
    errno = 0;
    file.open(description_name);
    if (!file) return open_failure(description_name, std::strerror(errno));
  }
  std::istream& in = description_name == "-" ? std::cin : file;
  qmtlog::Description description;
  std::size_t line = 0;
  std::string error;
  if (!qmtlog::parse_description(in, &description, &line, &error)) {
    std::cerr << description_name << ":" << line << ": " << error << "\n";
    return kBadInput;
  }
  if (!qmtlog::make_log(description, description_name, log, append, &error)) {
    std::cerr << error << "\n";
    return kBadInput;
  }
  return kDone;
}


void report_damage(const std::string& log, const qmtlog::ReadResult& r) {
  std::cerr << "qmtlog: " << log << ": damaged entry at byte " << r.stop_offset << " (record " << r.records + 1
            << "): " << r.reason << "\n";
}

// The note for a stretch read past, on standard error.
std::function<void(const qmtlog::Skipped&)> skip_noter(const std::string& log) {
  return [log](const qmtlog::Skipped& s) {
    std::cout.flush();
    std::cerr << "qmtlog: " << log << ": " << qmtlog::skipped_text(s) << "\n";
  };
}

int run_dump(const std::string& log, bool resync) {
  auto on_skip = skip_noter(log);
  qmtlog::ReadResult r = qmtlog::read_log(
      log, [](const qmtlog::Record& record, std::uint64_t n, std::uint64_t at) {
        std::cout << qmtlog::describe_record(record, n, at);
      },
      resync ? &on_skip : nullptr);
  if (!r.opened) return open_failure(log, r.reason);
  int code = finish_output(kDone);
  if (!r.damaged) return code;
  if (!resync) report_damage(log, r);
  return kBadInput;
}

// Every record as one JSON line; a damaged entry ends the stream with an error object,
// or with --resync stands in it as a skipped stretch.
int run_dump_json(const std::string& log, bool resync) {
  char check_text[200];
  if (qmt::msgcheck_verify(check_text, sizeof check_text)) {
    std::cerr << "qmtlog: the messages cannot be expanded: " << check_text << "\n";
    return kBadInput;
  }
  std::string line;
  bool after_skip = false;
  auto note = skip_noter(log);
  std::function<void(const qmtlog::Skipped&)> on_skip = [&](const qmtlog::Skipped& s) {
    line.clear();
    qmtlog::append_json_skipped(&line, s.bytes, s.offset, s.reason);
    std::cout.write(line.data(), static_cast<std::streamsize>(line.size()));
    note(s);
    after_skip = true;
  };
  qmtlog::ReadResult r = qmtlog::read_log(
      log, [&](const qmtlog::Record& record, std::uint64_t, std::uint64_t at) {
        line.clear();
        qmtlog::append_json_record(&line, record, at, qmtlog::JsonNotes{{}, after_skip});
        after_skip = false;
        std::cout.write(line.data(), static_cast<std::streamsize>(line.size()));
      },
      resync ? &on_skip : nullptr);
  if (!r.opened) return open_failure(log, r.reason);
  if (!r.damaged) return finish_output(kDone);
  if (resync) {
    finish_output(kBadInput);
    return kBadInput;
  }
  line.clear();
  qmtlog::append_json_error(&line, r.reason, r.stop_offset);
  std::cout.write(line.data(), static_cast<std::streamsize>(line.size()));
  finish_output(kBadInput);
  report_damage(log, r);
  return kBadInput;
}

// Notes first, one line each, then the summary line.
int run_check(const std::string& log, bool resync) {
  std::function<void(const qmtlog::Skipped&)> on_skip = [&log](const qmtlog::Skipped& s) {
    std::cout << log << ": " << qmtlog::skipped_text(s) << "\n";
  };
  qmtlog::ReadResult r = qmtlog::read_log(
      log, [&log](const qmtlog::Record& record, std::uint64_t n, std::uint64_t at) {
        for (const std::string& note : qmtlog::record_notes(record))
          std::cout << log << ": note: record " << n << " at byte " << at << ": " << note << "\n";
      },
      resync ? &on_skip : nullptr);
  if (!r.opened) return open_failure(log, r.reason);
  if (r.tail_length > 0)
    std::cout << log << ": note: " << r.tail_length << (r.tail_length == 1 ? " byte" : " bytes")
              << " after the last record, too few for a record marker, are not read\n";
  if (!r.damaged) {
    std::cout << log << ": " << r.records << (r.records == 1 ? " record, " : " records, ") << r.stop_offset
              << " bytes, whole\n";
    return finish_output(kDone);
  }
  if (resync) {
    std::cout << log << ": " << r.records << (r.records == 1 ? " whole record, " : " whole records, ")
              << r.skipped_stretches << (r.skipped_stretches == 1 ? " damaged stretch of " : " damaged stretches of ")
              << r.skipped_bytes << " bytes in all, " << r.stop_offset << " bytes\n";
  } else {
    std::cout << log << ": " << r.records << (r.records == 1 ? " whole record" : " whole records")
              << ", then a damaged entry at byte " << r.stop_offset << ": " << r.reason << "\n";
  }
  finish_output(kBadInput);
  return kBadInput;
}

struct Command {
  std::string name;
  std::vector<std::string> operands;
  std::string output;
  bool append = false;
  bool json = false;
  bool resync = false;
  bool help = false;
};

// Sorts the arguments into operands and options; an empty result means they were good.
std::string parse_arguments(int argc, char** argv, Command* c) {
  bool options = true;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (options && (a == "--help" || a == "-h")) {
      c->help = true;
    } else if (options && a == "--") {
      options = false;
    } else if (options && (a == "-o" || a == "--output")) {
      if (i + 1 >= argc) return a + " needs a log name";
      if (!c->output.empty()) return "more than one " + a;
      c->output = argv[++i];
      if (c->output.empty()) return a + " needs a log name";
    } else if (options && a == "--append") {
      c->append = true;
    } else if (options && a == "--json") {
      c->json = true;
    } else if (options && a == "--resync") {
      c->resync = true;
    } else if (options && a.size() > 1 && a[0] == '-') {
      return "unknown option " + a;
    } else if (c->name.empty()) {
      c->name = a;
    } else {
      c->operands.push_back(a);
    }
  }
  return "";
}

int run_show(int argc, char** argv) {
  qmtlog::ShowOptions options;
  std::string problem = qmtlog::show_parse(std::vector<std::string>(argv + 2, argv + argc), std::time(nullptr), &options);
  if (!problem.empty()) return usage_error(problem);
  char check_text[200];
  if (qmt::msgcheck_verify(check_text, sizeof check_text)) {
    std::cerr << "qmtlog: the messages cannot be expanded: " << check_text << "\n";
    return kBadInput;
  }
  // Damaged logs are reported in the tool's words, not as assertions.
  qmt::myassert_set_quiet(true);
  return qmtlog::show_run(options);
}

int run_stats(int argc, char** argv) {
  qmtlog::StatsOptions options;
  std::string problem = qmtlog::stats_parse(std::vector<std::string>(argv + 2, argv + argc), std::time(nullptr), &options);
  if (!problem.empty()) return usage_error(problem);
  qmt::myassert_set_quiet(true);
  return qmtlog::stats_run(options);
}

int run(int argc, char** argv) {
  if (argc >= 2 && std::string(argv[1]) == "show") return run_show(argc, argv);
  if (argc >= 2 && std::string(argv[1]) == "stats") return run_stats(argc, argv);
  Command c;
  std::string problem = parse_arguments(argc, argv, &c);
  if (!problem.empty()) return usage_error(problem);
  if (c.help) {
    std::cout << kUsageText << kHelpText;
    return finish_output(kDone);
  }
  if (c.name.empty()) return usage_error("no command");
  if (c.name != "make" && c.name != "dump" && c.name != "check") return usage_error("unknown command " + c.name);
  if (c.operands.size() != 1)
    return usage_error(c.name + (c.operands.empty() ? " needs " : " takes only ") +
                       (c.name == "make" ? "one description" : "one log"));
  if (c.name == "check" && (!c.output.empty() || c.append || c.json)) return usage_error("check takes only --resync");
  if (c.name == "dump" && (!c.output.empty() || c.append)) return usage_error("dump takes only --json and --resync");
  if (c.name == "make" && (c.json || c.resync)) return usage_error("make takes no --json or --resync");
  if (c.name == "make" && c.output.empty()) return usage_error("make needs -o LOG");
  if (c.name == "make") return run_make(c.operands[0], c.output, c.append);
  if (c.name == "dump") return c.json ? run_dump_json(c.operands[0], c.resync) : run_dump(c.operands[0], c.resync);
  return run_check(c.operands[0], c.resync);
}

}  // namespace

int main(int argc, char** argv) {
  qmt::args_set(argc, argv);
  qmt::gcommon_start();
  // A file-size limit is a failed write to report, as a full disk is, not the end.
  std::signal(SIGXFSZ, SIG_IGN);
  // The record printer's product type and catalog: the library's failures are told in
  // its texts. Without the catalog they are told by their numbers.
  qmt::product_set(2);
  char load_text[200];
  (void)qmt::msgfile_load(load_text, sizeof load_text);
  int code = run(argc, argv);
  qmt::gcommon_end();
  return code;
}
