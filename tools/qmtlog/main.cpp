// qmtlog: makes logs from readable descriptions, dumps logs as descriptions, and checks
// logs without formatting them.
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <functional>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "catalog/msgcheck.h"
#include "catalog/msgfile.h"
#include "catalog/product.h"
#include "driver/args.h"
#include "driver/gcommon.h"
#include "tools/common/args.h"
#include "tools/common/infile.h"
#include "tools/common/cleanup.h"
#include "tools/common/outfile.h"
#include "tools/qmtlog/description.h"
#include "tools/qmtlog/forward.h"
#include "tools/qmtlog/logjson.h"
#include "tools/qmtlog/logmake.h"
#include "tools/qmtlog/logread.h"
#include "tools/qmtlog/read_options.h"
#include "tools/qmtlog/record_line.h"
#include "tools/qmtlog/show.h"
#include "diag/myassert.h"
#include "tools/qmtlog/stats_command.h"
#include "tools/version.h"

namespace {

using qmt_tools::kExitBadInput;
using qmt_tools::kExitOk;
using qmt_tools::kExitUsage;

const char kUsageText[] =
    "usage: qmtlog make DESCRIPTION -o LOG [--append]\n"
    "       qmtlog dump [--json | --format json|json-pretty] [--resync] [--rotated] LOG\n"
    "       qmtlog check [--resync] [--rotated] LOG\n"
    "       qmtlog show [-n [N]] [-S TIME] [-U TIME] [--[not-]location L,...] [--[not-]code N,...]\n"
    "                   [--[not-]message N,...] [-g PATTERN | --grep-fixed TEXT [-i | --case-sensitive]]\n"
    "                   [-r] [-f] [--format FORM | --json] [--no-pager] [--color=WHEN] [--resync]\n"
    "                   [--rotated] LOG...\n"
    "       qmtlog stats [--bucket WIDTH] [--utc] [--json] [FILTERS of show] [--resync] [--rotated] LOG...\n"
    "       qmtlog forward --to tcp://|tls://|relp://HOST:PORT [--state DIR] [--from-start] [--once]\n"
    "                      [--queue N] [--hostname H] [--app-name A] [--sd-id NAME@PEN] [--max-size B]\n"
    "                      [--ca F] [--cert F --key F] [--insecure] [--resync] LOG...\n"
    "       qmtlog --help | --version\n";

const char kHelpText[] =
    "\n"
    "  make   writes one log entry per record of DESCRIPTION (- for standard input)\n"
    "         through the log writer: a new LOG, or added to LOG with --append\n"
    "  dump   prints the description of every record of LOG, as make reads it;\n"
    "         with --json one JSON object per record (JSON Lines), the messages\n"
    "         expanded with the catalog beside the program\n"
    "  check  reads LOG to its end and reports its records or its first damaged entry\n"
    "  show   prints the records that pass the filters as prtrec reports them:\n"
    "         -n the last N (10 without N); -S/--since, -U/--until by capture time\n"
    "         (2026-12-24 06:00, \"2026-12-24 06:00 UTC\", \"Wed Mar 14 09:28:07 2001\",\n"
    "         @SECONDS, -15min, \"1 hour ago\", today); --location, --code, --message\n"
    "         with lists (client,server), and --not-location, --not-code, --not-message\n"
    "         refusing theirs; -g/--grep a PCRE2 regular expression or --grep-fixed a\n"
    "         string (any case unless it holds an upper-case letter; -i any case,\n"
    "         --case-sensitive not, --case-sensitive=no any); -r newest first; -f\n"
    "         follow the log as it grows; several logs are merged by capture time;\n"
    "         --format full (the report), short, short-iso (one line each), cat (the\n"
    "         texts), json, json-pretty; on a terminal through $QMTLOG_PAGER, $PAGER\n"
    "         or less (--no-pager: none), coloured by --color=auto|never|always\n"
    "  stats  counts the records that pass the filters of show by location, return\n"
    "         code and message and draws them over time; --json for one JSON object\n"
    "  forward  follows each LOG as show -f does and sends every record to a syslog\n"
    "         server (RFC 5424 with structured data; a cursor per log in --state)\n"
    "  --resync  (show, stats, dump, check, forward) reads on past a damaged stretch and reports it\n"
    "  --rotated (show, stats, dump, check) reads LOG.N[.gz|.xz|.zst] ... LOG.1, LOG as one log\n"
    "\n"
    "Options as -o LOG, -oLOG, --output LOG or --output=LOG, in any order; -- ends them;\n"
    "one-letter options go together, a value after the last: -rn 5, -rn5.\n"
    "A DESCRIPTION or LOG of - is standard input; -o - writes the log to standard output.\n"
    "A LOG may be a FIFO, a pipe (/dev/fd/N), gzip, xz or zstd; NAME=PATH labels it.\n"
    "\n"
    "Exit codes: 0 done, 1 bad description, damaged or unreadable log or failed write,\n"
    "2 usage error.\n";

// One line for the problem and where to look, as the usage would bury it.
int usage_error(const std::string& problem) {
  qmtlog::say(problem);
  std::cerr << "Try 'qmtlog --help'.\n";
  return kExitUsage;
}

int open_failure(const qmtlog::ReadResult& r) {
  qmtlog::note(r.label, r.reason);
  return kExitBadInput;
}

// What went to standard output goes out before a report on standard error; whether it
// could be written is checked once, when the tool ends.
int finish_output(int code) {
  std::cout.flush();
  return code;
}

// A description is parsed whole before anything is written; past this size (the dump of a
// log of some millions of records) it is refused rather than left to exhaust the memory.
constexpr std::size_t kLargestDescription = std::size_t{1} << 30;

int run_make(const std::string& description_name, const std::string& log, bool append) {
  std::string error;
  qmt_tools::TextInput in(description_name, kLargestDescription, "the largest description");
  if (!in.open(&error)) {
    std::cerr << "qmtlog: " << error << "\n";
    return kExitBadInput;
  }
  qmtlog::Description description;
  std::vector<qmtlog::DescriptionError> errors;
  const std::string name = qmt_tools::infile_name(description_name);
  bool parsed = qmtlog::parse_description(in.stream(), &description, &errors);
  // An input that ended early is refused for that too, after what its lines said.
  bool whole = in.finish(&error);
  if (!parsed || !whole) {
    for (const qmtlog::DescriptionError& e : errors)
      if (in.read_whole_lines()) std::cerr << name << ":" << e.line << ": " << e.what << "\n";
    if (!whole) {
      std::cerr << "qmtlog: " << error << "\n";
      return kExitBadInput;
    }
    std::cerr << "qmtlog: " << errors.size() << (errors.size() == 1 ? " error" : " errors")
              << (errors.size() == qmtlog::kMaxDescriptionErrors ? " (the first ones)" : "") << "; no log written\n";
    return kExitBadInput;
  }
  for (const std::string& note : description.notes) std::cerr << name << ":" << note << "\n";
  if (!qmtlog::make_log(description, description_name, log, append, &error)) {
    std::cerr << error << "\n";
    return kExitBadInput;
  }
  return kExitOk;
}


void report_damage(const qmtlog::ReadResult& r) {
  const std::string& name = r.file;
  if (r.being_written) {
    qmtlog::note(name, qmtlog::stop_note(r.stop_offset, r.reason, true));
    return;
  }
  qmtlog::note(name, "damaged entry at byte " + std::to_string(r.stop_offset) + " (record " +
                         std::to_string(r.records + 1) + "): " + r.reason);
}

// The note for a stretch read past, on standard error.
void note_skip(const qmtlog::Skipped& s) { qmtlog::note(s.file, qmtlog::skipped_text(s)); }

qmtlog::LogOperand operand_of(const qmtlog::ReadOptions& o) { return {o.logs.front(), o.rotated}; }

// The messages a report or a JSON line expands; false, told, when the catalog cannot.
bool messages_expand() {
  char check_text[200];
  if (!qmt::msgcheck_verify(check_text, sizeof check_text)) return true;
  qmtlog::say(std::string("the messages cannot be expanded: ") + check_text);
  return false;
}

int run_dump(const qmtlog::ReadOptions& o) {
  std::string file;
  std::function<void(const qmtlog::Skipped&)> on_skip = note_skip;
  qmtlog::ReadResult r = qmtlog::read_log(
      operand_of(o),
      [&](const qmtlog::Record& record, const qmtlog::RecordPlace& at) {
        if (o.rotated && *at.file != file) std::cout << "# ==> " << *at.file << " <==\n";
        file = *at.file;
        std::cout << qmtlog::describe_record(record, at.number, at.offset);
      },
      o.resync ? &on_skip : nullptr);
  if (!r.opened) return open_failure(r);
  int code = finish_output(kExitOk);
  if (!r.damaged) return code;
  if (!o.resync || r.gave_up) report_damage(r);
  return kExitBadInput;
}

// Whether records name their file: a rotated set's members, or a source given a label.
bool names_files(const qmtlog::ReadOptions& o) {
  char name[2];
  const char* path = nullptr;
  return o.rotated || qmt::logio_split_operand(o.logs.front().c_str(), name, sizeof name, &path);
}

// One object, compact as written or indented.
void write_json(const std::string& line, bool pretty) {
  static std::string indented;
  const std::string* text = &line;
  if (pretty) {
    indented.clear();
    qmtlog::append_json_pretty(&indented, line);
    text = &indented;
  }
  std::cout.write(text->data(), static_cast<std::streamsize>(text->size()));
}

// Every record as one JSON line (or one indented object); a damaged entry ends the stream
// with an error object, or with --resync stands in it as a skipped stretch.
int run_dump_json(const qmtlog::ReadOptions& o, bool pretty) {
  if (!messages_expand()) return kExitBadInput;
  std::string line;
  bool after_skip = false;
  std::string file;
  bool named = names_files(o);
  std::function<void(const qmtlog::Skipped&)> on_skip = [&](const qmtlog::Skipped& s) {
    line.clear();
    qmtlog::append_json_skipped(&line, s.bytes, s.offset, s.reason);
    write_json(line, pretty);
    note_skip(s);
    after_skip = true;
  };
  qmtlog::ReadResult r = qmtlog::read_log(
      operand_of(o),
      [&](const qmtlog::Record& record, const qmtlog::RecordPlace& at) {
        line.clear();
        file = *at.file;
        qmtlog::append_json_record(&line, record, at.offset,
                                   qmtlog::JsonNotes{named ? std::string_view(file) : std::string_view(), after_skip});
        after_skip = false;
        write_json(line, pretty);
      },
      o.resync ? &on_skip : nullptr);
  if (!r.opened) return open_failure(r);
  if (!r.damaged) return finish_output(kExitOk);
  if (o.resync && !r.gave_up) {
    finish_output(kExitBadInput);
    return kExitBadInput;
  }
  line.clear();
  qmtlog::append_json_error(&line, r.reason, r.stop_offset);
  write_json(line, pretty);
  finish_output(kExitBadInput);
  report_damage(r);
  return kExitBadInput;
}

// Notes first, one line each, then the summary line. A rotated set's notes name the
// member they are about; its summary counts the files read, not their bytes.
int run_check(const qmtlog::ReadOptions& o) {
  std::string file;
  std::function<void(const qmtlog::Skipped&)> on_skip = [](const qmtlog::Skipped& s) {
    std::cout << s.file << ": " << qmtlog::skipped_text(s) << "\n";
  };
  qmtlog::ReadResult r = qmtlog::read_log(
      operand_of(o),
      [&file](const qmtlog::Record& record, const qmtlog::RecordPlace& at) {
        file = *at.file;
        for (const std::string& note : qmtlog::record_notes(record))
          std::cout << file << ": note: record " << at.number << " at byte " << at.offset << ": " << note << "\n";
      },
      o.resync ? &on_skip : nullptr);
  if (!r.opened) return open_failure(r);
  const std::string& log = r.label;
  if (r.tail_length > 0)
    std::cout << r.file << ": note: " << r.tail_length << (r.tail_length == 1 ? " byte" : " bytes")
              << " after the last record, too few for a record marker, are not read\n";
  if (!r.damaged) {
    std::cout << log << ": " << r.records << (r.records == 1 ? " record, " : " records, ");
    if (o.rotated) std::cout << r.files << (r.files == 1 ? " file, whole\n" : " files, whole\n");
    else std::cout << r.stop_offset << " bytes, whole\n";
    return finish_output(kExitOk);
  }
  if (o.resync) {
    std::cout << r.file << ": " << r.records << (r.records == 1 ? " whole record, " : " whole records, ")
              << r.skipped_stretches << (r.skipped_stretches == 1 ? " damaged stretch of " : " damaged stretches of ")
              << r.skipped_bytes << " bytes in all, " << r.stop_offset << " bytes"
              << (r.gave_up ? ", then " + r.reason : std::string()) << "\n";
  } else {
    std::cout << r.file << ": " << r.records << (r.records == 1 ? " whole record" : " whole records")
              << ", then a damaged entry at byte " << r.stop_offset << ": " << r.reason << "\n";
  }
  finish_output(kExitBadInput);
  return kExitBadInput;
}

// dump's and check's command lines; show's and stats' are declared beside them.
const qmtlog::ReadCommand& dump_command() {
  static const qmtlog::ReadCommand command{
      "dump", {{"format", 0, "an output form"}}, false, true, 1, qmtlog::ReadCommand::refuse_listing};
  return command;
}

const qmtlog::ReadCommand& check_command() {
  static const qmtlog::ReadCommand command{"check", {}, false, false, 1, qmtlog::ReadCommand::refuse_listing};
  return command;
}

// The options of every command: make's and the tool's own, then those of the reading
// commands.
const std::vector<qmt_tools::Option>& all_options() {
  static const std::vector<qmt_tools::Option> options = [] {
    std::vector<qmt_tools::Option> o = {
        {"output", 'o', "a log name"},
        {"append", 0, nullptr},
        {"help", 'h', nullptr},
        {"version", 0, nullptr},
    };
    std::vector<qmt_tools::Option> reading =
        qmtlog::read_options_of({&check_command(), &dump_command(), &qmtlog::show_command(), &qmtlog::stats_command(),
                                 &qmtlog::forward_command()});
    o.insert(o.end(), reading.begin(), reading.end());
    return o;
  }();
  return options;
}

int run_show(const qmt_tools::Arguments& a) {
  qmtlog::ShowOptions options;
  std::string problem = qmtlog::show_parse(a, std::time(nullptr), &options);
  if (!problem.empty()) return usage_error(problem);
  if (!messages_expand()) return kExitBadInput;
  // Damaged logs are reported in the tool's words, not as assertions.
  qmt::myassert_set_quiet(true);
  return qmtlog::show_run(options);
}

int run_stats(const qmt_tools::Arguments& a) {
  qmtlog::StatsOptions options;
  std::string problem = qmtlog::stats_parse(a, std::time(nullptr), &options);
  if (!problem.empty()) return usage_error(problem);
  qmt::myassert_set_quiet(true);
  return qmtlog::stats_run(options);
}

// dump's --format: full (the description), json or json-pretty; --json is json.
std::string dump_form(const std::string& text, qmtlog::ReadOptions* o, qmtlog::OutputForm* form) {
  *form = o->json ? qmtlog::OutputForm::kJson : qmtlog::OutputForm::kFull;
  if (text.empty()) return "";
  if (!qmtlog::output_form_parse(text, form) ||
      !(*form == qmtlog::OutputForm::kFull || qmtlog::output_form_is_json(*form)))
    return "dump --format takes full, json or json-pretty, not '" + text + "'";
  if (o->json && !qmtlog::output_form_is_json(*form)) return "--json and --format " + text + " do not go together";
  o->json = qmtlog::output_form_is_json(*form);
  return "";
}

#ifdef QMTLOG_FORWARDER
int run_forward(const qmt_tools::Arguments& a) {
  qmtlog::ForwardOptions options;
  std::string problem = qmtlog::forward_parse(a, std::time(nullptr), &options);
  if (!problem.empty()) return usage_error(problem);
  if (!messages_expand()) return kExitBadInput;
  qmt::myassert_set_quiet(true);
  return qmtlog::forward_run(options);
}
#else
// The command line as given, for the forwarder.
char** command_line = nullptr;

// forward runs in qmtlog-forward, the program beside this one (the folder of this very
// program, not one found by a search path), with the same command line.
int run_forward(const qmt_tools::Arguments&) {
  char self[4096];
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) {
    qmtlog::say(std::string("forward cannot find the folder of qmtlog: ") + std::strerror(errno));
    return kExitBadInput;
  }
  std::string path(self, static_cast<std::size_t>(n));
  path.erase(path.find_last_of('/') + 1);
  path += "qmtlog-forward";
  std::fflush(nullptr);
  execv(path.c_str(), command_line);
  qmtlog::say("forward cannot start " + path + ": " + std::strerror(errno));
  return kExitBadInput;
}
#endif

int run_dump_or_check(const qmt_tools::Arguments& a, bool dump) {
  qmtlog::ReadOptions options;
  std::string form_text;
  qmtlog::OwnOption own = [&form_text](const std::string&, const std::string& value, std::string*) {
    form_text = value;
    return true;
  };
  std::string problem =
      qmtlog::read_parse(dump ? dump_command() : check_command(), a, std::time(nullptr), &options, own);
  if (!problem.empty()) return usage_error(problem);
  if (!dump) return run_check(options);
  qmtlog::OutputForm form = qmtlog::OutputForm::kFull;
  problem = dump_form(form_text, &options, &form);
  if (!problem.empty()) return usage_error(problem);
  return options.json ? run_dump_json(options, form == qmtlog::OutputForm::kJsonPretty) : run_dump(options);
}

// The options make takes; a problem where others were given.
std::string make_options(const qmt_tools::Arguments& a) {
  if (a.has("json") || a.has("resync")) return "make takes no --json or --resync";
  if (!a.other_than({"output", "append"}).empty()) return "make takes only -o and --append";
  if (!a.has("output")) return "make needs -o LOG";
  return "";
}

int run_command(const qmt_tools::Arguments& a) {
  if (a.operands.empty()) return usage_error("no command");
  const std::string& name = a.operands[0];
  if (name == "show") return run_show(a);
  if (name == "stats") return run_stats(a);
  if (name == "forward") return run_forward(a);
  if (name == "dump" || name == "check") return run_dump_or_check(a, name == "dump");
  if (name != "make") return usage_error("unknown command " + name);
  std::size_t files = a.operands.size() - 1;
  if (files != 1) return usage_error(std::string(files == 0 ? "make needs " : "make takes only ") + "one description");
  std::string problem = make_options(a);
  if (!problem.empty()) return usage_error(problem);
  return run_make(a.operands[1], a.value("output"), a.has("append"));
}

int run(int argc, char** argv) {
  qmt_tools::Arguments a;
  std::string problem = qmt_tools::args_parse(argc, argv, all_options(), &a);
  if (!problem.empty()) return usage_error(problem);
  // --help and --version are answered before the command is looked at, so they work without one,
  // and --help wins when both are given. An option the parser refuses is still a usage error
  // first.
  if (a.has("help")) {
    std::cout << kUsageText << kHelpText;
    return kExitOk;
  }
  if (a.has("version")) {
    std::cout << "qmtlog " << qmt::QMT_VERSION << "\n";
    return kExitOk;
  }
  return run_command(a);
}

}  // namespace

int main(int argc, char** argv) {
#ifndef QMTLOG_FORWARDER
  command_line = argv;
#endif
  qmt::args_set(argc, argv);
  qmt::gcommon_start();
  // A file-size limit is a failed write to report, as a full disk is, not the end.
  std::signal(SIGXFSZ, SIG_IGN);
  // An interrupt, a termination or a hang-up leaves no temporary output file behind.
  qmt_tools::cleanup_install();
  // The record printer's product type and catalog: the library's failures are told in
  // its texts. Without the catalog they are told by their numbers.
  qmt::product_set(2);
  char load_text[200];
  (void)qmt::msgfile_load(load_text, sizeof load_text);
  int code = kExitBadInput;
  {
    qmt_tools::StandardOutput out;
    try {
      code = run(argc, argv);
    } catch (const std::exception& e) {
      std::cerr << "qmtlog: " << e.what() << "\n";
      code = kExitBadInput;
    }
    code = out.finish("qmtlog", code);
  }
  qmt::gcommon_end();
  return code;
}
