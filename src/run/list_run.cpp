/*
 * Runs one export from request to finished output: the form picks either a single stream for one
 * list or a workbook holding a sheet or more for each list. Both paths open a list through the
 * hooks, announce it, export it and pass the result to noteEnd, which decides whether the run goes
 * on. A failed read or write ends the run at once, while a list cut short still counts as output.
 * Only after the writer is flushed or the workbook closed does runExport call the finish hook and,
 * for a single list, report the total.
 */
#include "run/list_run.h"

#include <memory>
#include <string_view>

#include "songlist/messages.h"
#include "text/names.h"
#include "workbook/workbook.h"

namespace songconv {

namespace {

// What a stream run holds; the blocks are large, so they live on the heap.
struct Streams {
  ByteReader db;
  ByteWriter out;
};

// The list's names cleaned, each a cell of the list's fields.
std::vector<std::string> cleanedHeader(const RunList& list) {
  std::vector<std::string> names;
  for (const std::string& name : list.header) names.push_back(cleanName(name));
  return names;
}

// The end after a list that ended as end, and whether the run goes on.
bool noteEnd(RunResult& outcome, const ExportResult& result) {
  // Overwritten for each list, not summed: after lists of 10 and 20 songs, songs is 20.
  outcome.songs = result.songs;
  outcome.last = result;
  if (result.end == ExportEnd::kReadFailed || result.end == ExportEnd::kWriteFailed) {
    outcome.end = result.end;
    outcome.error = result.error;
    return false;
  }
  // Set but not cleared here, so a list cut short marks the whole run even when the lists after it
  // end normally.
  if (result.end == ExportEnd::kCutShort) outcome.end = ExportEnd::kCutShort;
  return true;
}

void sayCutShort(const RunRequest& request, const RunHooks& hooks, const ExportResult& result) {
  if (result.end == ExportEnd::kCutShort) {
    hooks.say(hooks.context, cutShortMessage(request.dbName, result.songs, result.cutOffset));
  }
}

// The list in its own form or as CSV.
RunResult writeStream(const RunRequest& request, const RunHooks& hooks, OutputForm form,
                      ByteSink out) {
  // Only the first list is written, and front() needs lists to hold at least one.
  const RunList& list = request.lists.front();
  auto streams = std::make_unique<Streams>();
  hooks.openList(hooks.context, *list.entry, streams->db);
  openWriter(streams->out, out);
  hooks.say(hooks.context, startMessage(*list.entry));
  ExportOptions options = request.options;
  const FormEntry& entry = formEntry(request.form);
  options.form = form;
  options.byteOrderMark = entry.takesMark && request.byteOrderMark;
  const std::vector<std::string> names = cleanedHeader(list);
  // These are views into names, and options.header points into cells, so both vectors must stay
  // alive and unchanged until exportSongList returns.
  const std::vector<std::string_view> cells(names.begin(), names.end());
  if (list.hasHeader && entry.takesHeader) {
    options.header = cells.data();
    options.headerCells = cells.size();
  }
  ExportResult result =
      exportSongList(streams->db, streams->out, *list.entry, options, hooks.observer);
  RunResult outcome;
  if (!noteEnd(outcome, result)) return outcome;
  sayCutShort(request, hooks, result);
  // Bytes may still wait in the writer's block, so a write can fail here after the export itself
  // ended well.
  if (!flushWriter(streams->out)) {
    outcome.end = ExportEnd::kWriteFailed;
    outcome.error = writerError(streams->out);
  }
  return outcome;
}

// The lists as one workbook, a sheet (or more) each.
RunResult writeBook(const RunRequest& request, const RunHooks& hooks, ByteSink out) {
  WorkbookOptions book;
  book.title = workbookTitle(request.dbName, request.lists);
  book.created = request.modified;
  book.letterPaper = request.letterPaper;
  book.threads = compressingThreads(request.usableCpus);
  Workbook workbook;
  openWorkbook(workbook, out, book);
  RunResult outcome;
  // One reader serves every list; openList sets it up anew on each pass.
  auto db = std::make_unique<ByteReader>();
  for (const RunList& list : request.lists) {
    hooks.openList(hooks.context, *list.entry, *db);
    hooks.say(hooks.context, startMessage(*list.entry));
    std::vector<std::string> header;
    if (list.hasHeader) {
      const std::vector<std::string> names = cleanedHeader(list);
      const std::vector<std::string_view> fields(names.begin(), names.end());
      // Copied into strings because names ends with this block, while header is used after it.
      for (std::string_view cell : lineCells(*list.entry, fields)) header.emplace_back(cell);
    }
    const std::string sheet =
        list.sheetName.empty() ? std::string(1, list.entry->letter) : list.sheetName;
    ExportResult result =
        writeListSheets(workbook, *db, *list.entry, sheet, header, hooks.observer, request.options);
    // A failure leaves before closeWorkbook, so the workbook is not completed.
    if (!noteEnd(outcome, result)) return outcome;
    sayCutShort(request, hooks, result);
    if (request.lists.size() > 1) hooks.say(hooks.context, totalMessage(result.songs));
  }
  if (!closeWorkbook(workbook)) {
    outcome.end = ExportEnd::kWriteFailed;
    outcome.error = workbook.error;
  }
  return outcome;
}

}  // namespace

std::string workbookTitle(const std::string& dbName, const std::vector<RunList>& lists) {
  // Standard input has no name; a path gives its file name.
  std::string title;
  if (dbName != "-") {
    // Either separator counts: "songs/db.bin" has its slash at 5, so substr(6) gives "db.bin", and
    // a single list with letter E makes it "db.bin (E)". For standard input the same list gives
    // just "(E)".
    size_t slash = dbName.find_last_of("/\\");
    title = slash == std::string::npos ? dbName : dbName.substr(slash + 1);
  }
  if (lists.size() == 1) {
    if (!title.empty()) title += ' ';
    title += std::string("(") + lists.front().entry->letter + ")";
  }
  return title;
}

RunResult runExport(const RunRequest& request, const RunHooks& hooks, ByteSink out) {
  RunResult outcome;
  switch (request.form) {
    case FileForm::kList:
      outcome = writeStream(request, hooks, OutputForm::kListForm, out);
      break;
    case FileForm::kCsv:
      outcome = writeStream(request, hooks, OutputForm::kCsv, out);
      break;
    case FileForm::kWorkbook:
      outcome = writeBook(request, hooks, out);
      break;
  }
  // Leaving here keeps finish from being called on a failed run; one that was cut short goes on to
  // it.
  if (outcome.end == ExportEnd::kReadFailed || outcome.end == ExportEnd::kWriteFailed) {
    return outcome;
  }
  bool inPlace = hooks.finish == nullptr || hooks.finish(hooks.context);
  // The total waits for finish to return true, or for there to be no such hook. With several lists
  // writeBook has already given a total after each.
  if (request.lists.size() == 1 && inPlace) hooks.say(hooks.context, totalMessage(outcome.songs));
  return outcome;
}

}  // namespace songconv
