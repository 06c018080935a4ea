// The benchmark's driver: its entry function, the record files and the order check.
#pragma once

#include <cstdint>
#include <cstdio>

#include "RecordTree.h"

// Exit codes. 1113 reaches a POSIX shell as 1113 & 255 = 89.
inline constexpr int ExitSuccess = 0;
inline constexpr int ExitFailure = 1;  // usage, not a record file, out of memory, unsorted
inline constexpr int ExitInputNotOpenable = 13;
inline constexpr int ExitResultNotCreatable = 1113;

// The file the sorted records go to, in the current directory.
inline constexpr const char* ResultFileName = "Quenlit_ResultantFile.txt";

// Runs the whole benchmark on the file named by argv[1] with recordCount records (the
// program passes RecordCount) and returns the process exit code.
int QuenlitMain(int argc, char** argv, std::int32_t recordCount);

// Reads up to count records of RecordLength bytes from input into buffer, one read per
// record, numbering each slot's Ordinal from 0; returns the number of complete records read.
std::int32_t ReadRecords(std::FILE* input, RecordSlot* buffer, std::int32_t count);

// True when the file named inputName gave count complete records (found of them were
// read) and each holds an LF; otherwise prints one line naming the file and the problem.
bool AcceptRecords(const char* inputName, const RecordSlot* buffer, std::int32_t found,
                   std::int32_t count);

// Index of the first slot whose record is smaller than its predecessor's (from 1 on), or 0
// when the first count slots are in ascending order.
std::int32_t FindUnsortedIndex(const RecordSlot* buffer, std::int32_t count);

// Writes the records of buffer's first count slots to the result file, one write per
// record; returns ExitSuccess, or ExitResultNotCreatable after printing the open-error line.
int WriteResultFile(const RecordSlot* buffer, std::int32_t count);
