// The record files: reading and accepting the input, writing the sorted result.
#pragma once

#include <cstdint>
#include <cstdio>

#include "RecordTree.h"

// The file the sorted records go to, in the current directory.
inline constexpr const char* ResultFileName = "Quenlit_ResultantFile.txt";

// Reads up to count records of RecordLength bytes from input into buffer, one read per
// record, numbering each slot's Ordinal from 0; returns the number of complete records read.
// input refills through a buffer shared by every call: read no other stream through it
// before input is closed.
std::int32_t ReadRecords(std::FILE* input, RecordSlot* buffer, std::int32_t count);

// True when the file named inputName gave count complete records (found of them were
// read) and each holds an LF; otherwise prints one line naming the file and the problem.
bool AcceptRecords(const char* inputName, const RecordSlot* buffer, std::int32_t found, std::int32_t count);

// How writing the result file ended.
enum class ResultWriting { Written, NotCreatable, InUse, NotWhole };

// Writes the records of buffer's first count slots to the result file, one write per
// record, holding its lock, and closes it. NotCreatable and InUse: nothing was written and
// the file is left as it was. NotWhole: a write or the close failed, and reason is the
// system's error number (0 when it gave none).
ResultWriting WriteResultFile(const RecordSlot* buffer, std::int32_t count, int& reason);
