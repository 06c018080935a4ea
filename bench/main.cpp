/*
 * Passes the arguments and RecordCount to QuenlitMain, whose result becomes the exit code.
 */
#include "BenchTuning.h"
#include "Quenlit.h"

int main(int argc, char** argv) { return QuenlitMain(argc, argv, RecordCount); }
