// The song list file. A regular file is written to a temporary file beside
// it and put in its place only once complete and synced, so a failed run
// leaves an existing file untouched. Standard output ("-", or any path that
// names the same file as standard output) and anything that is not a regular
// file (a device, a pipe) are written directly.
#pragma once

#include <string>

#include "platform/platform.h"

namespace songconv {

struct OutputFile {
  platform::File file;
  std::string target;    // the file the list ends up in
  std::string tempPath;  // empty when writing directly
};

// Opens the output for path. database is the identity of the database, so
// that it is never written over. Returns an empty string or the reason it
// failed.
std::string openOutput(const std::string& path, const platform::FileId& database, OutputFile& out);

// Syncs and closes the file and puts it in place. Returns an empty string or
// the reason it failed, in which case nothing has replaced the old file and
// the caller abandons the output.
std::string commitOutput(OutputFile& out);

// Closes the file and removes the temporary file, if any.
void abandonOutput(OutputFile& out);

}  // namespace songconv
