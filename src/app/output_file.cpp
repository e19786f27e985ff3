#include "app/output_file.h"

namespace songconv {

namespace {

constexpr const char* kSameFile = "input file is output file";

std::string reasonOf(platform::Error error) {
  return error == 0 ? std::string() : platform::errorText(error);
}

}  // namespace

std::string openOutput(const std::string& path, const platform::FileId& database, OutputFile& out) {
  out = OutputFile{};
  platform::FileId standardOutput;
  platform::Error standardOutputError =
      platform::identifyFile(platform::standardOutput(), standardOutput);
  bool haveStandardOutput = standardOutputError == 0;
  // Standard output that cannot be identified might be the database.
  if (path == "-" && !haveStandardOutput) return reasonOf(standardOutputError);
  if (path == "-") {
    if (haveStandardOutput && platform::sameFile(standardOutput, database)) return kSameFile;
    out.file = platform::standardOutput();
    return {};
  }
  platform::FileId existing;
  if (platform::Error error = platform::identifyPath(path, existing)) return reasonOf(error);
  if (platform::sameFile(existing, database)) return kSameFile;
  // Renaming over the file that standard output writes to would replace it
  // (and lose what a ">>" appends to): write to standard output itself.
  if (haveStandardOutput && platform::sameFile(existing, standardOutput)) {
    out.file = platform::standardOutput();
    return {};
  }
  if (existing.kind == platform::FileKind::kOther) {
    return reasonOf(platform::openForWriting(path, out.file));
  }
  if (platform::Error error = platform::resolveOutputPath(path, out.target)) {
    return reasonOf(error);
  }
  if (platform::Error error = platform::createTempBeside(out.target, out.file, out.tempPath)) {
    return reasonOf(error);
  }
  platform::setInterruptCleanup(out.tempPath);
  return {};
}

std::string commitOutput(OutputFile& out) {
  platform::Error error = 0;
  if (!out.tempPath.empty()) error = platform::syncFile(out.file);
  if (error == 0 && !out.tempPath.empty()) error = platform::keepTempFile(out.file);
  platform::Error closed = platform::closeFile(out.file);
  if (error == 0) error = closed;
  if (error == 0 && !out.tempPath.empty()) error = platform::replaceFile(out.tempPath, out.target);
  if (error != 0) return reasonOf(error);
  platform::clearInterruptCleanup();
  out.tempPath.clear();
  return {};
}

void abandonOutput(OutputFile& out) {
  platform::closeFile(out.file);
  if (!out.tempPath.empty()) {
    platform::removeFile(out.tempPath);
    platform::clearInterruptCleanup();
    out.tempPath.clear();
  }
}

}  // namespace songconv
