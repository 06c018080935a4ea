// The merge mode's runs file, kept in several files of the platform's runs-file kind with
// its bytes dealt out among them in stripes: a file's writers take turns under its write
// lock, so the threads that write their parts of one run at once write to different files.
#include <algorithm>

#include "MergeMode.h"

namespace {

// The place of a byte of the runs file in one of its files.
struct StripePlace {
  unsigned File = 0;
  std::uint64_t Offset = 0;  // in that file
  std::uint64_t Left = 0;    // bytes from it to its stripe's end
};

// Where the runs file's byte at offset lies.
StripePlace PlaceOf(const RunsFileSet& runs, std::uint64_t offset) {
  std::uint64_t stripe = offset / runs.StripeBytes, within = offset % runs.StripeBytes;
  return {static_cast<unsigned>(stripe % runs.Count), stripe / runs.Count * runs.StripeBytes + within,
          runs.StripeBytes - within};
}

// Calls piece(file, fileOffset, done, length) for the pieces of bytes at offset that lie in
// one stripe each, in order, until one returns false; false then.
template <class Piece>
bool ForEachPiece(const RunsFileSet& runs, std::uint64_t offset, std::uint64_t bytes, Piece piece) {
  for (std::uint64_t done = 0; done < bytes;) {
    StripePlace place = PlaceOf(runs, offset + done);
    std::uint64_t length = std::min(bytes - done, place.Left);
    if (!piece(runs.Files[place.File], place.Offset, done, length)) return false;
    done += length;
  }
  return true;
}

// Calls span(file, fileOffset, length) once for each file that holds some of bytes at
// offset: the stripes of a file follow one another in it, so what one span of the runs file
// holds of each file is one span of that file too.
template <class Span>
void ForEachFileSpan(const RunsFileSet& runs, std::uint64_t offset, std::uint64_t bytes, Span span) {
  std::uint64_t from[Tuning::MergeRunsFiles] = {}, to[Tuning::MergeRunsFiles] = {};
  // Only the first Count stripes from offset on can start a file's span.
  std::uint64_t done = 0;
  for (unsigned seen = 0; done < bytes && seen < runs.Count; ++seen) {
    StripePlace place = PlaceOf(runs, offset + done);
    from[place.File] = place.Offset;
    done += std::min(bytes - done, place.Left);
  }
  // Likewise the last Count stripes before the end end one: walked back from the end.
  std::uint64_t end = offset + bytes;
  for (unsigned seen = 0; end > offset && seen < runs.Count; ++seen) {
    StripePlace last = PlaceOf(runs, end - 1);
    to[last.File] = last.Offset + 1;
    std::uint64_t stripeStart = (end - 1) / runs.StripeBytes * runs.StripeBytes;
    end = std::max(offset, stripeStart);
  }
  for (unsigned f = 0; f < runs.Count; ++f)
    if (to[f] > from[f]) span(runs.Files[f], from[f], to[f] - from[f]);
}

}  // namespace

bool CreateRuns(const char* directory, bool allowUnnamed, RunsFileSet& runs, std::string& reason,
                std::uint64_t stripeBytes) {
  runs.StripeBytes = stripeBytes;
  for (runs.Count = 0; runs.Count < Tuning::MergeRunsFiles; ++runs.Count) {
    if (!SorterPlatform::CreateRunsFile(directory, allowUnnamed, runs.Files[runs.Count], reason)) {
      CloseRuns(runs);
      return false;
    }
  }
  return true;
}

bool WriteRuns(const RunsFileSet& runs, std::uint64_t offset, const void* buffer, std::size_t count,
               std::string& reason) {
  const char* bytes = static_cast<const char*>(buffer);
  return ForEachPiece(runs, offset, count,
                      [&](SorterPlatform::RunsHandle file, std::uint64_t at, std::uint64_t done, std::uint64_t length) {
                        return SorterPlatform::WriteRunsAt(file, at, bytes + done, static_cast<std::size_t>(length),
                                                           reason);
                      });
}

bool ReadRuns(const RunsFileSet& runs, std::uint64_t offset, void* buffer, std::size_t count, std::string& reason) {
  char* bytes = static_cast<char*>(buffer);
  return ForEachPiece(runs, offset, count,
                      [&](SorterPlatform::RunsHandle file, std::uint64_t at, std::uint64_t done, std::uint64_t length) {
                        return SorterPlatform::ReadRunsAt(file, at, bytes + done, static_cast<std::size_t>(length),
                                                          reason);
                      });
}

void ReleaseRuns(const RunsFileSet& runs, std::uint64_t offset, std::uint64_t bytes) {
  ForEachFileSpan(runs, offset, bytes, SorterPlatform::ReleaseRunsSpace);
}

void AdviseRunsReadSoon(const RunsFileSet& runs, std::uint64_t offset, std::uint64_t bytes) {
  ForEachFileSpan(runs, offset, bytes, SorterPlatform::AdviseReadSoon);
}

void CloseRuns(RunsFileSet& runs) {
  for (unsigned f = 0; f < runs.Count; ++f) SorterPlatform::CloseRunsFile(runs.Files[f]);
  runs.Count = 0;
}

bool WriteToTarget(const WriteTarget& target, std::uint64_t offset, const void* buffer, std::size_t count,
                   std::string& reason) {
  if (target.Runs != nullptr) return WriteRuns(*target.Runs, target.Offset + offset, buffer, count, reason);
  return SorterPlatform::WriteRunsAt({target.Output}, target.Offset + offset, buffer, count, reason);
}
