// Command-line phase: cutting the child's command line out of the timer's raw one. The
// Windows layer uses this on its raw UTF-16 command line; POSIX hands over argv already
// split, so there the cut happens by skipping argv[0].
#include "Timer.h"

// True for the two characters that separate tokens.
static bool IsBlank(wchar_t unit) { return unit == L' ' || unit == L'\t'; }

std::wstring_view CutCommandLine(std::wstring_view whole) {
  std::size_t at = 0;
  while (at < whole.size() && IsBlank(whole[at])) ++at;  // blanks before the timer's name
  bool insideQuotes = false;
  while (at < whole.size() && (insideQuotes || !IsBlank(whole[at]))) {  // the timer's name
    if (whole[at] == L'"') insideQuotes = !insideQuotes;                // a quoted path may hold blanks
    ++at;
  }
  while (at < whole.size() && IsBlank(whole[at])) ++at;  // blanks before the program
  return whole.substr(at);
}
