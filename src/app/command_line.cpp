#include "app/command_line.h"

#include <memory>
#include <new>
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
      "  --letter with --xlsx: printed on Letter paper instead of A4\n"
      "  --header NAMES\n"
      "         with --csv or --xlsx: a first row of names, one per field, NAMES one\n"
      "         line of CSV (Title,Artist,C,D,E); with --xlsx bold, with filters\n"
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

// A reader of the database for the list of entry: a file that seeks is read
// from the list's offset on, anything else (a pipe) from its start, read
// through to the list.
void openListReader(ByteReader& db, platform::File& file, const LanguageEntry& entry) {
  if (entry.startOffset != 0 && platform::seekFile(file, entry.startOffset) == 0) {
    openReaderAt(db, ByteSource{&file, readFromFile}, entry.startOffset);
  } else {
    openReader(db, ByteSource{&file, readFromFile});
  }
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

// The names of --header: one line of CSV (RFC 4180), fields parted by
// commas, a field that holds a comma or a quotation mark quoted, with its
// quotation marks doubled. False when text is not such a line (a quotation
// mark inside an unquoted field, one left open, a line break outside one).
bool parseNames(const std::string& text, std::vector<std::string>& names) {
  names.clear();
  size_t i = 0;
  for (;;) {
    std::string name;
    if (i < text.size() && text[i] == '"') {
      for (++i;; ++i) {
        if (i == text.size()) return false;
        if (text[i] == '"') {
          if (i + 1 < text.size() && text[i + 1] == '"') {
            name += '"';
            ++i;
            continue;
          }
          ++i;
          break;
        }
        name += text[i];
      }
      if (i < text.size() && text[i] != ',') return false;
    } else {
      for (; i < text.size() && text[i] != ','; ++i) {
        if (text[i] == '"' || text[i] == '\n' || text[i] == '\r') return false;
        name += text[i];
      }
    }
    names.push_back(name);
    if (i == text.size()) return true;
    ++i;  // the comma
  }
}

// The most fields of a list: the most names --header takes.
constexpr size_t kMaxListFields = lineColumns(LineForm::kSixUtf16Columns).fields;

// The fields of the list: the names --header takes.
size_t fieldsOf(const LanguageEntry& entry) {
  return lineColumns(entry.form).fields;
}

// The whole database in memory, for the workbook of every list, which reads
// it once and walks each list in it.
platform::Error readWhole(platform::File file, std::string& bytes) {
  platform::Error error = 0;
  size_t used = 0;
  try {
    for (;;) {
      if (bytes.size() - used < kReadBlock) bytes.resize(used + 4 * kReadBlock + bytes.size() / 2);
      size_t count = platform::readFile(file, reinterpret_cast<uint8_t*>(bytes.data() + used),
                                        kReadBlock, error);
      if (count == 0) break;
      used += count;
    }
  } catch (const std::bad_alloc&) {
    std::string().swap(bytes);
    return platform::outOfMemory();
  }
  bytes.resize(used);
  return error;
}

// One run of the command line: the lists to write (one, or every list for
// the workbook of every list) and how.
struct Request {
  std::string dbPath;
  std::string outPath;
  std::vector<const LanguageEntry*> lists;
  bool workbook = false;
  ExportOptions options;
  std::vector<std::string> header;  // the column names of --header
  bool headerGiven = false;
  bool letterPaper = false;  // the workbook printed on Letter paper
};

// Where the workbook's lists are read: the database file, or all of it in
// memory when there are several lists.
struct ListSource {
  platform::File* file;
  const std::string* whole;
};

void openList(void* context, const LanguageEntry& entry, ByteReader& db) {
  const ListSource& source = *static_cast<ListSource*>(context);
  if (source.whole != nullptr) {
    openMemoryReader(db, reinterpret_cast<const uint8_t*>(source.whole->data()),
                     source.whole->size());
  } else {
    openListReader(db, *source.file, entry);
  }
}

void sayLine(void*, const std::string& line) {
  platform::writeText(Stream::kError, line);
}

// The file name at the end of path.
std::string baseName(const std::string& path) {
  size_t slash = path.find_last_of("/\\");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// How one run's export ended.
struct Outcome {
  ExportEnd end = ExportEnd::kComplete;
  int64_t songs = 0;
  int error = 0;
  std::string failedPath;  // the path a failure names
};

// The list of the request in its own form or as CSV, into out.
Outcome writeStream(const Request& request, platform::File& dbFile, OutputSink& sink) {
  auto run = std::make_unique<Run>();
  const LanguageEntry& entry = *request.lists.front();
  openListReader(run->db, dbFile, entry);
  openWriter(run->out, ByteSink{&sink, writeToFile});
  platform::writeText(Stream::kError, startMessage(entry));
  ExportObserver observer;
  observer.replaced = sayReplaced;
  ExportOptions options = request.options;
  // The names, cleaned as the workbook's, as the CSV form's first row.
  std::vector<std::string> names;
  std::vector<std::string_view> cells;
  for (const std::string& name : request.header) names.push_back(cleanName(name));
  for (const std::string& name : names) cells.push_back(name);
  if (request.headerGiven) {
    options.header = cells.data();
    options.headerCells = cells.size();
  }
  ExportResult result = exportSongList(run->db, run->out, entry, options, observer);
  Outcome outcome{result.end, result.songs, result.error, ""};
  if (result.end == ExportEnd::kReadFailed) {
    outcome.failedPath = request.dbPath;
    return outcome;
  }
  if (result.end == ExportEnd::kCutShort) {
    platform::writeText(Stream::kError,
                        cutShortMessage(request.dbPath, result.songs, result.cutOffset));
  }
  if (result.end == ExportEnd::kWriteFailed || !flushWriter(run->out)) {
    outcome.end = ExportEnd::kWriteFailed;
    outcome.error = writerError(run->out);
    outcome.failedPath = request.outPath;
  }
  return outcome;
}

// The lists of the request as one workbook, into out; each list's total is
// said here when there are several.
Outcome writeWorkbook(const Request& request, platform::File& dbFile, const platform::FileId& dbId,
                      OutputSink& sink) {
  std::string whole;
  if (request.lists.size() > 1) {
    if (platform::Error error = readWhole(dbFile, whole)) {
      return Outcome{ExportEnd::kReadFailed, 0, error, request.dbPath};
    }
  }
  ListSource source{&dbFile, request.lists.size() > 1 ? &whole : nullptr};
  WorkbookRun run;
  run.context = &source;
  run.openList = openList;
  run.say = sayLine;
  run.dbName = request.dbPath;
  run.observer.replaced = sayReplaced;
  run.eachTotal = request.lists.size() > 1;
  std::vector<WorkbookList> lists;
  for (const LanguageEntry* entry : request.lists) {
    WorkbookList list{entry, std::string(1, entry->letter), {}, {}};
    if (request.headerGiven) {
      std::vector<std::string_view> fields(request.header.begin(), request.header.end());
      for (std::string_view cell : lineCells(*entry, fields)) list.header.emplace_back(cell);
    }
    lists.push_back(std::move(list));
  }
  WorkbookOptions options;
  options.title = baseName(request.dbPath == "-" ? std::string() : request.dbPath);
  if (request.lists.size() == 1) {
    if (!options.title.empty()) options.title += ' ';
    options.title += '(';
    options.title += request.lists.front()->letter;
    options.title += ')';
  }
  options.created = dbId.modified;
  options.letterPaper = request.letterPaper;
  options.threads = compressingThreads(platform::usableCpuCount());
  WorkbookRunResult result = runWorkbook(run, lists, ByteSink{&sink, writeToFile}, options);
  Outcome outcome{result.end, result.songs, result.error, ""};
  if (result.end == ExportEnd::kReadFailed) outcome.failedPath = request.dbPath;
  if (result.end == ExportEnd::kWriteFailed) outcome.failedPath = request.outPath;
  return outcome;
}

// Opens the database and the output, writes the request's lists, puts the
// file in place and says how it went: every form's run.
int runExport(const Request& request) {
  platform::File dbFile;
  platform::FileId dbId;
  if (!openDatabase(request.dbPath, dbFile, dbId)) return kExitFailure;
  // Standard input is left open: it is not this run's to close.
  auto closeDatabase = [&] {
    if (request.dbPath != "-") platform::closeFile(dbFile);
  };
  OutputFile output;
  if (OutputFailure failure = openOutput(request.outPath, dbId, output)) {
    reportError(failure.path, failure.reason);
    closeDatabase();
    return kExitFailure;
  }
  OutputSink sink{&output.file, output.replacing};
  Outcome outcome;
  try {
    outcome = request.workbook ? writeWorkbook(request, dbFile, dbId, sink)
                               : writeStream(request, dbFile, sink);
  } catch (const std::bad_alloc&) {
    outcome = Outcome{ExportEnd::kWriteFailed, 0, platform::outOfMemory(), request.outPath};
  }
  closeDatabase();
  if (outcome.end == ExportEnd::kReadFailed || outcome.end == ExportEnd::kWriteFailed) {
    reportError(outcome.failedPath, platform::errorText(outcome.error));
    abandonOutput(output);
    return kExitFailure;
  }
  // A database cut short still counts as finished: its complete songs stay.
  OutputFailure failure = commitOutput(request.outPath, output);
  if (failure) {
    reportError(failure.path, failure.reason);
    if (!failure.inPlace) {
      abandonOutput(output);
      return kExitFailure;
    }
  }
  // A single list in place counts its songs, also when a step after the
  // rename failed (which the status then says).
  if (request.lists.size() == 1) platform::writeText(Stream::kError, totalMessage(outcome.songs));
  return outcome.end == ExportEnd::kComplete && !failure ? kExitDone : kExitFailure;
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
  bool header = false;
  bool letterPaper = false;
  std::vector<std::string> names;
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
    } else if (option == "--letter") {
      letterPaper = true;
    } else if (option == "--header") {
      if (first + 1 >= args.size()) return usageError(program, option, "needs the column names");
      if (!parseNames(args[++first], names)) {
        return usageError(program, option, "not one line of CSV names");
      }
      if (names.size() > kMaxListFields) {
        return usageError(program, option, "more names than a list has fields");
      }
      header = true;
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
  if (letterPaper && !workbook) return usageError(program, "--letter", "only with --xlsx");
  if (header && !workbook && options.form != OutputForm::kCsv) {
    return usageError(program, "--header", "only with --csv or --xlsx");
  }
  Request request;
  request.workbook = workbook;
  request.options = options;
  request.header = names;
  request.headerGiven = header;
  request.letterPaper = letterPaper;
  if (allLists) {
    if (args.size() - first != 2) return printToStandardOutput(usageLine(program), kExitUsage);
    request.dbPath = args[first];
    request.outPath = args[first + 1];
    for (const LanguageEntry& entry : kLanguageTable) request.lists.push_back(&entry);
    return runExport(request);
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
  if (header && names.size() > fieldsOf(*entry)) {
    return usageError(program, "--header", "more names than the list has fields");
  }
  request.dbPath = dbPath;
  request.outPath = outPath;
  request.lists.push_back(entry);
  return runExport(request);
}

}  // namespace songconv
