// What the command line needs of the operating system, behind one header:
// files, their identity, a temporary file beside a path and its atomic
// replacement, cleanup when the run is interrupted, the arguments and the
// message streams. platform_posix.cpp implements it for POSIX systems,
// platform_win32.cpp for Windows.
// Paths and texts are UTF-8.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace songconv::platform {

// A system error code (errno on POSIX, a Win32 error code on Windows); 0
// means none.
using Error = int;

// The system's reason text for an error, such as "No such file or directory".
std::string errorText(Error error);

// An open file: a descriptor on POSIX, a HANDLE on Windows.
struct File {
  intptr_t handle = -1;
};

File standardInput();
File standardOutput();

Error openForReading(const std::string& path, File& file);
// Opens an existing file that is not a regular file (a device, a pipe) for
// writing; nothing is created.
Error openForWriting(const std::string& path, File& file);

// Up to capacity bytes; 0 at the end of the file, or on a failure, which
// sets error.
size_t readFile(File file, uint8_t* dst, size_t capacity, Error& error);
// All count bytes, or the error that stopped them.
Error writeFile(File file, const uint8_t* bytes, size_t count);
// Makes the written bytes durable.
Error syncFile(File file);
// Makes a temporary file from createTempBeside outlive its handle. Until
// then, where the system can do it (Windows), the file goes when the handle
// is closed or the process ends in any way, killed included.
Error keepTempFile(File file);
// Starts writing bytes [offset, offset + length) of the file to the disk
// without waiting for them, so that the disk works while the run goes on and
// the final sync has less left to do. A hint: where the system has no such
// call it does nothing, and a failure shows at the sync.
void startWriteback(File file, uint64_t offset, uint64_t length);
// Closes the file; a second close does nothing. Windows never closes the
// standard handles.
Error closeFile(File& file);

// What a file is, and which one: two names with the same identity are the
// same file, through links or other spellings of the path.
enum class FileKind : uint8_t { kMissing, kRegular, kOther };
struct FileId {
  FileKind kind = FileKind::kMissing;
  uint64_t volume = 0;
  uint64_t index = 0;
};
inline bool sameFile(const FileId& a, const FileId& b) {
  return a.kind != FileKind::kMissing && b.kind != FileKind::kMissing && a.volume == b.volume &&
         a.index == b.index;
}
Error identifyFile(File file, FileId& id);
// Follows links; a path that names nothing gives kMissing and no error.
Error identifyPath(const std::string& path, FileId& id);

// The path that writing to path should replace: the file a symbolic link
// finally points to (on POSIX systems also when that does not exist yet; on
// Windows such a link is replaced itself); path otherwise.
Error resolveOutputPath(const std::string& path, std::string& target);

// Creates a new temporary file in target's directory, named after it. On
// POSIX systems it gets the permissions (and, where allowed, the owner) of
// the file at target, or those of a new file when there is none; on Windows
// it gets the folder's, as a new file does.
Error createTempBeside(const std::string& target, File& file, std::string& tempPath);
// Puts tempPath in target's place in one step and makes that durable.
Error replaceFile(const std::string& tempPath, const std::string& target);
void removeFile(const std::string& path);

// While set, the file at path is removed if the process is interrupted
// (a signal, a closed console) before clearInterruptCleanup. The string must
// stay alive and unchanged until then.
void setInterruptCleanup(const std::string& path);
void clearInterruptCleanup();

// Text for standard output or standard error, lines ended by "\n", which the
// platform writes its own way.
enum class Stream : uint8_t { kOutput, kError };
Error writeText(Stream stream, std::string_view text);

// The command-line arguments as UTF-8, the program's name first.
std::vector<std::string> arguments(int argc, char** argv);

// The value of the environment variable name, as UTF-8; false when it is not
// set.
bool environmentVariable(const std::string& name, std::string& value);

}  // namespace songconv::platform
