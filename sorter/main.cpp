/*
 * Passes the command line to RunSorter, whose result becomes the exit code.
 */
#include "Sorter.h"

int main(int argc, char** argv) { return RunSorter(argc, argv); }
