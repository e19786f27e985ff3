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

#include "songlist/file_time.h"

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

// Makes sure the standard streams are open: a closed one is opened on the
// null device, so that no file the run opens takes its place. Messages meant
// for a closed standard error are then lost, never written into the list;
// standard input or output closed at start stays closed to the program
// (standardInput, standardOutput and writeText fail on it, as before).
// Fails only when the null device cannot be opened.
Error openStandardStreams();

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
// then, where the system can do it, the file goes when the handle is closed
// or the process ends in any way, killed included: on Linux it has no name
// until this call gives it one (a short one beside target, in tempPath); on
// Windows it is marked to go when closed.
Error keepTempFile(File file, const std::string& target, std::string& tempPath);
// Gives a temporary file from createTempBeside that has no name yet the name
// target itself, in one step, when nothing is at target: the finished file
// appears whole, and nothing else is left beside it at any moment. linked
// says whether it did; where it did not (target exists, or the system cannot
// do it), keepTempFile and replaceFile put the file in place as usual.
void linkAsTarget(File file, const std::string& tempPath, const std::string& target, bool& linked);
// Starts writing bytes [offset, offset + length) of the file to the disk
// without waiting for them, so that the disk works while the run goes on and
// the final sync has less left to do. A hint: where the system has no such
// call it does nothing, and a failure shows at the sync.
void startWriteback(File file, uint64_t offset, uint64_t length);
// Moves a file opened for reading to offset, so that the next read starts
// there; an error where the file cannot seek (a pipe), which the caller
// then reads through instead. An offset past the end is no error: the next
// read gets nothing.
Error seekFile(File file, uint64_t offset);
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
  // False where the system gives a file's index but not its volume (Wine,
  // for a handle that a Unix shell's redirect made): the index alone then
  // decides, which errs on the side of "the same file".
  bool volumeKnown = true;
  // A regular file's last modification, in seconds since 1970 (UTC);
  // kUnknownTime for anything else.
  int64_t modified = kUnknownTime;
};
inline bool sameFile(const FileId& a, const FileId& b) {
  return a.kind != FileKind::kMissing && a.kind == b.kind && a.index == b.index &&
         (a.volume == b.volume || !a.volumeKnown || !b.volumeKnown);
}
Error identifyFile(File file, FileId& id);
// Follows links; a path that names nothing gives kMissing and no error.
Error identifyPath(const std::string& path, FileId& id);

// Whether path names one of this process's open descriptors (/dev/fd/N,
// /proc/self/fd/N, /dev/stdout, /dev/stderr, also through links): then named
// is set, and file is a handle to that descriptor's open file, to write
// through it where it stands (appending where it appends, at its offset
// otherwise; closing it closes only the copy). A descriptor that is not open,
// or not for writing, fails with the system's reason. Under Wine the names
// of descriptors 0 to 2 stand for the standard handles, and any other is
// refused (the Wine server's, not this program's).
Error openNamedDescriptor(const std::string& path, File& file, bool& named);

// The path that writing to path should replace: the file a symbolic link
// finally points to (on POSIX systems also when that does not exist yet; on
// Windows such a link is replaced itself); path otherwise.
Error resolveOutputPath(const std::string& path, std::string& target);

// Whether the user may replace the file at target (a regular file, or none)
// by one written beside it: the file is writable to the user (not
// read-only), and its folder lets the user create a file and rename it over
// the old one. folderAtFault is set when the folder is the cause.
Error checkReplaceable(const std::string& target, bool& folderAtFault);
// The folder that holds path, as a path that names it: "lists/" for
// "lists/a.txt", "./" for a bare name.
std::string folderOf(const std::string& path);

// Creates a new temporary file in target's directory. On Linux it has no
// name (tempPath stays empty) where the file system allows that; otherwise
// tempPath is its name. On POSIX systems it gets the owner (where allowed),
// the permissions, the ACL and the extended attributes of the file at
// target, and never gives a group or others more than they had there; with
// no file at target it gets what any new file there gets (the umask or the
// folder's default ACL). On Windows it gets the folder's, as a new file does.
Error createTempBeside(const std::string& target, File& file, std::string& tempPath);
// Puts tempPath in target's place in one step.
Error replaceFile(const std::string& tempPath, const std::string& target);
// Makes a replaceFile into target durable: syncs target's folder where the
// system needs that (POSIX).
Error syncFolderOf(const std::string& target);
void removeFile(const std::string& path);

// From createTempBeside until clearInterruptCleanup, a signal that ends the
// run (SIGHUP, SIGINT, SIGTERM, SIGPIPE; on Windows Ctrl-C, Ctrl-Break or
// closing the console) removes the temporary file first, whenever it has a
// name: the handlers are in place before the file exists, and each name it
// gets (createTempBeside's, keepTempFile's) is known to them in the same
// step. A signal that was ignored when the program started stays ignored.
void clearInterruptCleanup();

// Text for standard output or standard error, lines ended by "\n", which the
// platform writes its own way.
enum class Stream : uint8_t { kOutput, kError };
Error writeText(Stream stream, std::string_view text);

// Whether the program has a console that no other program shares, on which
// it writes (Windows, started from Explorer: by a double-click, or with a
// file dropped on it), whose window closes as soon as it ends; false
// elsewhere, and on a console shared with a shell.
bool consoleOfItsOwn();
// Waits for a key pressed on that console; returns at once without one.
void waitForKey();

// The command-line arguments as UTF-8, the program's name first.
std::vector<std::string> arguments(int argc, char** argv);

// The error of an allocation that failed (ENOMEM, ERROR_NOT_ENOUGH_MEMORY),
// for errorText.
Error outOfMemory();

// How many CPUs this process may run on (its affinity mask where the system
// has one, such as `taskset` sets), at least 1.
unsigned usableCpuCount();

// The value of the environment variable name, as UTF-8; false when it is not
// set.
bool environmentVariable(const std::string& name, std::string& value);

}  // namespace songconv::platform
