// The song list file: written to a temporary file beside it and renamed over
// it only once complete, so a failed run leaves an existing file untouched.
// A path that names something other than a regular file (a device, a pipe) is
// written directly.
#pragma once

#include <sys/stat.h>

#include <string>

namespace songconv {

struct OutputFile {
  int fd = -1;
  std::string path;      // the file the list ends up in
  std::string tempPath;  // empty when writing directly
};

// Opens the output for path. input is the database's status, so that the
// database can never be overwritten. Returns nullptr or the reason it failed.
const char* openOutput(const char* path, const struct stat& input, OutputFile& out);

// Syncs and closes the file and renames it into place. Returns nullptr or the
// reason it failed, in which case nothing has replaced the old file.
const char* commitOutput(OutputFile& out);

// Closes the file and removes the temporary file, if any.
void abandonOutput(OutputFile& out);

}  // namespace songconv
