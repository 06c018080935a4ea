// The order of records: the key comparison, and the check that a buffer is sorted.
#pragma once

#include <cstdint>

#include "RecordTree.h"

// Compares the keys of records a and b as unsigned bytes, LF included: -1, 0 or 1. Reads
// no byte after b's first LF and never past either record's RecordLength bytes; two
// records without an LF that agree in all their bytes compare equal.
int CompareRecords(const unsigned char* a, const unsigned char* b);

// Index of the first slot whose record is smaller than its predecessor's (from 1 on), or 0
// when the first count slots are in ascending order.
std::int32_t FindUnsortedIndex(const RecordSlot* buffer, std::int32_t count);
