// An independent statement of the record order for tests: a key is the bytes up to and
// including the first LF, ordered as unsigned bytes; equal keys keep their input order.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <numeric>
#include <string>
#include <string_view>
#include <vector>

#include "BenchTuning.h"

namespace RecordOracle {

// The key of a record that holds an LF.
inline std::string_view KeyOf(const unsigned char* record) {
  const void* lf = std::memchr(record, '\n', RecordLength);
  std::size_t length = static_cast<const unsigned char*>(lf) - record + 1;
  return {reinterpret_cast<const char*>(record), length};
}

// Indexes of the count records stored back to back at records, in stable sorted order.
inline std::vector<std::uint32_t> StableOrder(const unsigned char* records, std::size_t count) {
  std::vector<std::uint32_t> order(count);
  std::iota(order.begin(), order.end(), 0u);
  // string_view compares through char_traits<char>, which orders bytes as unsigned values.
  std::stable_sort(order.begin(), order.end(), [records](std::uint32_t x, std::uint32_t y) {
    return KeyOf(records + std::size_t{x} * RecordLength) < KeyOf(records + std::size_t{y} * RecordLength);
  });
  return order;
}

// The first count records of image (records back to back) in stable key order, back to back.
inline std::string StableSorted(const std::string& image, std::size_t count) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(image.data());
  std::string sorted;
  sorted.reserve(count * RecordLength);
  for (std::uint32_t i : StableOrder(bytes, count)) sorted.append(image, std::size_t{i} * RecordLength, RecordLength);
  return sorted;
}

}  // namespace RecordOracle
