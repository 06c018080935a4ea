// The run driver: banner, command line, files, and the phases of a run in order.
#include <cinttypes>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "MergeMode.h"
#include "Progress.h"
#include "Sorter.h"

namespace {

// Free texts of the banner and of the help text.
constexpr const char* AuthorName = "the Keltrum suite developers";
constexpr const char* QuicksortAuthorName = "Robert Sedgewick";
constexpr const char* ContactAddress = "keltrum-suite@example.org";

void PrintBanner() {
  std::printf("Velmar_Keltrum, revision 3fix, written by %s, using %s's Quicksort source.\n", AuthorName,
              QuicksortAuthorName);
}

void PrintHelp() {
  static const char* const Lines[] = {
      "Usage: Velmar_Keltrum wordlistfile {/fast|/slow} {/ascend|/descend} PhysicalBlockInMB\n",
      "Purpose: Velmar sorts all [CR]LF ending lines in a given file, lines can be 4++ billion i.e. more than 1<<32.\n",
      "Note1: Velmar is [still] in look-around stage, for superfast sorter look for FFT,\n",
      "       or Internal-Quicksort applied on biggest physical RAM block followed by chunks merging (all-sequential reads/writes).\n",
      "Note2: Currently (r.3-++) the idea is to see how Quicksort behaves on all-physical, physical-external and all-external RAM.\n",
      "Note3: The lines in wordlistfile must be up to 2048 chars/bytes and end with CRLF or LF i.e. maximum 2050bytes long.\n",
      "Note4: The goal is to sort a file unfittable in physical memory, and with 32bit code.\n",
      "Note5: When /fast is specified wordlistfile is uploaded into internal memory if it is possible.\n",
      "Note6: When /fast is specified and attempt to upload the entire file is failed then new attempt is made to use PhysicalBlockInMB for\n",
      "       dynamic chunks uploading to the physical RAM block used for internal Quicksort,\n",
      "       thus /fast is either all-internal or internal-external, PhysicalBlockInMB affects only this internal-external mode.\n",
      "Note7: When /slow is specified wordlistfile is NOT uploaded into internal memory even if it is possible, thus /slow is all-external.\n",
      "Note8: Not buffered I/O is just awful, like 1byte Reads/Writes: fread(&FourGram[i], 1, 1, fp_in); fwrite(&FourGram[i], 1, 1, fp_outRG);.\n",
      "Note9: The most cute thing about pure (r.3-++) Quicksort approach is the I/O Read-Only mode through all the sorting,\n",
      "       of course if all the pointers are in physical (not a part in virtual) RAM (another ugly facet: 8bytes-per-line requirement),\n",
      "       the ugly thing is the huge number of random accesses i.e. seeks, to bridge this gap in next revision a new (fourth) mode\n",
      "       will be available: Quicksorting all chunks (fittable in a given physical block) and then simply merging them - an\n",
      "       all-sequential approach except the few seeks needed for reaching the chunk offsets.\n",
      "NoteA: I cannot avoid asking myself: \n",
      "       how come that sorting names of all people walked/walking on Earth (some 20 billion maybe) appeared such a difficult task,\n",
      "       if Velmar (r.3-++) is to sort (in external-internal regime) he (not it) would need 151GB (20,000,000,000x8+~1GB)\n",
      "       physical (preferably) RAM as a minimum. An assumption: if names are 50bytes long in average then for all-internal mode\n",
      "       the needed memory jumps to 150GB+932GB, ouch.\n",
  };
  for (const char* line : Lines) std::fputs(line, stdout);
  std::printf(
      "NoteB: Any improvements are welcomed, my email: %s, the idea is a free open-source sorter to become available.\n",
      ContactAddress);
}

// PhysicalBlockInMB as strtol with base 10 reads it, clamped to the signed 32-bit range.
std::int32_t ParseMegabytes(const char* text) {
  long long value = std::strtoll(text, nullptr, 10);
  if (value > INT32_MAX) return INT32_MAX;
  if (value < INT32_MIN) return INT32_MIN;
  return static_cast<std::int32_t>(value);
}

}  // namespace

int ParseCommandLine(int argc, char** argv, SorterRun& run) {
  if (argc != 5) {
    PrintHelp();
    return ExitFailure;
  }
  run.PhysicalBlockBytes =
      static_cast<std::int64_t>(ParseMegabytes(argv[4])) * static_cast<std::int64_t>(Tuning::Megabyte);
  if (std::strcmp(argv[2], "/slow") == 0) {
    run.Sorting = SortMode::Slow;
  } else if (std::strcmp(argv[2], "/fast") == 0) {
    run.Sorting = SortMode::Fast;
  } else if (std::strcmp(argv[2], "/merge") == 0) {
    run.Sorting = SortMode::Merge;
  } else if (std::strcmp(argv[2], "/unique") == 0) {
    run.Sorting = SortMode::Unique;
  } else {
    return ExitFailure;
  }
  if (std::strcmp(argv[3], "/ascend") == 0) {
    run.Descending = false;
  } else if (std::strcmp(argv[3], "/descend") == 0) {
    run.Descending = true;
  } else {
    return ExitFailure;
  }
  run.InputPath = argv[1];
  if (IsMergeMode(run.Sorting)) return CheckMergeBlock(run);
  return 0;
}

int OpenFiles(SorterRun& run) {
  NumberBuffer number;
  if (!SorterPlatform::OpenInput(run.InputPath, InputFile)) {
    std::printf("Velmar_Keltrum: Can't open file %s \n", run.InputPath);
    return ExitFailure;
  }
  // A pipe, FIFO or /proc file has no size to measure and no lines to read again.
  if (!SorterPlatform::IsRegularFile(InputFile)) {
    std::printf("Velmar_Keltrum: Input file %s is not a regular file; refusing to sort it.\n", run.InputPath);
    return ExitFailure;
  }
  run.InputSize = SorterPlatform::InputSizeOf(InputFile);
  run.InputStamp = SorterPlatform::StampOf(InputFile);
  std::printf("Size of input file: %s\n", GroupDigits(run.InputSize, number));
  // Creating the output truncates it, and a merge output replaces it; when it is the input
  // itself, that would destroy it.
  if (SuitePlatform::IsSameFile(InputFile.Handle, OutputFileName)) {
    std::printf("Velmar_Keltrum: Input file %s is the output file '%s' itself; refusing to overwrite it.\n",
                run.InputPath, OutputFileName);
    return ExitFailure;
  }
  if (IsMergeMode(run.Sorting)) return OpenMergeOutput(run);
  return ReportOutputOpening(SuitePlatform::OpenOutput(OutputFileName, run.Output, run.OutputFile));
}

int ReportOutputOpening(SuitePlatform::OutputOpening opening) {
  switch (opening) {
    case SuitePlatform::OutputOpening::Opened:
      return ExitSuccess;
    case SuitePlatform::OutputOpening::IsFifo:
      std::printf("Keltrum: '%s' is a FIFO, not a file; refusing to write to it.\n", OutputFileName);
      return ExitFailure;
    case SuitePlatform::OutputOpening::InUse:
      std::printf("Keltrum: '%s' is in use by another run; refusing to overwrite it.\n", OutputFileName);
      return ExitFailure;
    case SuitePlatform::OutputOpening::NotCreatable:
      break;
  }
  std::printf("Keltrum: Can't create file '%s'.\n", OutputFileName);
  return ExitFailure;
}

namespace {

// Frees whatever memory the run still holds, at the end of every run, successful or not.
void ReleaseRunMemory(SorterRun& run) {
  ReleaseCache(run);
  SorterPlatform::ReleaseBacked(run.FileImage);
  SorterPlatform::ReleaseBacked(run.PointersToLines);
  run.FileImage = nullptr;
  run.PointersToLines = nullptr;
}

// Every phase of a run in order; returns the exit code of the first that ends the run.
int RunPhases(int argc, char** argv, SorterRun& run) {
  PrintBanner();                                                  // names of the authors
  if (int code = ParseCommandLine(argc, argv, run)) return code;  // four arguments, options
  run.RunStartClock = SuitePlatform::ClockMs();
  if (int code = OpenFiles(run)) return code;              // input measured, output created
  if (IsMergeMode(run.Sorting)) return RunMergeMode(run);  // chunks sorted into runs, merged
  if (int code = BuildLineIndex(run)) return code;         // count, measure, assign pointers
  ChooseAccessMode(run);                                   // image, Cache, or the file alone
  SortLines(run);                                          // quicksort with its progress lines
  ReleaseCache(run);                                       // Cache and PointersToCache given back
  ReadLinesFromFile(run);                                  // so the dump reads what the Cache held
  ReportSort(run);                                         // comparisons, loads, sort time
  return DumpAndVerify(run);                               // Keltrum.txt written and checked
}

}  // namespace

int RunSorter(int argc, char** argv) {
  SuitePlatform::OpenClosedStandardStreams();  // before any file takes descriptor 0, 1 or 2
  SuitePlatform::ReportFailedWrites();         // a file size limit or a closed console: errors, not the end
  SorterRun run;
  int code = RunPhases(argc, argv, run);
  ReleaseRunMemory(run);
  SorterPlatform::DiscardPendingOutput(run.Pending);  // nothing of a merge output not put in place is left
  if (code == ExitSuccess) std::printf("Done successfully.\n");
  return code;
}
