/*
 * Passes the command line on and exits with the run's result.
 */
#include "driver/prtrec.h"

int main(int argc, char** argv) { return qmt::prtrec_run(argc, argv); }
