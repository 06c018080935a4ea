// The calls of the platform core that are made of its other calls, the same on every system.
#include "SuitePlatform.h"

namespace SuitePlatform {

OutputOpening OpenOutput(const char* path, LockedFile& file, std::FILE*& stream) {
  OutputOpening opening = OpenLocked(path, file);
  if (opening != OutputOpening::Opened) return opening;
  stream = TruncateLocked(file) ? StreamOfLocked(file, "wb+") : nullptr;
  if (stream == nullptr) {
    CloseLocked(file);
    return OutputOpening::NotCreatable;
  }
  return OutputOpening::Opened;
}

}  // namespace SuitePlatform
