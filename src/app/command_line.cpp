#include "app/command_line.h"

#include <memory>
#include <new>
#include <string>
#include <vector>

#include "app/options.h"
#include "app/output_file.h"
#include "app/writer_thread.h"
#include "platform/platform.h"
#include "run/list_run.h"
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

// The options of the forms that take what needs asks for, as --help and
// the messages name them: "--csv or --xlsx".
std::string formsTaking(Needs needs) {
  std::string names;
  for (const FormEntry& form : kFormTable) {
    const bool takes = (needs == Needs::kHeader && form.takesHeader) ||
                       (needs == Needs::kMark && form.takesMark) ||
                       (needs == Needs::kEveryList && form.takesEveryList);
    if (!takes || *form.option == '\0') continue;
    names += std::string(names.empty() ? "" : " or ") + form.option;
  }
  return names;
}

// One option in --help: its name (and argument) in a column of seven, the
// help beside it, or under it when the name fills the column; every further
// line of the help under the first, so that every help begins in one column.
std::string optionHelp(const std::string& label, const std::string& help) {
  const std::string indent(9, ' ');
  std::string text = "  " + label;
  if (label.size() < 7) {
    text += std::string(7 - label.size(), ' ');
  } else {
    text += "\n" + indent;
  }
  for (char c : help) text += c == '\n' ? "\n" + indent : std::string(1, c);
  return text + "\n";
}

std::string optionLabel(const OptionEntry& entry) {
  std::string label =
      *entry.alias != '\0' ? std::string(entry.alias) + ", " + entry.name : std::string(entry.name);
  if (*entry.argument != '\0') label += std::string(" ") + entry.argument;
  return label;
}

std::string helpText(const std::string& program) {
  std::string text = usageLine(program);
  const char* everyList = kOptionTable[static_cast<size_t>(Option::kAll)].name;
  text += "   or: " + program + " " + formsTaking(Needs::kEveryList) + " " + everyList +
          " <in file> <out file>\n";
  std::string alone;
  for (const OptionEntry& entry : kOptionTable) {
    if (entry.needs == Needs::kAlone) alone += std::string(alone.empty() ? "" : " | ") + entry.name;
  }
  text += "   or: " + program + " " + alone + "\n";
  for (const LanguageEntry& entry : kLanguageTable) {
    text += std::string("  ") + entry.letter + "  " + entry.help + "\n";
  }
  text += "Options, before the three arguments:\n";
  std::string forms;
  for (const FormEntry& form : kFormTable) {
    if (*form.option == '\0') continue;
    text += optionHelp(form.option, form.help);
    forms += std::string(forms.empty() ? "" : " or ") + form.option;
  }
  std::string own;
  for (const OptionEntry& entry : kOptionTable) {
    std::string help = entry.help;
    if (entry.needs == Needs::kHeader || entry.needs == Needs::kMark ||
        entry.needs == Needs::kEveryList) {
      help = "with " + formsTaking(entry.needs) + ": " + help;
    }
    if (entry.needs == Needs::kAlone)
      own += optionHelp(optionLabel(entry), help);
    else
      text += optionHelp(optionLabel(entry), help);
  }
  text += "On their own:\n" + own;
  text += "Without " + forms +
          " each list is written in its own form, the one the\n"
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

// Whether the run writes its output on a thread of its own (writer_thread.h):
// where the process may run on two CPUs or more, or as SONGCONV_THREADS says
// (1: the one thread, 2: with the writer thread; for tests and
// measurements). An empty reason when the value can be used.
std::string chooseThreads(bool& writerThread) {
  writerThread = platform::usableCpuCount() >= 2;
  std::string value;
  if (!platform::environmentVariable("SONGCONV_THREADS", value) || value.empty()) return "";
  if (value != "1" && value != "2") {
    std::string shown = shownPath(value);
    if (shown.front() != '"') shown = '"' + shown + '"';
    return "not 1 or 2: " + shown;
  }
  writerThread = value == "2";
  return "";
}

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

// The most of a database that the workbook of every list holds in memory,
// as the page does: a pipe's or a device's, which cannot be read again from
// each list's offset.
constexpr size_t kMostDatabaseInMemory = size_t{1} << 30;
constexpr const char* kTooLargeForMemory =
    "more than 1 GiB, the most that --xlsx --all reads from a pipe (give the database as a file)";

// The whole database in memory, up to kMostDatabaseInMemory (tooLarge when
// there is more), for the workbook of every list from a pipe.
platform::Error readWhole(platform::File file, std::string& bytes, bool& tooLarge) {
  platform::Error error = 0;
  size_t used = 0;
  tooLarge = false;
  try {
    for (;;) {
      if (bytes.size() - used < kReadBlock) {
        bytes.resize(
            std::min(used + 4 * kReadBlock + bytes.size() / 2, kMostDatabaseInMemory + kReadBlock));
      }
      size_t count = platform::readFile(file, reinterpret_cast<uint8_t*>(bytes.data() + used),
                                        kReadBlock, error);
      if (count == 0) break;
      used += count;
      if (used > kMostDatabaseInMemory) {
        tooLarge = true;
        std::string().swap(bytes);
        return 0;
      }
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
  RunRequest run;             // the lists, the form, the names of --header
  bool writerThread = false;  // the list written on a thread of its own
};

// Where the lists are read: the database file, each list from its offset
// when there are several (a regular file), or all of it in memory (several
// lists from a pipe or a device).
struct ListSource {
  platform::File* file;
  const std::string* whole;
  bool seekEach;
};

void openList(void* context, const LanguageEntry& entry, ByteReader& db) {
  const ListSource& source = *static_cast<ListSource*>(context);
  if (source.whole != nullptr) {
    openMemoryReader(db, reinterpret_cast<const uint8_t*>(source.whole->data()),
                     source.whole->size());
  } else if (source.seekEach) {
    if (platform::Error error = platform::seekFile(*source.file, entry.startOffset)) {
      // Nothing to read: the list's export ends with the seek's failure.
      openMemoryReader(db, nullptr, 0);
      db.error = error;
    } else {
      openReaderAt(db, ByteSource{source.file, readFromFile}, entry.startOffset);
    }
  } else {
    openListReader(db, *source.file, entry);
  }
}

void sayLine(void*, const std::string& line) {
  platform::writeText(Stream::kError, line);
}

// The output file of a run, put in place by the run's finish.
struct Placing {
  const Request* request;
  OutputFile* output;
  ListSource source;
  OutputFailure failure;  // of putting the file in place
};

void openPlacingList(void* context, const LanguageEntry& entry, ByteReader& db) {
  openList(&static_cast<Placing*>(context)->source, entry, db);
}

// A database cut short still counts as finished: its complete songs stay.
// A single list in place counts its songs, also when a step after the
// rename failed (which the status then says).
bool placeOutput(void* context) {
  Placing& placing = *static_cast<Placing*>(context);
  placing.failure = commitOutput(placing.request->outPath, *placing.output);
  if (!placing.failure) return true;
  reportError(placing.failure.path, placing.failure.reason);
  if (placing.failure.inPlace) return true;
  abandonOutput(*placing.output);
  return false;
}

// Opens the database and the output, writes the request's lists, puts the
// file in place and says how it went: every form's run.
int runRequest(const Request& request) {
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
  // The workbook of several lists reads each from its offset in a regular
  // file, or the whole database once into memory from anything else.
  std::string whole;
  const bool several = request.run.lists.size() > 1;
  const bool seekEach = several && dbId.kind == platform::FileKind::kRegular;
  if (several && !seekEach) {
    bool tooLarge = false;
    platform::Error error = readWhole(dbFile, whole, tooLarge);
    if (error != 0 || tooLarge) {
      closeDatabase();
      reportError(request.dbPath, tooLarge ? kTooLargeForMemory : platform::errorText(error));
      abandonOutput(output);
      return kExitFailure;
    }
  }
  Placing placing{&request,
                  &output,
                  ListSource{&dbFile, several && !seekEach ? &whole : nullptr, seekEach},
                  {}};
  RunHooks hooks;
  hooks.context = &placing;
  hooks.openList = openPlacingList;
  hooks.say = sayLine;
  hooks.finish = placeOutput;
  hooks.observer.replaced = sayReplaced;
  OutputSink sink{&output.file, output.replacing};
  RunRequest run = request.run;
  run.dbName = request.dbPath;
  run.modified = dbId.modified;
  run.usableCpus = platform::usableCpuCount();
  RunResult outcome;
  std::string failedPath;
  // A list or CSV file is written on a thread of its own where that pays;
  // the thread ends, every block handed to it written, when the output is
  // flushed, and at the latest here before the file is closed.
  const ByteSink fileSink{&sink, writeToFile};
  std::unique_ptr<WriterThread> writer = request.writerThread && run.form != FileForm::kWorkbook
                                             ? startWriterThread(fileSink)
                                             : nullptr;
  try {
    outcome = runExport(run, hooks, writer != nullptr ? writerThreadSink(*writer) : fileSink);
    if (outcome.end == ExportEnd::kReadFailed) failedPath = request.dbPath;
    if (outcome.end == ExportEnd::kWriteFailed) failedPath = request.outPath;
  } catch (const std::bad_alloc&) {
    outcome.end = ExportEnd::kWriteFailed;
    outcome.error = platform::outOfMemory();
    failedPath = request.outPath;
  }
  writer.reset();
  closeDatabase();
  if (!failedPath.empty()) {
    reportError(failedPath, platform::errorText(outcome.error));
    abandonOutput(output);
    return kExitFailure;
  }
  return outcome.end == ExportEnd::kComplete && !placing.failure ? kExitDone : kExitFailure;
}

// Whether an argument stands where options do: "-" alone is an argument.
bool isOptionLike(const std::string& arg) {
  return arg.size() > 1 && arg[0] == '-';
}

// The form whose option arg is, or null.
const FormEntry* formOptionNamed(const std::string& arg) {
  for (const FormEntry& form : kFormTable) {
    if (*form.option != '\0' && arg == form.option) return &form;
  }
  return nullptr;
}

// The option (not a form's) that arg names, or null.
const OptionEntry* optionNamed(const std::string& arg) {
  for (const OptionEntry& entry : kOptionTable) {
    if (arg == entry.name || (*entry.alias != '\0' && arg == entry.alias)) return &entry;
  }
  return nullptr;
}

}  // namespace

// Started on a console of its own, from Explorer, whose window closes as
// the program ends: what is said stays until a key is pressed.
constexpr const char* kWithoutConsole =
    "\nWithout a console: open songconv.html, beside songconv.exe, in a web browser;\n"
    "or drop a song database on songconv.exe to write every list into songs.xlsx\n"
    "beside it.\n";
constexpr const char* kPressAKey = "Press any key to close this window.\n";

// A free name in folder for the workbook of a dropped database: songs.xlsx,
// or where a file has that name already, songs (2).xlsx and on; empty when
// none is free.
std::string freeWorkbookName(const std::string& folder) {
  for (int n = 1; n <= 1000; ++n) {
    std::string name =
        folder + (n == 1 ? std::string("songs.xlsx") : "songs (" + std::to_string(n) + ").xlsx");
    platform::FileId id;
    if (platform::identifyPath(name, id) == 0 && id.kind == platform::FileKind::kMissing) {
      return name;
    }
  }
  return "";
}

// A database dropped on the program: every list into one workbook beside it,
// as --xlsx --all writes it, and where it went.
int writeDroppedDatabase(const std::string& dbPath) {
  Request request;
  if (std::string reason = chooseKernel(request.run.options.kernel); !reason.empty()) {
    reportError("SONGCONV_KERNEL", reason);
    return kExitUsage;
  }
  const std::string folder = platform::folderOf(dbPath);
  request.dbPath = dbPath;
  request.outPath = freeWorkbookName(folder);
  request.run.form = FileForm::kWorkbook;
  for (const LanguageEntry& entry : kLanguageTable) {
    request.run.lists.push_back(RunList{&entry, false, {}, ""});
  }
  if (request.outPath.empty()) {
    reportError(folder, "songs.xlsx and songs (2).xlsx to songs (1000).xlsx are all taken");
    return kExitFailure;
  }
  if (request.outPath != folder + "songs.xlsx") {
    platform::writeText(Stream::kOutput, shownPath(folder + "songs.xlsx") +
                                             " is there already and stays as it was.\n");
  }
  int status = runRequest(request);
  platform::FileId written;
  bool there = platform::identifyPath(request.outPath, written) == 0 &&
               written.kind == platform::FileKind::kRegular;
  platform::writeText(Stream::kOutput, there
                                           ? "Every list is in " + shownPath(request.outPath) + "\n"
                                           : std::string("Nothing was written.\n"));
  return status;
}

// A whole path as Explorer gives a dropped file's: a drive and a backslash
// (C:\...), or a share (\\server\...).
bool explorerPath(const std::string& arg) {
  bool drive = arg.size() >= 3 &&
               ((arg[0] >= 'A' && arg[0] <= 'Z') || (arg[0] >= 'a' && arg[0] <= 'z')) &&
               arg[1] == ':' && (arg[2] == '\\' || arg[2] == '/');
  return drive || arg.rfind("\\\\", 0) == 0;
}

// Whether the arguments are what Explorer gives on a console of the
// program's own: none (a double-click), one file dropped on it, or several
// (whole paths each: a shortcut's command line ends with a letter). Nothing
// is opened to tell, as opening a named pipe or a FIFO would take it.
bool startedFromExplorer(const std::vector<std::string>& args) {
  if (!platform::consoleOfItsOwn()) return false;
  for (size_t i = 1; i < args.size(); ++i) {
    if (args[i].empty() || args[i][0] == '-') return false;
    if (args.size() > 2 && !explorerPath(args[i])) return false;
  }
  return true;
}

// A double-click, or files dropped on the program. Several files at once
// would be taken for a database, an output and a letter ("C:\..." begins
// with C) and the second replaced: they are refused.
int runOnOwnConsole(const std::vector<std::string>& args, const std::string& program) {
  int status = kExitUsage;
  platform::FileId id;
  platform::Error error = args.size() == 2 ? platform::identifyPath(args[1], id) : 0;
  if (args.size() == 2 && error == 0 && id.kind == platform::FileKind::kRegular) {
    status = writeDroppedDatabase(args[1]);
  } else {
    if (args.size() == 2) {
      reportError(args[1], error != 0                                ? platform::errorText(error)
                           : id.kind == platform::FileKind::kMissing ? "No such file or directory"
                                                                     : "not a song database file");
    } else if (args.size() > 2) {
      platform::writeText(Stream::kError,
                          "songconv: drop one song database at a time; nothing was written\n");
    }
    status = printToStandardOutput(helpText(program) + kWithoutConsole, kExitUsage);
  }
  platform::writeText(Stream::kOutput, kPressAKey);
  platform::waitForKey();
  return status;
}

int runConverter(int argc, char** argv) {
  // Without the null device nothing can be said safely, not even this.
  if (platform::openStandardStreams() != 0) return kExitFailure;
  std::vector<std::string> args = platform::arguments(argc, argv);
  std::string program = args.empty() ? "songconv" : args[0];
  if (startedFromExplorer(args)) return runOnOwnConsole(args, program);
  // Options come before the three arguments; "--" ends them, and "-" alone
  // is an argument (standard input or output). -h or --help among them wins
  // over everything else given.
  for (size_t i = 1; i < args.size() && isOptionLike(args[i]) && args[i] != "--"; ++i) {
    const OptionEntry* entry = optionNamed(args[i]);
    if (entry != nullptr && entry->option == Option::kHelp) {
      return printToStandardOutput(helpText(program), kExitDone);
    }
    if (entry != nullptr && *entry->argument != '\0') ++i;
  }
  ExportOptions options;
  // What the program has, one name a line, for scripts: the lists' letters
  // in the table's order, or the conversion kernels built in (whether or not
  // this CPU runs them); and the version with the kernel chosen.
  const OptionEntry* alone = args.size() >= 2 ? optionNamed(args[1]) : nullptr;
  if (alone != nullptr && alone->needs == Needs::kAlone) {
    if (args.size() > 2) return usageError(program, args[2], "unexpected argument");
    std::string names;
    switch (alone->option) {
      case Option::kLists:
        for (const LanguageEntry& entry : kLanguageTable) {
          names += std::string(1, entry.letter) + "\n";
        }
        break;
      case Option::kKernels:
        for (Kernel kernel : kKernels) {
          if (kernelBuilt(kernel)) names += std::string(kernelName(kernel)) + "\n";
        }
        break;
      case Option::kVersion:
        if (std::string reason = chooseKernel(options.kernel); !reason.empty()) {
          reportError("SONGCONV_KERNEL", reason);
          return kExitUsage;
        }
        names = std::string("songconv ") + SONGCONV_VERSION +
                "\nconversion kernel: " + kernelName(options.kernel) + "\n";
        break;
      case Option::kMark:
      case Option::kAll:
      case Option::kLetter:
      case Option::kHeader:
      case Option::kHelp:
      case Option::kEnd:
        break;
    }
    return printToStandardOutput(names, kExitDone);
  }
  if (std::string reason = chooseKernel(options.kernel); !reason.empty()) {
    reportError("SONGCONV_KERNEL", reason);
    return kExitUsage;
  }
  bool writerThread = false;
  if (std::string reason = chooseThreads(writerThread); !reason.empty()) {
    reportError("SONGCONV_THREADS", reason);
    return kExitUsage;
  }
  uint32_t forms = 0;  // a bit for each form given
  bool given[std::size(kOptionTable)] = {};
  std::vector<std::string> names;
  size_t first = 1;
  for (; first < args.size() && isOptionLike(args[first]); ++first) {
    const std::string& option = args[first];
    if (const FormEntry* form = formOptionNamed(option)) {
      forms |= 1u << static_cast<unsigned>(form->form);
      continue;
    }
    const OptionEntry* entry = optionNamed(option);
    if (entry == nullptr) return usageError(program, option, "unknown option");
    if (entry->option == Option::kEnd) {
      ++first;
      break;
    }
    if (entry->needs == Needs::kAlone) return usageError(program, option, "only on its own");
    given[static_cast<size_t>(entry->option)] = true;
    if (entry->option == Option::kHeader) {
      if (first + 1 >= args.size()) return usageError(program, option, "needs the column names");
      if (!parseNames(args[++first], names)) {
        return usageError(program, option, "not one line of CSV names");
      }
      if (names.size() > kMaxListFields) {
        return usageError(program, option, "more names than a list has fields");
      }
    }
  }
  // One form at most: the last in the table is said to clash with the first.
  const FormEntry* form = &formEntry(FileForm::kList);
  for (const FormEntry& each : kFormTable) {
    if ((forms >> static_cast<unsigned>(each.form) & 1) == 0) continue;
    if (form->form != FileForm::kList) {
      return usageError(program, each.option, ("not with " + std::string(form->option)).c_str());
    }
    form = &each;
  }
  // What each option given asks of the form.
  for (const OptionEntry& entry : kOptionTable) {
    if (!given[static_cast<size_t>(entry.option)]) continue;
    const bool takes = (entry.needs == Needs::kHeader && form->takesHeader) ||
                       (entry.needs == Needs::kMark && form->takesMark) ||
                       (entry.needs == Needs::kEveryList && form->takesEveryList) ||
                       entry.needs == Needs::kNothing;
    if (!takes) {
      return usageError(program, entry.name, ("only with " + formsTaking(entry.needs)).c_str());
    }
  }
  Request request;
  request.run.form = form->form;
  request.run.byteOrderMark = given[static_cast<size_t>(Option::kMark)];
  request.run.options = options;
  request.run.letterPaper = given[static_cast<size_t>(Option::kLetter)];
  const bool header = given[static_cast<size_t>(Option::kHeader)];
  auto addList = [&](const LanguageEntry& entry) {
    request.run.lists.push_back(RunList{&entry, header, names, ""});
  };
  request.writerThread = writerThread;
  // The arguments after the options; a reason is said when options were
  // given (the bare wrong count gives the usage line alone).
  const size_t wanted = given[static_cast<size_t>(Option::kAll)] ? 2 : 3;
  if (args.size() - first != wanted) {
    if (first > 1) {
      const size_t count = args.size() - first;
      platform::writeText(Stream::kError, "songconv: " + std::to_string(count) +
                                              (count == 1 ? " argument" : " arguments") +
                                              " after the options, not " + std::to_string(wanted) +
                                              "\n");
    }
    return printToStandardOutput(usageLine(program), kExitUsage);
  }
  request.dbPath = args[first];
  request.outPath = args[first + 1];
  if (wanted == 2) {
    for (const LanguageEntry& entry : kLanguageTable) addList(entry);
    return runRequest(request);
  }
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
  addList(*entry);
  return runRequest(request);
}

}  // namespace songconv
