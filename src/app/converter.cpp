#include "app/converter.h"

#include <memory>
#include <string>
#include <vector>

#include "app/output_file.h"
#include "platform/platform.h"
#include "songlist/export.h"
#include "songlist/language_table.h"
#include "songlist/messages.h"
#include "text/kernel.h"
#include "workbook/workbook.h"

#ifndef SONGCONV_VERSION
#define SONGCONV_VERSION "unknown"
#endif

namespace songconv {

namespace {

using platform::Stream;

// A path with control characters is shown escaped, so that the message stays
// one line.
void reportError(const std::string& path, const std::string& reason) {
  platform::writeText(Stream::kError, "songconv: " + shownPath(path) + ": " + reason + "\n");
}

std::string usageLine(const std::string& program) {
  std::string line = "Usage: " + program + " <in file> <out file> ";
  for (size_t i = 0; i < kLanguageCount; ++i) {
    if (i > 0) line += '|';
    line += kLanguageTable[i].letter;
  }
  return line + "\n";
}

std::string helpText(const std::string& program) {
  std::string text = usageLine(program);
  text += "   or: " + program + " --xlsx --all <in file> <out file>\n";
  for (const LanguageEntry& entry : kLanguageTable) {
    text += std::string("  ") + entry.letter + "  " + entry.help + "\n";
  }
  text +=
      "Options, before the three arguments:\n"
      "  --csv  standard CSV instead, for scripts and CSV readers: UTF-8, every\n"
      "         field quoted, quotation marks doubled, CR LF line ends; E is read\n"
      "         as Windows-1252\n"
      "  --bom  with --csv: begin with the UTF-8 byte-order mark, which Excel needs\n"
      "         to see UTF-8 in a file opened by double-click\n"
      "  --xlsx an Excel workbook (.xlsx) instead, for spreadsheets: one sheet named\n"
      "         after the letter, the columns of --csv, every cell kept as text\n"
      "  --all  with --xlsx, and no letter: every list in one workbook, a sheet each\n"
      "  --     ends the options\n"
      "Without --csv or --xlsx each list is written in its own form, the one the\n"
      "database program reads back.\n";
  return text;
}

// Standard output is checked like any file: help written into a full disk
// is a failure.
int printToStandardOutput(const std::string& text, int status) {
  if (platform::Error error = platform::writeText(Stream::kOutput, text)) {
    reportError("standard output", platform::errorText(error));
    return kExitFailure;
  }
  return status;
}

// A wrong option: the reason on standard error, the usage line on standard
// output, and the status of wrong usage.
int usageError(const std::string& program, const std::string& option, const char* reason) {
  reportError(option, reason);
  return printToStandardOutput(usageLine(program), kExitUsage);
}

size_t readFromFile(void* context, uint8_t* dst, size_t capacity, int& error) {
  return platform::readFile(*static_cast<platform::File*>(context), dst, capacity, error);
}

// How often, in bytes written, the disk is asked to start writing the
// temporary file out.
constexpr uint64_t kWritebackStep = 4 << 20;

// The output as the writer's sink. A temporary file (a regular file, synced
// at the end) is handed to the disk in steps while the run goes on.
struct OutputSink {
  platform::File* file;
  bool writeback;
  uint64_t written = 0;
  uint64_t handedToDisk = 0;
};

int writeToFile(void* context, const uint8_t* bytes, size_t count) {
  auto& sink = *static_cast<OutputSink*>(context);
  if (platform::Error error = platform::writeFile(*sink.file, bytes, count)) return error;
  sink.written += count;
  if (sink.writeback && sink.written - sink.handedToDisk >= kWritebackStep) {
    platform::startWriteback(*sink.file, sink.handedToDisk, sink.written - sink.handedToDisk);
    sink.handedToDisk = sink.written;
  }
  return 0;
}

void sayReplaced(void*, int64_t song, int count) {
  for (int i = 0; i < count; ++i) platform::writeText(Stream::kError, replacedMessage(song));
}

// The conversion kernel of the run: the fastest this CPU runs, or the one
// that SONGCONV_KERNEL names (for tests and measurements). An empty reason
// when it can be used.
std::string chooseKernel(Kernel& kernel) {
  CpuFeatures features = detectCpuFeatures();
  kernel = fastestKernel(features);
  std::string name;
  if (!platform::environmentVariable("SONGCONV_KERNEL", name) || name.empty()) return "";
  if (!kernelNamed(name, kernel)) {
    std::string known;
    for (Kernel k : kKernels) known += std::string(known.empty() ? "" : ", ") + kernelName(k);
    // Shown in quotation marks, escaped as a path is when it needs to be.
    std::string shown = shownPath(name);
    if (shown.front() != '"') shown = '"' + shown + '"';
    return "unknown kernel " + shown + " (known: " + known + ")";
  }
  if (!kernelRuns(kernel, features)) {
    return std::string("the ") + kernelName(kernel) + " kernel does not run on this CPU";
  }
  return "";
}

// What a run holds; the stream blocks are large, so they live on the heap.
struct Run {
  ByteReader db;
  ByteWriter out;
};

// Opens the database (standard input for "-") and finds its identity, so
// that the output is never written over it; false, said, when either fails.
bool openDatabase(const std::string& path, platform::File& file, platform::FileId& id) {
  file = platform::standardInput();
  platform::Error error = path == "-" ? 0 : platform::openForReading(path, file);
  if (error == 0) error = platform::identifyFile(file, id);
  if (error == 0) return true;
  reportError(path, platform::errorText(error));
  if (path != "-") platform::closeFile(file);
  return false;
}

int exportFile(const std::string& dbPath, const std::string& outPath, const LanguageEntry& entry,
               const ExportOptions& options) {
  platform::File dbFile;
  platform::FileId dbId;
  if (!openDatabase(dbPath, dbFile, dbId)) return kExitFailure;
  OutputFile output;
  if (OutputFailure failure = openOutput(outPath, dbId, output)) {
    reportError(failure.path, failure.reason);
    platform::closeFile(dbFile);
    return kExitFailure;
  }
  auto run = std::make_unique<Run>();
  openReader(run->db, ByteSource{&dbFile, readFromFile});
  OutputSink sink{&output.file, output.replacing};
  openWriter(run->out, ByteSink{&sink, writeToFile});
  platform::writeText(Stream::kError, startMessage(entry));

  ExportObserver observer;
  observer.replaced = sayReplaced;
  ExportResult result = exportSongList(run->db, run->out, entry, options, observer);
  platform::closeFile(dbFile);
  if (result.end == ExportEnd::kReadFailed) {
    reportError(dbPath, platform::errorText(result.error));
    abandonOutput(output);
    return kExitFailure;
  }
  if (result.end == ExportEnd::kCutShort) {
    platform::writeText(Stream::kError, cutShortMessage(dbPath, result.songs, result.cutOffset));
  }
  // A database cut short still counts as finished: its complete songs stay.
  OutputFailure failure;
  if (result.end == ExportEnd::kWriteFailed || !flushWriter(run->out)) {
    failure = OutputFailure{outPath, platform::errorText(writerError(run->out))};
  } else {
    failure = commitOutput(outPath, output);
  }
  if (failure) {
    reportError(failure.path, failure.reason);
    if (!failure.inPlace) {
      abandonOutput(output);
      return kExitFailure;
    }
  }
  // A list in place counts its songs, also when a step after the rename
  // failed (which the status then says).
  platform::writeText(Stream::kError, totalMessage(result.songs));
  return result.end == ExportEnd::kComplete && !failure ? kExitDone : kExitFailure;
}

// The file the workbook library writes, in the temporary folder; removed
// when the run is done with it (where it has a name).
struct ScratchFile {
  std::string path;
  ~ScratchFile() {
    if (!path.empty()) platform::removeFile(path);
  }
};

// Copies the file at path into sink; the error, and which side it was on.
platform::Error copyInto(const std::string& path, OutputSink& sink, bool& reading) {
  platform::File file;
  reading = true;
  if (platform::Error error = platform::openForReading(path, file)) return error;
  auto block = std::make_unique<uint8_t[]>(kWriteBlock);
  platform::Error error = 0;
  for (;;) {
    size_t count = platform::readFile(file, block.get(), kWriteBlock, error);
    if (count == 0) break;
    if ((error = writeToFile(&sink, block.get(), count)) != 0) {
      reading = false;
      break;
    }
  }
  platform::closeFile(file);
  return error;
}

// The whole database in memory, for the workbook of every list, which reads
// it once and walks each list in it.
platform::Error readWhole(platform::File file, std::string& bytes) {
  platform::Error error = 0;
  size_t used = 0;
  for (;;) {
    if (bytes.size() - used < kReadBlock) bytes.resize(used + 4 * kReadBlock + bytes.size() / 2);
    size_t count = platform::readFile(file, reinterpret_cast<uint8_t*>(bytes.data() + used),
                                      kReadBlock, error);
    if (count == 0) break;
    used += count;
  }
  bytes.resize(used);
  return error;
}

// Writes the list of entry, or every list when entry is null, as a workbook:
// the same messages for each list as its own run, the workbook put in place
// as every other form's file, and status 1 when any list was cut short.
int exportWorkbook(const std::string& dbPath, const std::string& outPath,
                   const LanguageEntry* entry) {
  platform::File dbFile;
  platform::FileId dbId;
  if (!openDatabase(dbPath, dbFile, dbId)) return kExitFailure;
  bool databaseOpen = dbPath != "-";
  auto closeDatabase = [&] {
    if (databaseOpen) platform::closeFile(dbFile);
    databaseOpen = false;
  };
  OutputFile output;
  if (OutputFailure failure = openOutput(outPath, dbId, output)) {
    reportError(failure.path, failure.reason);
    closeDatabase();
    return kExitFailure;
  }
  Workbook workbook;
  auto fail = [&](const std::string& path, const std::string& reason) {
    reportError(path, reason);
    closeWorkbook(workbook);
    abandonOutput(output);
    closeDatabase();
    return kExitFailure;
  };
  ScratchFile scratch;
  if (platform::Error e = platform::createScratchFile(scratch.path)) {
    std::string folder;
    folder.swap(scratch.path);
    return fail(folder, platform::errorText(e));
  }
  if (!openWorkbook(workbook, scratch.path)) return fail(outPath, workbook.failure);
  std::string whole;
  if (entry == nullptr) {
    if (platform::Error e = readWhole(dbFile, whole)) return fail(dbPath, platform::errorText(e));
  }
  auto db = std::make_unique<ByteReader>();
  bool complete = true;
  int64_t songs = 0;
  for (const LanguageEntry& list : kLanguageTable) {
    if (entry != nullptr && &list != entry) continue;
    if (entry == nullptr) {
      openMemoryReader(*db, reinterpret_cast<const uint8_t*>(whole.data()), whole.size());
    } else {
      openReader(*db, ByteSource{&dbFile, readFromFile});
    }
    platform::writeText(Stream::kError, startMessage(list));
    ExportObserver observer;
    observer.replaced = sayReplaced;
    ExportResult result = writeListSheet(workbook, *db, list, observer);
    if (result.end == ExportEnd::kReadFailed)
      return fail(dbPath, platform::errorText(result.error));
    if (result.end == ExportEnd::kWriteFailed) return fail(outPath, workbook.failure);
    if (result.end == ExportEnd::kCutShort) {
      complete = false;
      platform::writeText(Stream::kError, cutShortMessage(dbPath, result.songs, result.cutOffset));
    }
    // Each list of the workbook of every list is done here; a single list
    // is done once its file is in place, as in the other forms.
    if (entry == nullptr) platform::writeText(Stream::kError, totalMessage(result.songs));
    songs = result.songs;
  }
  closeDatabase();
  // What the library writes at the close is the file in the temporary folder.
  if (!closeWorkbook(workbook)) return fail(scratch.path, workbook.failure);
  OutputSink sink{&output.file, output.replacing};
  bool reading = false;
  if (platform::Error e = copyInto(scratch.path, sink, reading)) {
    return fail(reading ? scratch.path : outPath, platform::errorText(e));
  }
  OutputFailure failure = commitOutput(outPath, output);
  if (failure && !failure.inPlace) return fail(failure.path, failure.reason);
  if (failure) reportError(failure.path, failure.reason);
  if (entry != nullptr) platform::writeText(Stream::kError, totalMessage(songs));
  return complete && !failure ? kExitDone : kExitFailure;
}

}  // namespace

int runConverter(int argc, char** argv) {
  // Without the null device nothing can be said safely, not even this.
  if (platform::openStandardStreams() != 0) return kExitFailure;
  std::vector<std::string> args = platform::arguments(argc, argv);
  std::string program = args.empty() ? "songconv" : args[0];
  if (args.size() == 2 && (args[1] == "-h" || args[1] == "--help")) {
    return printToStandardOutput(helpText(program), kExitDone);
  }
  // What the program has, one name a line, for scripts: the lists' letters
  // in the table's order, or the conversion kernels built in (whether or not
  // this CPU runs them).
  if (args.size() >= 2 && (args[1] == "--lists" || args[1] == "--kernels")) {
    if (args.size() > 2) return usageError(program, args[2], "unexpected argument");
    std::string names;
    if (args[1] == "--lists") {
      for (const LanguageEntry& entry : kLanguageTable)
        names += std::string(1, entry.letter) + "\n";
    } else {
      for (Kernel kernel : kKernels) {
        if (kernelBuilt(kernel)) names += std::string(kernelName(kernel)) + "\n";
      }
    }
    return printToStandardOutput(names, kExitDone);
  }
  ExportOptions options;
  if (std::string reason = chooseKernel(options.kernel); !reason.empty()) {
    reportError("SONGCONV_KERNEL", reason);
    return kExitUsage;
  }
  if (args.size() == 2 && args[1] == "--version") {
    return printToStandardOutput(std::string("songconv ") + SONGCONV_VERSION +
                                     "\nconversion kernel: " + kernelName(options.kernel) + "\n",
                                 kExitDone);
  }
  // Options come before the three arguments; "--" ends them, and "-" alone
  // is an argument (standard input or output).
  bool workbook = false;
  bool allLists = false;
  size_t first = 1;
  for (; first < args.size() && args[first].size() > 1 && args[first][0] == '-'; ++first) {
    const std::string& option = args[first];
    if (option == "--") {
      ++first;
      break;
    }
    if (option == "--csv") {
      options.form = OutputForm::kCsv;
    } else if (option == "--bom") {
      options.byteOrderMark = true;
    } else if (option == "--xlsx") {
      workbook = true;
    } else if (option == "--all") {
      allLists = true;
    } else {
      return usageError(program, option, "unknown option");
    }
  }
  if (options.byteOrderMark && options.form != OutputForm::kCsv) {
    return usageError(program, "--bom", "only with --csv");
  }
  if (workbook && options.form == OutputForm::kCsv) {
    return usageError(program, "--xlsx", "not with --csv");
  }
  if (allLists && !workbook) return usageError(program, "--all", "only with --xlsx");
  if (allLists) {
    if (args.size() - first != 2) return printToStandardOutput(usageLine(program), kExitUsage);
    return exportWorkbook(args[first], args[first + 1], nullptr);
  }
  if (args.size() - first != 3) return printToStandardOutput(usageLine(program), kExitUsage);
  const std::string& dbPath = args[first];
  const std::string& outPath = args[first + 1];
  const std::string& language = args[first + 2];
  char letter = language.empty() ? '\0' : language[0];
  const LanguageEntry* entry = findLanguage(letter);
  if (entry == nullptr) {
    // An empty argument has no letter to show.
    std::string message = "Unknown language ";
    if (letter != '\0') message += letter;
    return printToStandardOutput(message + "\n", kExitFailure);
  }
  if (workbook) return exportWorkbook(dbPath, outPath, entry);
  return exportFile(dbPath, outPath, *entry, options);
}

}  // namespace songconv
