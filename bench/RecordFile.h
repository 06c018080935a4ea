// The record files: reading and accepting the input, writing the sorted result.
#pragma once

#include <cstdint>
#include <cstdio>

#include "RecordTree.h"
#include "SuitePlatform.h"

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

// The result file as a run holds it from its start: locked, so that a second run learns at
// once that it is in use, and cut only when the sorted records are written.
struct ResultHold {
  SuitePlatform::OutputOpening Opening = SuitePlatform::OutputOpening::NotCreatable;
  SuitePlatform::LockedFile File;  // held while Opening is Opened
  bool Cut = false;                // truncated for this run's records: an earlier result is gone
};

// Takes and locks the result file for this run without changing it; hold.Opening tells how
// that ended. Only InUse stops the run at once; any other failure is reported when the
// result is due. A file this call created is removed if the run is interrupted before it
// writes its result.
void HoldResultFile(ResultHold& hold);

// Lets the result file go: closes it and, when this run created it and never wrote it,
// removes it again, so that a run that fails before its result leaves the folder as it was.
void ReleaseResultFile(ResultHold& hold);

// How writing the result file ended.
enum class ResultWriting { Written, NotCreatable, InUse, NotWhole };

// Writes the records of buffer's first count slots to the result file held by hold, one
// write per record, after cutting it to zero length, and closes the stream. NotCreatable
// and InUse: nothing was written and the file is left as it was. NotWhole: a write or the
// close failed, and reason is the system's error number (0 when it gave none).
ResultWriting WriteResultFile(ResultHold& hold, const RecordSlot* buffer, std::int32_t count, int& reason);
