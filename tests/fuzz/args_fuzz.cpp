// Fuzz target: the formatter's argument loop. The input, split at its zero bytes (the empty
// input is no argument at all), is the command line after the program name, taken by the run's own step as the program takes
// it. The run is started once, as the program starts (a stand-in program file in the
// private folder with the built catalog beside it); before each input the step forgets
// the previous command line. The run's standard output and standard error are memory
// streams while it works, so its usage and error exits end the input, not the fuzzer,
// and their texts are checked: an exit writes its reason to standard error, a command
// line that goes on writes nothing, and nothing ever reaches standard output.
#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "catalog/execname.h"
#include "driver/getopt.h"
#include "driver/prtrec.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

constexpr int EXIT_FAILED = 255;
constexpr std::size_t MAX_WORDS = 256;
constexpr std::size_t STREAM_SIZE = 1 << 16;

char program[320];
char* start_vector[2] = {program, nullptr};
char out_text[STREAM_SIZE];
char err_text[STREAM_SIZE];
std::FILE* out_stream = nullptr;
std::FILE* err_stream = nullptr;

// Copies the built catalog beside the stand-in program file.
void place_program() {
  std::FILE* in = std::fopen(QMT_FUZZ_CATALOG, "rb");
  std::FILE* out = std::fopen(qmt_fuzz::private_folder_file("lqmt.msg"), "wb");
  if (!in || !out) __builtin_trap();
  char block[4096];
  for (std::size_t n; (n = std::fread(block, 1, sizeof block, in)) > 0;) std::fwrite(block, 1, n, out);
  std::fclose(in);
  if (std::fclose(out) != 0) __builtin_trap();
  std::snprintf(program, sizeof program, "%s", qmt_fuzz::private_folder_file("prtrec"));
  std::FILE* stand_in = std::fopen(program, "w");
  if (!stand_in) __builtin_trap();
  std::fclose(stand_in);
  chmod(program, 0755);  // a program file may be run
}

// The run's standard streams become the memory streams until the returned pair is put back.
struct swapped_streams {
  std::FILE* out;
  std::FILE* err;
};
swapped_streams swap_in() {
  swapped_streams saved{stdout, stderr};
  for (std::FILE* s : {out_stream, err_stream}) {
    std::rewind(s);
    std::clearerr(s);
  }
  stdout = out_stream;
  stderr = err_stream;
  return saved;
}
void swap_back(const swapped_streams& saved) {
  stdout = saved.out;
  stderr = saved.err;
}
long written(std::FILE* s) {
  std::fflush(s);
  return std::ftell(s);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  place_program();
  // The stand-in program, not the fuzzer's own file, is the one beside the catalog.
  qmt::execname_set_self_link(nullptr);
  out_stream = fmemopen(out_text, sizeof out_text, "w");
  err_stream = fmemopen(err_text, sizeof err_text, "w");
  if (!out_stream || !err_stream) __builtin_trap();
  swapped_streams saved = swap_in();
  int code = qmt::prtrec_start(1, start_vector);
  swap_back(saved);
  if (code != qmt::PRTREC_GOES_ON) {
    std::fprintf(stderr, "args_fuzz: the run did not start (%d): %.*s\n", code, static_cast<int>(written(err_stream)),
                 err_text);
    __builtin_trap();
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<char> text(data, data + size);
  text.push_back('\0');
  std::vector<char*> argv{program};
  std::size_t start = 0;
  for (std::size_t i = 0; size > 0 && i <= size && argv.size() <= MAX_WORDS; ++i) {
    if (text[i] != '\0') continue;
    argv.push_back(text.data() + start);
    start = i + 1;
  }
  const int argc = static_cast<int>(argv.size());
  argv.push_back(nullptr);

  qmt::prtrec_forget_command_line();
  qmt::getopt_reset();
  swapped_streams saved = swap_in();
  const int code = qmt::prtrec_take_command_line(argc, argv.data());
  swap_back(saved);

  const long out_length = written(out_stream);
  const long err_length = written(err_stream);
  if (code != qmt::PRTREC_GOES_ON && code != EXIT_FAILED) __builtin_trap();
  if (out_length != 0) __builtin_trap();
  if ((code == EXIT_FAILED) != (err_length > 0)) __builtin_trap();
  if (qmt::optind < 1 || qmt::optind > argc) __builtin_trap();
  if (code == qmt::PRTREC_GOES_ON && qmt::optind != argc) __builtin_trap();
  qmt_fuzz::require_balanced_trace();
  return 0;
}
