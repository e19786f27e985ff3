// The song list file. A regular file is written to a temporary file beside
// it and put in its place only once complete and synced, so a failed run
// leaves an existing file untouched. Standard output ("-", or any path that
// names the same file as standard output), a descriptor named by a path
// (/dev/fd/3, /dev/stderr) and anything that is not a regular file (a
// device, a pipe) are written directly.
#pragma once

#include <string>

#include "platform/platform.h"

namespace songconv {

struct OutputFile {
  platform::File file;
  bool replacing = false;  // written to a temporary file, false when directly
  bool newFile = false;    // nothing was at the target before the run
  std::string target;      // the file the list ends up in
  std::string tempPath;    // the temporary file's name, while it has one
};

// What went wrong with the output: the path to name in the message (the
// output's, or its folder's when that is the cause) and the reason; an
// empty reason when nothing did. inPlace is set when the new list already
// replaced the old file, but that replacement may not survive a crash.
struct OutputFailure {
  std::string path;
  std::string reason;
  bool inPlace = false;
  explicit operator bool() const { return !reason.empty(); }
};

// Opens the output for path. database is the identity of the database, so
// that it is never written over. A file that could not be replaced (a
// read-only one, or one in a folder the user may not change) is refused
// here, before any work.
OutputFailure openOutput(const std::string& path, const platform::FileId& database,
                         OutputFile& out);

// Syncs and closes the file and puts it in place. On a failure without
// inPlace nothing has replaced the old file and the caller abandons the
// output.
OutputFailure commitOutput(const std::string& path, OutputFile& out);

// Closes the file and removes the temporary file, if any.
void abandonOutput(OutputFile& out);

}  // namespace songconv
