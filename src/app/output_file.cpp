#include "app/output_file.h"

namespace songconv {

namespace {

constexpr const char* kSameFile = "input file is output file";

OutputFailure failure(const std::string& path, platform::Error error) {
  return OutputFailure{path, error == 0 ? std::string() : platform::errorText(error)};
}

}  // namespace

OutputFailure openOutput(const std::string& path, const platform::FileId& database,
                         OutputFile& out) {
  out = OutputFile{};
  platform::FileId standardOutput;
  platform::Error standardOutputError =
      platform::identifyFile(platform::standardOutput(), standardOutput);
  bool haveStandardOutput = standardOutputError == 0;
  // Standard output that cannot be identified might be the database.
  if (path == "-" && !haveStandardOutput) return failure(path, standardOutputError);
  if (path == "-") {
    if (haveStandardOutput && platform::sameFile(standardOutput, database)) {
      return OutputFailure{path, kSameFile};
    }
    out.file = platform::standardOutput();
    return {};
  }
  // A name of one of the run's descriptors (/dev/fd/3, /dev/stderr) is
  // written through it, as "-" is through standard output.
  bool named = false;
  if (platform::Error error = platform::openNamedDescriptor(path, out.file, named)) {
    return failure(path, error);
  }
  if (named) {
    platform::FileId id;
    platform::Error error = platform::identifyFile(out.file, id);
    if (error != 0 || platform::sameFile(id, database)) {
      platform::closeFile(out.file);
      return error != 0 ? failure(path, error) : OutputFailure{path, kSameFile};
    }
    return {};
  }
  platform::FileId existing;
  if (platform::Error error = platform::identifyPath(path, existing)) return failure(path, error);
  if (platform::sameFile(existing, database)) return OutputFailure{path, kSameFile};
  // Renaming over the file that standard output writes to would replace it
  // (and lose what a ">>" appends to): write to standard output itself.
  if (haveStandardOutput && platform::sameFile(existing, standardOutput)) {
    out.file = platform::standardOutput();
    return {};
  }
  if (existing.kind == platform::FileKind::kOther) {
    return failure(path, platform::openForWriting(path, out.file));
  }
  if (platform::Error error = platform::resolveOutputPath(path, out.target)) {
    return failure(path, error);
  }
  bool folderAtFault = false;
  if (platform::Error error = platform::checkReplaceable(out.target, folderAtFault)) {
    return failure(folderAtFault ? platform::folderOf(out.target) : path, error);
  }
  if (platform::Error error = platform::createTempBeside(out.target, out.file, out.tempPath)) {
    return failure(path, error);
  }
  out.replacing = true;
  out.newFile = existing.kind == platform::FileKind::kMissing;
  return {};
}

OutputFailure commitOutput(const std::string& path, OutputFile& out) {
  platform::Error error = 0;
  if (out.replacing) error = platform::syncFile(out.file);
  // A new output gets its name directly where it can; otherwise the file
  // gets a short name beside it for the rename (a run killed in between
  // leaves that complete copy).
  bool linked = false;
  if (error == 0 && out.replacing) {
    platform::linkAsTarget(out.file, out.tempPath, out.target, linked);
  }
  if (error == 0 && out.replacing && !linked) {
    error = platform::keepTempFile(out.file, out.target, out.tempPath);
  }
  platform::Error closed = platform::closeFile(out.file);
  if (linked && closed != 0) {
    // Synced and in place already: the list stays, and the status says so.
    OutputFailure notClosed = failure(path, closed);
    notClosed.reason += "; the new list is in place";
    notClosed.inPlace = true;
    out.replacing = false;
    return notClosed;
  }
  if (error == 0) error = closed;
  if (error == 0 && out.replacing && !linked) {
    error = platform::replaceFile(out.tempPath, out.target);
  }
  if (error != 0) return failure(path, error);
  platform::clearInterruptCleanup();
  out.tempPath.clear();
  if (!out.replacing) return {};
  out.replacing = false;
  if (platform::Error synced = platform::syncFolderOf(out.target)) {
    OutputFailure notDurable = failure(platform::folderOf(out.target), synced);
    // Until the folder is on the disk, a crash may undo the rename or the
    // link: bring back the old file, or leave none.
    notDurable.reason += out.newFile ? "; the new list is in place, but a crash may lose it"
                                     : "; the new list is in place, but a crash may bring back "
                                       "the old one";
    notDurable.inPlace = true;
    return notDurable;
  }
  return {};
}

void abandonOutput(OutputFile& out) {
  platform::closeFile(out.file);
  if (!out.tempPath.empty()) {
    platform::removeFile(out.tempPath);
    platform::clearInterruptCleanup();
    out.tempPath.clear();
  }
  out.replacing = false;
}

}  // namespace songconv
