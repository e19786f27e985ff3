#include "app/converter.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "app/language_table.h"
#include "app/output_file.h"
#include "songlist/export.h"

#ifndef SONGCONV_VERSION
#define SONGCONV_VERSION "unknown"
#endif

namespace songconv {

namespace {

void reportError(const char* path, const char* reason) {
  std::fprintf(stderr, "songconv: %s: %s\n", path, reason);
}

void printUsage(const char* program) {
  std::printf("Usage: %s <in file> <out file> ", program);
  for (size_t i = 0; i < kLanguageCount; ++i) {
    std::printf(i == 0 ? "%c" : "|%c", kLanguageTable[i].letter);
  }
  std::printf("\n");
}

void printHelp(const char* program) {
  printUsage(program);
  for (size_t i = 0; i < kLanguageCount; ++i) {
    std::printf("  %c  %s\n", kLanguageTable[i].letter, kLanguageDescriptions[i]);
  }
}

// Standard output is checked like any file: help written into a full disk
// is a failure.
int finishStandardOutput(int status) {
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    reportError("standard output", std::strerror(errno));
    return kExitFailure;
  }
  return status;
}

// What a run holds; large buffers live on the heap, not the stack.
struct Run {
  ByteReader db;
  ByteWriter out;
  ExportState state;
};

int exportFile(const char* dbPath, const char* outPath, const LanguageEntry& entry) {
  int dbFd = open(dbPath, O_RDONLY | O_CLOEXEC);
  struct stat dbStat;
  if (dbFd < 0 || fstat(dbFd, &dbStat) != 0) {
    reportError(dbPath, std::strerror(errno));
    if (dbFd >= 0) close(dbFd);
    return kExitFailure;
  }
  OutputFile output;
  if (const char* reason = openOutput(outPath, dbStat, output)) {
    reportError(outPath, reason);
    close(dbFd);
    return kExitFailure;
  }
  auto run = std::make_unique<Run>();
  openFileReader(run->db, dbFd);
  openFileWriter(run->out, output.fd);
  run->state.recordCount = 0;
  std::fprintf(stderr, "%d songs (%c), read from 0x%06x\n", run->state.recordCount, entry.letter,
               static_cast<unsigned>(entry.startOffset));

  ExportEnd end = ExportEnd::kReadFailed;
  if (seekReader(run->db, entry.startOffset)) {
    end = exportSongList(run->db, run->out, entry, run->state);
  }
  close(dbFd);
  if (end == ExportEnd::kReadFailed) {
    reportError(dbPath, std::strerror(run->db.error));
    abandonOutput(output);
    return kExitFailure;
  }
  // A database cut short still counts as finished: its complete records stay.
  const char* reason = flushWriter(run->out) ? commitOutput(output) : std::strerror(run->out.error);
  if (reason != nullptr) {
    reportError(outPath, reason);
    abandonOutput(output);
    return kExitFailure;
  }
  if (end == ExportEnd::kCutShort) {
    std::fprintf(
        stderr,
        "songconv: %s: database ends inside song %d, whose record starts at byte offset %llu\n",
        dbPath, run->state.recordCount,
        static_cast<unsigned long long>(run->state.cutRecordOffset));
  }
  std::fprintf(stderr, "Total= %d\n", run->state.recordCount);
  return end == ExportEnd::kComplete ? kExitDone : kExitFailure;
}

}  // namespace

int runConverter(int argc, char** argv) {
  const char* program = argc > 0 ? argv[0] : "songconv";
  if (argc == 2 && (std::strcmp(argv[1], "-h") == 0 || std::strcmp(argv[1], "--help") == 0)) {
    printHelp(program);
    return finishStandardOutput(kExitDone);
  }
  if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
    std::printf("songconv %s\n", SONGCONV_VERSION);
    return finishStandardOutput(kExitDone);
  }
  if (argc != 4) {
    printUsage(program);
    return finishStandardOutput(kExitUsage);
  }
  char letter = argv[3][0];
  const LanguageEntry* entry = findLanguage(letter);
  if (entry == nullptr) {
    // An empty argument has no letter to show.
    std::printf(letter == '\0' ? "Unknown language \n" : "Unknown language %c\n", letter);
    return finishStandardOutput(kExitFailure);
  }
  return exportFile(argv[1], argv[2], *entry);
}

}  // namespace songconv
