// A stand-in program for the tests of the program directory: it stores its command line
// as every program does, loads its catalog and prints what it found.
#include <cstdio>

#include "catalog/execname.h"
#include "catalog/msgcheck.h"
#include "catalog/msgfile.h"
#include "catalog/product.h"
#include "driver/args.h"

int main(int argc, char** argv) {
  qmt::args_set(argc, argv);
  qmt::product_set(2);
  char load_text[200];
  qmt::rc_t rc = qmt::msgfile_load(load_text, sizeof load_text);
  char check_text[200];
  bool failed = qmt::msgcheck_verify(check_text, sizeof check_text);
  std::printf("directory=%s\nload=%d\ncheck=%s\n", qmt::execname_get(), rc, failed ? check_text : "ok");
  qmt::msgfile_unload();
  return failed ? 1 : 0;
}
