// Seeded generator of record files for tests and measurements: keys of every length from
// 1 to 130 bytes, equal keys with different tails, keys that are prefixes of others, long
// shared prefixes, bytes above 127 and below 10.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "BenchTuning.h"

namespace RecordGen {

// splitmix64: small, fast and fully determined by its seed.
class Random {
 public:
  explicit Random(std::uint64_t seed) : state_(seed) {}
  std::uint64_t Next() {
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // A value in [0, bound).
  std::uint32_t Below(std::uint32_t bound) { return static_cast<std::uint32_t>(Next() % bound); }

 private:
  std::uint64_t state_;
};

class Generator {
 public:
  explicit Generator(std::uint64_t seed) : random_(seed) {
    // Key bytes: mostly lowercase letters, so that keys share prefixes, with control bytes
    // below 10 and between 11 and 31, and bytes above 127; never the LF itself.
    for (int i = 0; i < 256; ++i) {
      int pick = i % 64;
      if (pick < 40)
        keyBytes_[i] = static_cast<unsigned char>('a' + pick % 6);
      else if (pick < 46)
        keyBytes_[i] = static_cast<unsigned char>(pick - 40);  // 0..5
      else if (pick < 50)
        keyBytes_[i] = static_cast<unsigned char>(pick - 46 + 6);  // 6..9
      else if (pick < 53)
        keyBytes_[i] = static_cast<unsigned char>(11 + pick - 50);  // 11..13
      else
        keyBytes_[i] = static_cast<unsigned char>(0x80 + (i * 7) % 0x80);  // 0x80..0xFF
    }
    for (auto& key : pool_) key = RandomKey(1 + random_.Below(static_cast<std::uint32_t>(RecordLength)));
    pool_[0] = std::string(1, '\n');                       // the shortest key
    pool_[1] = std::string(RecordLength - 1, 'a') + '\n';  // LF in the last byte
    for (auto& prefix : prefixes_) prefix = RandomKey(RecordLength - 2).substr(0, 99 + random_.Below(28));
  }

  // Fills record with the next RecordLength bytes; each record holds at least one LF.
  void Next(unsigned char* record) {
    std::string key;
    std::uint32_t kind = random_.Below(100);
    if (kind < 25) {
      key = pool_[random_.Below(static_cast<std::uint32_t>(pool_.size()))];  // equal keys, other tails
    } else if (kind < 35) {
      // A pool key with its LF replaced and more bytes after it: the pool key is a prefix.
      key = pool_[random_.Below(static_cast<std::uint32_t>(pool_.size()))];
      key.pop_back();
      key += RandomKey(1 + random_.Below(8));
    } else if (kind < 50) {
      // A long shared prefix: the comparison runs deep into the record.
      key = prefixes_[random_.Below(static_cast<std::uint32_t>(prefixes_.size()))];
      key += RandomKey(1 + random_.Below(static_cast<std::uint32_t>(RecordLength - key.size())));
    } else if (kind < 80) {
      key = RandomKey(1 + random_.Below(16));
    } else {
      key = RandomKey(1 + random_.Below(static_cast<std::uint32_t>(RecordLength)));
    }
    if (key.size() > RecordLength) key = key.substr(0, RecordLength - 1) + '\n';
    std::memcpy(record, key.data(), key.size());
    // The tail after the first LF: any byte, LFs included.
    for (std::size_t k = key.size(); k < RecordLength; k += 8) {
      std::uint64_t word = random_.Next();
      std::memcpy(record + k, &word, std::min<std::size_t>(8, RecordLength - k));
    }
  }

 private:
  // A key of length bytes: length - 1 key bytes and the LF.
  std::string RandomKey(std::size_t length) {
    std::string key(length, '\n');
    for (std::size_t k = 0; k + 1 < length; k += 8) {
      std::uint64_t word = random_.Next();
      for (std::size_t j = 0; j < 8 && k + j + 1 < length; ++j)
        key[k + j] = static_cast<char>(keyBytes_[(word >> (8 * j)) & 0xFF]);
    }
    return key;
  }

  Random random_;
  std::array<unsigned char, 256> keyBytes_{};
  std::array<std::string, 300> pool_;
  std::array<std::string, 8> prefixes_;
};

// count records of the generator seeded with seed, back to back.
inline std::string MakeRecords(std::uint64_t seed, std::size_t count) {
  std::string image(count * RecordLength, '\0');
  Generator generator(seed);
  for (std::size_t i = 0; i < count; ++i) generator.Next(reinterpret_cast<unsigned char*>(&image[i * RecordLength]));
  return image;
}

// Writes count records of the generator seeded with seed to path, in blocks; returns false
// when the file cannot be written.
inline bool WriteRecordFile(const std::string& path, std::uint64_t seed, std::size_t count) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  Generator generator(seed);
  std::vector<unsigned char> block(8192 * RecordLength);
  for (std::size_t done = 0; done < count && out;) {
    std::size_t n = std::min<std::size_t>(8192, count - done);
    for (std::size_t i = 0; i < n; ++i) generator.Next(block.data() + i * RecordLength);
    out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(n * RecordLength));
    done += n;
  }
  out.close();
  return static_cast<bool>(out);
}

}  // namespace RecordGen
