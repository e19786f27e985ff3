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

#ifndef SONGCONV_VERSION
#define SONGCONV_VERSION "unknown"
#endif

namespace songconv {

namespace {

using platform::Stream;

void reportError(const std::string& path, const std::string& reason) {
  platform::writeText(Stream::kError, "songconv: " + path + ": " + reason + "\n");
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
  for (const LanguageEntry& entry : kLanguageTable) {
    text += std::string("  ") + entry.letter + "  " + entry.help + "\n";
  }
  text +=
      "Options, before the three arguments:\n"
      "  --csv  standard CSV instead, for spreadsheets and scripts: UTF-8, every\n"
      "         field quoted, quotation marks doubled, CR LF line ends; E is read\n"
      "         as Windows-1252\n"
      "  --bom  with --csv: begin with the UTF-8 byte-order mark, which Excel needs\n"
      "         to see UTF-8 in a file opened by double-click\n"
      "  --     ends the options\n"
      "Without --csv each list is written in its own form, the one the database\n"
      "program reads back.\n";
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
    return "unknown kernel \"" + name + "\" (known: " + known + ")";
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

int exportFile(const std::string& dbPath, const std::string& outPath, const LanguageEntry& entry,
               const ExportOptions& options) {
  platform::File dbFile = platform::standardInput();
  platform::FileId dbId;
  platform::Error error = dbPath == "-" ? 0 : platform::openForReading(dbPath, dbFile);
  if (error == 0) error = platform::identifyFile(dbFile, dbId);
  if (error != 0) {
    reportError(dbPath, platform::errorText(error));
    if (dbPath != "-") platform::closeFile(dbFile);
    return kExitFailure;
  }
  OutputFile output;
  if (std::string reason = openOutput(outPath, dbId, output); !reason.empty()) {
    reportError(outPath, reason);
    platform::closeFile(dbFile);
    return kExitFailure;
  }
  auto run = std::make_unique<Run>();
  openReader(run->db, ByteSource{&dbFile, readFromFile});
  OutputSink sink{&output.file, !output.tempPath.empty()};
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
  std::string reason;
  if (result.end == ExportEnd::kWriteFailed || !flushWriter(run->out)) {
    reason = platform::errorText(writerError(run->out));
  } else {
    reason = commitOutput(output);
  }
  if (!reason.empty()) {
    reportError(outPath, reason);
    abandonOutput(output);
    return kExitFailure;
  }
  platform::writeText(Stream::kError, totalMessage(result.songs));
  return result.end == ExportEnd::kComplete ? kExitDone : kExitFailure;
}

}  // namespace

int runConverter(int argc, char** argv) {
  std::vector<std::string> args = platform::arguments(argc, argv);
  std::string program = args.empty() ? "songconv" : args[0];
  if (args.size() == 2 && (args[1] == "-h" || args[1] == "--help")) {
    return printToStandardOutput(helpText(program), kExitDone);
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
    } else {
      return usageError(program, option, "unknown option");
    }
  }
  if (options.byteOrderMark && options.form != OutputForm::kCsv) {
    return usageError(program, "--bom", "only with --csv");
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
  return exportFile(dbPath, outPath, *entry, options);
}

}  // namespace songconv
