// The `KeltrumCheck` program: checks a sorted result against its input in one pass.
#include "Checker.h"

int main(int argc, char** argv) { return RunChecker(argc, argv); }
