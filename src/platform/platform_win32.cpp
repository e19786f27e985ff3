// The platform layer on Windows: handles and the W calls, never the C
// runtime's file functions, which translate bytes in text mode and know only
// the ANSI code page. Paths arrive as UTF-8 and are opened as UTF-16.
#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>

#include <atomic>
#include <cstring>
#include <iterator>

#include "platform/platform.h"
#include "platform/temp_name.h"
#include "text/utf8.h"

namespace songconv::platform {

namespace {

// Reasons of this layer's own, in the range Windows leaves to applications.
constexpr Error kIsDirectory = 0x20000000 | 1;
constexpr Error kUnknownIdentity = 0x20000000 | 2;
constexpr Error kServerDescriptor = 0x20000000 | 3;

// The largest ReadFile or WriteFile asked for at once.
constexpr DWORD kMaxChunk = 1u << 30;

HANDLE handleOf(File file) {
  return reinterpret_cast<HANDLE>(file.handle);
}

File fileOf(HANDLE handle) {
  return File{reinterpret_cast<intptr_t>(handle)};
}

Error lastError() {
  return static_cast<Error>(GetLastError());
}

// UTF-8 to UTF-16. Encoded surrogates come back as the lone units narrow
// made them from; a byte that is not part of a well-formed sequence becomes
// U+FFFD.
std::wstring widen(std::string_view text) {
  std::wstring wide;
  wide.reserve(text.size());
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  for (size_t i = 0; i < text.size();) {
    uint32_t point = 0xFFFD;
    const size_t length = decodeUtf8(bytes + i, text.size() - i, point);
    uint16_t units[2];
    const size_t count = encodeUtf16(length != 0 ? point : 0xFFFD, units);
    for (size_t k = 0; k < count; ++k) wide += static_cast<wchar_t>(units[k]);
    i += length != 0 ? length : 1;
  }
  return wide;
}

// UTF-16 to UTF-8; a lone surrogate (a name Windows allows) is encoded as
// itself, so that widen gives the same name back.
std::string narrow(std::wstring_view wide) {
  std::string text;
  text.reserve(wide.size());
  for (size_t i = 0, used = 1; i < wide.size(); i += used) {
    const bool hasNext = i + 1 < wide.size();
    const uint32_t point = codePointOf(static_cast<uint16_t>(wide[i]), hasNext,
                                       hasNext ? static_cast<uint16_t>(wide[i + 1]) : 0, used);
    uint8_t bytes[kMaxUtf8Bytes];
    text.append(reinterpret_cast<const char*>(bytes), encodeUtf8(point, bytes));
  }
  return text;
}

// FileBasicInfo, which also answers for the handles of a Unix shell's
// redirect under Wine, where GetFileInformationByHandle fails.
bool isDirectoryHandle(HANDLE handle) {
  FILE_BASIC_INFO info;
  return GetFileType(handle) == FILE_TYPE_DISK &&
         GetFileInformationByHandleEx(handle, FileBasicInfo, &info, sizeof info) &&
         (info.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool isDirectoryPath(const std::wstring& path) {
  DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// The error of a failed open: a directory is said as such, as on POSIX.
Error openError(const std::wstring& path) {
  Error error = lastError();
  return error == ERROR_ACCESS_DENIED && isDirectoryPath(path) ? kIsDirectory : error;
}

// Under Wine, the Wine server opens the files a program names, so a Unix
// name of a descriptor (/dev/stdout, /dev/fd/1, /proc/self/fd/1) would name
// the server's descriptor, not this program's: such a name of descriptor 0,
// 1 or 2 stands for the standard handle of that number (its STD_ constant),
// and a name of any other descriptor is refused (kServerDescriptor). 0 for
// every other path, and always on Windows itself.
DWORD wineDescriptorName(const std::wstring& path, Error& error) {
  using UnixName = char*(__cdecl*)(const wchar_t*);
  static const auto unixName = reinterpret_cast<UnixName>(reinterpret_cast<void*>(
      GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
  if (unixName == nullptr) return 0;
  char* name = unixName(path.c_str());
  if (name == nullptr) return 0;
  std::string unix = name;
  HeapFree(GetProcessHeap(), 0, name);
  static constexpr DWORD kStandard[] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
  static constexpr const char* kStreams[] = {"/dev/stdin", "/dev/stdout", "/dev/stderr"};
  for (int n = 0; n < 3; ++n) {
    if (unix == kStreams[n]) return kStandard[n];
  }
  for (const char* folder : {"/dev/fd/", "/proc/self/", "/proc/thread-self/"}) {
    if (unix.rfind(folder, 0) != 0) continue;
    std::string rest = unix.substr(std::strlen(folder));
    if (folder[1] == 'p' && rest.rfind("fd/", 0) == 0) rest.erase(0, 3);
    if (rest.size() == 1 && rest[0] >= '0' && rest[0] <= '2') return kStandard[rest[0] - '0'];
    error = kServerDescriptor;
    return 0;
  }
  return 0;
}

bool isStandardHandle(HANDLE handle) {
  for (DWORD which : {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE}) {
    if (handle == GetStdHandle(which)) return true;
  }
  return false;
}

size_t directoryLength(const std::string& path) {
  size_t separator = path.find_last_of("/\\");
  if (separator != std::string::npos) return separator + 1;
  return path.size() >= 2 && path[1] == ':' ? 2 : 0;  // "C:name"
}

// Opens an existing file or directory, sharing it fully with other programs.
HANDLE openExisting(const std::wstring& path, DWORD access, DWORD flags) {
  return CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                     nullptr, OPEN_EXISTING, flags, nullptr);
}

bool setDeleteOnClose(HANDLE handle, bool remove) {
  FILE_DISPOSITION_INFO disposition{remove};
  return SetFileInformationByHandle(handle, FileDispositionInfo, &disposition,
                                    sizeof disposition) != 0;
}

// The temporary file to remove when Ctrl-C, Ctrl-Break or closing the
// console ends the process. The handler runs on a thread of its own and can
// reach nothing but such a variable.
// While naming is set, the file is being made and noted: the handler waits.
wchar_t pendingTemp[32768];
std::atomic<bool> pendingSet{false};
std::atomic<bool> naming{false};

// While the old file is replaced, the name of its backup, removed too once
// the old file or the new list is back at its target (never the one copy of
// the old file).
wchar_t pendingBackup[32768];
wchar_t pendingTarget[32768];
std::atomic<bool> backupSet{false};

BOOL WINAPI removePendingTemp(DWORD) {
  while (naming.load()) Sleep(0);
  if (pendingSet.load()) DeleteFileW(pendingTemp);
  if (backupSet.load() && GetFileAttributesW(pendingTarget) != INVALID_FILE_ATTRIBUTES) {
    DeleteFileW(pendingBackup);
  }
  return FALSE;  // the default handler then ends the process
}

void installCleanupHandler() {
  static bool installed = false;
  if (!installed) installed = SetConsoleCtrlHandler(removePendingTemp, TRUE) != 0;
}

// path copied into a handler's buffer (of 32768 units, the longest path).
void copyForHandler(const std::wstring& path, wchar_t* buffer) {
  size_t length = path.size() < 32767 ? path.size() : 32767;
  std::memcpy(buffer, path.data(), length * sizeof(wchar_t));
  buffer[length] = L'\0';
}

void setBackupCleanup(const std::wstring& backup, const std::wstring& target) {
  backupSet.store(false);
  copyForHandler(backup, pendingBackup);
  copyForHandler(target, pendingTarget);
  backupSet.store(true);
}

void clearBackupCleanup() {
  backupSet.store(false);
}

// The handler's file from now on.
void setInterruptCleanup(const std::string& path) {
  pendingSet.store(false);
  copyForHandler(widen(path), pendingTemp);
  pendingSet.store(true);
}

// Writes all count bytes, in pieces a DWORD can count.
Error writeAll(HANDLE handle, const uint8_t* bytes, size_t count) {
  size_t done = 0;
  while (done < count) {
    DWORD piece = static_cast<DWORD>(count - done < kMaxChunk ? count - done : kMaxChunk);
    DWORD put = 0;
    if (!WriteFile(handle, bytes + done, piece, &put, nullptr)) return lastError();
    if (put == 0) return ERROR_WRITE_FAULT;
    done += put;
  }
  return 0;
}

// Writes to a console window as UTF-16, which shows every character
// whatever the console's code page.
Error writeConsole(HANDLE handle, std::string_view text) {
  std::wstring wide = widen(text);
  size_t done = 0;
  while (done < wide.size()) {
    DWORD piece = static_cast<DWORD>(wide.size() - done < 8192 ? wide.size() - done : 8192);
    DWORD put = 0;
    if (!WriteConsoleW(handle, wide.data() + done, piece, &put, nullptr)) return lastError();
    if (put == 0) return ERROR_WRITE_FAULT;
    done += put;
  }
  return 0;
}

}  // namespace

std::string errorText(Error error) {
  // The causes that POSIX systems also have are said in the same words.
  switch (error) {
    case kIsDirectory:
      return "Is a directory";
    case kUnknownIdentity:
      return "the system cannot tell which file this is";
    case kServerDescriptor:
      return "under Wine this names a file of the Wine server, not of this program";
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_BAD_NETPATH:
    case ERROR_INVALID_DRIVE:
      return "No such file or directory";
    case ERROR_ACCESS_DENIED:
      return "Permission denied";
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
      return "File is open in another program";
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return "No space left on device";
    case ERROR_FILENAME_EXCED_RANGE:
      return "File name too long";
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      return "File exists";
    case ERROR_WRITE_PROTECT:
      return "Read-only file system";
    case ERROR_NOT_SAME_DEVICE:
      return "Invalid cross-device link";
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
      return "Cannot allocate memory";
    case ERROR_BROKEN_PIPE:
    case ERROR_NO_DATA:
      return "Broken pipe";
    case ERROR_CRC:
    case ERROR_READ_FAULT:
    case ERROR_WRITE_FAULT:
    case ERROR_IO_DEVICE:
      return "Input/output error";
    case ERROR_INVALID_NAME:
    case ERROR_INVALID_PARAMETER:
      return "Invalid argument";
    default:
      break;
  }
  wchar_t* text = nullptr;
  DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, static_cast<DWORD>(error), 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::string reason;
  if (length > 0 && text != nullptr) {
    // The system's text ends with a full stop and a line break.
    while (length > 0 && (text[length - 1] == L'\r' || text[length - 1] == L'\n' ||
                          text[length - 1] == L'.' || text[length - 1] == L' ')) {
      --length;
    }
    reason = narrow(std::wstring_view(text, length));
  }
  if (text != nullptr) LocalFree(text);
  return reason.empty() ? "Windows error " + std::to_string(error) : reason;
}

// A closed standard handle is no number that a file opened later can take:
// writes to it fail, and a message to it is lost.
Error openStandardStreams() {
  return 0;
}

File standardInput() {
  return fileOf(GetStdHandle(STD_INPUT_HANDLE));
}

File standardOutput() {
  return fileOf(GetStdHandle(STD_OUTPUT_HANDLE));
}

Error openForReading(const std::string& path, File& file) {
  std::wstring wide = widen(path);
  Error error = 0;
  if (DWORD standard = wineDescriptorName(wide, error); standard != 0 || error != 0) {
    file = fileOf(GetStdHandle(standard));
    return error;
  }
  HANDLE handle = openExisting(wide, GENERIC_READ, FILE_FLAG_SEQUENTIAL_SCAN);
  if (handle == INVALID_HANDLE_VALUE && isDirectoryPath(wide)) {
    // A directory opens, as on POSIX, and fails at the first read.
    handle = openExisting(wide, GENERIC_READ, FILE_FLAG_BACKUP_SEMANTICS);
  }
  file = fileOf(handle);
  return handle == INVALID_HANDLE_VALUE ? openError(wide) : 0;
}

Error openForWriting(const std::string& path, File& file) {
  std::wstring wide = widen(path);
  Error error = 0;
  if (DWORD standard = wineDescriptorName(wide, error); standard != 0 || error != 0) {
    file = fileOf(GetStdHandle(standard));
    return error;
  }
  HANDLE handle = CreateFileW(wide.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_EXISTING, 0, nullptr);
  file = fileOf(handle);
  return handle == INVALID_HANDLE_VALUE ? openError(wide) : 0;
}

size_t readFile(File file, uint8_t* dst, size_t capacity, Error& error) {
  HANDLE handle = handleOf(file);
  DWORD got = 0;
  DWORD piece = static_cast<DWORD>(capacity < kMaxChunk ? capacity : kMaxChunk);
  if (ReadFile(handle, dst, piece, &got, nullptr)) return got;
  Error failure = lastError();
  // A pipe whose writer has closed it has ended.
  if (failure == ERROR_BROKEN_PIPE || failure == ERROR_HANDLE_EOF) return 0;
  error = isDirectoryHandle(handle) ? kIsDirectory : failure;
  return 0;
}

Error writeFile(File file, const uint8_t* bytes, size_t count) {
  return writeAll(handleOf(file), bytes, count);
}

Error syncFile(File file) {
  return FlushFileBuffers(handleOf(file)) ? 0 : lastError();
}

// Windows has no call that starts writing a range without waiting for it.
void startWriteback(File, uint64_t, uint64_t) {}

// The file keeps the name it was created with.
Error keepTempFile(File file, const std::string&, std::string&) {
  return setDeleteOnClose(handleOf(file), false) ? 0 : lastError();
}

// The temporary file always has a name here: it is renamed into place.
void linkAsTarget(File, const std::string&, const std::string&, bool& linked) {
  linked = false;
}

Error closeFile(File& file) {
  HANDLE handle = handleOf(file);
  file = File{};
  if (handle == INVALID_HANDLE_VALUE || handle == nullptr || isStandardHandle(handle)) return 0;
  return CloseHandle(handle) ? 0 : lastError();
}

// A file time (100 ns steps since 1601) in seconds since 1970.
int64_t unixSeconds(uint64_t fileTime) {
  return static_cast<int64_t>(fileTime / 10000000) - 11644473600;
}

Error identifyFile(File file, FileId& id) {
  HANDLE handle = handleOf(file);
  DWORD type = GetFileType(handle);
  if (type != FILE_TYPE_DISK) {
    if (type == FILE_TYPE_UNKNOWN && GetLastError() != NO_ERROR) return lastError();
    // A console, a pipe or a device such as NUL: nothing to replace, and no
    // file index to compare, so only the same handle is the same stream.
    id = FileId{FileKind::kOther, ~uint64_t{0} - type, static_cast<uint64_t>(file.handle)};
    return 0;
  }
  // Every handle the same way where the system can (FileIdInfo, which also
  // answers for the handles of a Unix shell's redirect under Wine, with the
  // volume 0 there for unknown), so that two identities are alike;
  // GetFileInformationByHandle where it cannot. The volume is compared in
  // the 32 bits both give, the 128-bit file id folded to 64 bits: the same
  // file always compares equal.
  FILE_ID_INFO fileId;
  FILE_BASIC_INFO basic;
  BY_HANDLE_FILE_INFORMATION info;
  if (GetFileInformationByHandleEx(handle, FileIdInfo, &fileId, sizeof fileId) &&
      GetFileInformationByHandleEx(handle, FileBasicInfo, &basic, sizeof basic)) {
    uint64_t low = 0, high = 0;
    std::memcpy(&low, fileId.FileId.Identifier, sizeof low);
    std::memcpy(&high, fileId.FileId.Identifier + sizeof low, sizeof high);
    uint32_t volume = static_cast<uint32_t>(fileId.VolumeSerialNumber);
    bool directory = (basic.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    id = FileId{directory ? FileKind::kOther : FileKind::kRegular, volume, low ^ high, volume != 0};
    if (!directory) id.modified = unixSeconds(static_cast<uint64_t>(basic.LastWriteTime.QuadPart));
    return 0;
  }
  if (GetFileInformationByHandle(handle, &info)) {
    bool directory = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    id = FileId{directory ? FileKind::kOther : FileKind::kRegular, info.dwVolumeSerialNumber,
                static_cast<uint64_t>(info.nFileIndexHigh) << 32 | info.nFileIndexLow};
    if (!directory) {
      id.modified = unixSeconds(static_cast<uint64_t>(info.ftLastWriteTime.dwHighDateTime) << 32 |
                                info.ftLastWriteTime.dwLowDateTime);
    }
    return 0;
  }
  // No way to tell which file it is: refused, as it might be the database.
  return kUnknownIdentity;
}

Error identifyPath(const std::string& path, FileId& id) {
  id = FileId{};
  std::wstring wide = widen(path);
  Error error = 0;
  if (DWORD standard = wineDescriptorName(wide, error); standard != 0 || error != 0) {
    return error != 0 ? error : identifyFile(fileOf(GetStdHandle(standard)), id);
  }
  // No access asked for: a file that another program holds without sharing
  // can still be identified.
  HANDLE handle = openExisting(wide, 0, FILE_FLAG_BACKUP_SEMANTICS);
  if (handle == INVALID_HANDLE_VALUE) {
    error = lastError();
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? 0 : error;
  }
  error = identifyFile(fileOf(handle), id);
  CloseHandle(handle);
  return error;
}

// Windows itself has no names of descriptors.
Error openNamedDescriptor(const std::string& path, File& file, bool& named) {
  Error error = 0;
  DWORD standard = wineDescriptorName(widen(path), error);
  named = standard != 0 || error != 0;
  if (standard != 0) file = fileOf(GetStdHandle(standard));
  return error;
}

Error resolveOutputPath(const std::string& path, std::string& target) {
  target = path;
  std::wstring wide = widen(path);
  // A descriptor's name under Wine is never replaced by a file (as root,
  // that would replace /dev/stderr itself).
  Error error = 0;
  if (wineDescriptorName(wide, error) != 0 || error != 0) return kServerDescriptor;
  DWORD attributes = GetFileAttributesW(wide.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
    return 0;
  }
  // A symbolic link: the file it finally points to is the one replaced. One
  // that points to nothing yet is replaced itself.
  HANDLE handle = openExisting(wide, 0, FILE_FLAG_BACKUP_SEMANTICS);
  if (handle == INVALID_HANDLE_VALUE) return 0;
  std::wstring final(32768, L'\0');
  DWORD length = GetFinalPathNameByHandleW(handle, final.data(), static_cast<DWORD>(final.size()),
                                           FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
  error = length == 0 || length >= final.size() ? lastError() : 0;
  CloseHandle(handle);
  if (error == 0) {
    final.resize(length);
    target = narrow(final);
  }
  return error;
}

Error createTempBeside(const std::string& target, File& file, std::string& tempPath) {
  installCleanupHandler();
  // A short name of its own, so that any output name the folder allows works.
  const std::string folder = target.substr(0, directoryLength(target));
  uint64_t state = 0;
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = shortTempName(
        folder, state, GetTickCount64() * 0x9E3779B97F4A7C15u ^ GetCurrentProcessId());
    std::wstring wide = widen(name);
    naming.store(true);
    // DELETE, so that the file can be marked to go when its handle closes;
    // shared for deleting only, so that cleanup by name works while it is open.
    HANDLE handle = CreateFileW(wide.c_str(), GENERIC_WRITE | DELETE, FILE_SHARE_DELETE, nullptr,
                                CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
      Error error = lastError();
      naming.store(false);
      if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS) continue;
      return error;
    }
    // Until keepTempFile, the file goes when the handle closes, also when
    // the process is killed. A file system that cannot do that refuses
    // keepTempFile too, so the run ends with that reason, and abandoning the
    // output removes the file.
    setInterruptCleanup(name);
    setDeleteOnClose(handle, true);
    naming.store(false);
    file = fileOf(handle);
    tempPath = name;
    return 0;
  }
  return ERROR_FILE_EXISTS;
}

namespace {

// Moves tempPath over target, as a new output is put in place; the reason
// when it fails, a file held open by another program told apart.
Error moveIntoPlace(const std::wstring& tempPath, const std::wstring& target) {
  if (MoveFileExW(tempPath.c_str(), target.c_str(),
                  MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    return 0;
  }
  Error error = lastError();
  if (error == ERROR_ACCESS_DENIED) {
    // Refused either by permissions or because another program holds the
    // old file open without sharing it: asking for the right to delete it
    // tells which.
    HANDLE probe = openExisting(target, DELETE, FILE_FLAG_BACKUP_SEMANTICS);
    if (probe != INVALID_HANDLE_VALUE) {
      CloseHandle(probe);
    } else if (GetLastError() == ERROR_SHARING_VIOLATION) {
      error = ERROR_SHARING_VIOLATION;
    }
  }
  return error;
}

bool exists(const std::wstring& path) {
  return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// What a replaced file keeps that the new one may lack where ReplaceFileW
// does not give it (Wine's, or the move it falls back to): the attributes
// a user sets (hidden, system, not indexed) and the creation time.
constexpr DWORD kKeptAttributes =
    FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
struct OldFile {
  DWORD attributes = INVALID_FILE_ATTRIBUTES;
  FILETIME created{};
};

OldFile oldFileAt(const std::wstring& target) {
  OldFile old;
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (GetFileAttributesExW(target.c_str(), GetFileExInfoStandard, &data)) {
    old.attributes = data.dwFileAttributes;
    old.created = data.ftCreationTime;
  }
  return old;
}

// Gives the file at target what old had, where it lacks it; a hint, as the
// list is in place already.
void keepOldFile(const std::wstring& target, const OldFile& old) {
  if (old.attributes == INVALID_FILE_ATTRIBUTES) return;
  OldFile now = oldFileAt(target);
  if (now.attributes == INVALID_FILE_ATTRIBUTES) return;
  if ((now.attributes & kKeptAttributes) != (old.attributes & kKeptAttributes)) {
    SetFileAttributesW(target.c_str(),
                       (now.attributes & ~kKeptAttributes) | (old.attributes & kKeptAttributes));
  }
  if (CompareFileTime(&now.created, &old.created) != 0) {
    HANDLE handle = openExisting(target, FILE_WRITE_ATTRIBUTES, 0);
    if (handle != INVALID_HANDLE_VALUE) {
      SetFileTime(handle, &old.created, nullptr, nullptr);
      CloseHandle(handle);
    }
  }
}

Error replaceExisting(const std::string& target, const std::wstring& wideTemp,
                      const std::wstring& wideTarget);

}  // namespace

// An existing file is replaced by ReplaceFileW, which gives the new file the
// old one's attributes (hidden, say), ACL, alternate streams and creation
// time. The old file goes to a backup name beside it first, so that none of
// ReplaceFileW's ways to fail loses it: where it is left under that name
// (ERROR_UNABLE_TO_MOVE_REPLACEMENT_2) it is moved back. Where ReplaceFileW
// cannot do it (a file system without it, a file that refuses its steps),
// the move a new output gets puts the list in place, or says why not.
Error replaceFile(const std::string& tempPath, const std::string& target) {
  const std::wstring wideTemp = widen(tempPath), wideTarget = widen(target);
  if (!exists(wideTarget)) return moveIntoPlace(wideTemp, wideTarget);
  const OldFile old = oldFileAt(wideTarget);
  Error error = replaceExisting(target, wideTemp, wideTarget);
  if (error == 0) keepOldFile(wideTarget, old);
  return error;
}

namespace {

// The old file at target replaced by the one at tempPath, through a backup
// name beside it.
Error replaceExisting(const std::string& target, const std::wstring& wideTemp,
                      const std::wstring& wideTarget) {
  const std::string folder = target.substr(0, directoryLength(target));
  uint64_t state = 0;
  std::wstring backup;
  for (int attempt = 0; attempt < 100 && backup.empty(); ++attempt) {
    std::wstring name = widen(shortTempName(
        folder, state, GetTickCount64() * 0x9E3779B97F4A7C15u ^ GetCurrentProcessId()));
    if (!exists(name)) backup = name;
  }
  if (backup.empty()) return moveIntoPlace(wideTemp, wideTarget);
  setBackupCleanup(backup, wideTarget);
  const DWORD flags = REPLACEFILE_IGNORE_MERGE_ERRORS | REPLACEFILE_IGNORE_ACL_ERRORS;
  if (ReplaceFileW(wideTarget.c_str(), wideTemp.c_str(), backup.c_str(), flags, nullptr, nullptr)) {
    DeleteFileW(backup.c_str());
    clearBackupCleanup();
    return 0;
  }
  // The old file where it was, whichever step failed.
  if (!exists(wideTarget) && exists(backup)) {
    MoveFileExW(backup.c_str(), wideTarget.c_str(), MOVEFILE_WRITE_THROUGH);
  }
  clearBackupCleanup();
  if (!exists(wideTarget)) return ERROR_UNABLE_TO_MOVE_REPLACEMENT_2;
  DeleteFileW(backup.c_str());  // a copy ReplaceFileW may have made
  return moveIntoPlace(wideTemp, wideTarget);
}

}  // namespace

// Windows syncs no folder: MOVEFILE_WRITE_THROUGH makes a move durable, and
// ReplaceFileW's renames are the file system's own to log.
Error syncFolderOf(const std::string&) {
  return 0;
}

// A file with the read-only attribute is not replaced, as a program that
// writes into it could not write it either.
Error checkReplaceable(const std::string& target, bool& folderAtFault) {
  folderAtFault = false;
  DWORD attributes = GetFileAttributesW(widen(target).c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0 &&
      (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    return ERROR_ACCESS_DENIED;
  }
  return 0;
}

std::string folderOf(const std::string& path) {
  size_t length = directoryLength(path);
  return length == 0 ? ".\\" : path.substr(0, length);
}

void removeFile(const std::string& path) {
  DeleteFileW(widen(path).c_str());
}

void clearInterruptCleanup() {
  pendingSet.store(false);
}

Error writeText(Stream stream, std::string_view text) {
  HANDLE handle = GetStdHandle(stream == Stream::kOutput ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
  // Text lines end the Windows way.
  std::string lines;
  lines.reserve(text.size() + 8);
  for (char c : text) {
    if (c == '\n') lines += '\r';
    lines += c;
  }
  DWORD mode = 0;
  if (GetFileType(handle) == FILE_TYPE_CHAR && GetConsoleMode(handle, &mode)) {
    return writeConsole(handle, lines);
  }
  return writeAll(handle, reinterpret_cast<const uint8_t*>(lines.data()), lines.size());
}

bool consoleOfItsOwn() {
  DWORD processes[2];
  DWORD mode = 0;
  return GetConsoleProcessList(processes, 2) == 1 &&
         GetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), &mode);
}

void waitForKey() {
  HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
  INPUT_RECORD record;
  DWORD got = 0;
  while (ReadConsoleInputW(input, &record, 1, &got) && got == 1) {
    if (record.EventType == KEY_EVENT && record.Event.KeyEvent.bKeyDown) return;
  }
}

std::vector<std::string> arguments(int argc, char** argv) {
  // The narrow argv holds the ANSI code page's idea of the arguments, which
  // loses every character outside it: take the system's UTF-16 instead.
  int count = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
  if (wide == nullptr) return std::vector<std::string>(argv, argv + argc);
  std::vector<std::string> args;
  for (int i = 0; i < count; ++i) args.push_back(narrow(wide[i]));
  LocalFree(wide);
  return args;
}

Error outOfMemory() {
  return ERROR_NOT_ENOUGH_MEMORY;
}

Error seekFile(File file, uint64_t offset) {
  LARGE_INTEGER to;
  to.QuadPart = static_cast<LONGLONG>(offset);
  if (offset > static_cast<uint64_t>(INT64_MAX)) return ERROR_INVALID_PARAMETER;
  // A pipe or a console "seeks" without an error: only a disk file seeks.
  if (GetFileType(handleOf(file)) != FILE_TYPE_DISK) return ERROR_INVALID_FUNCTION;
  return SetFilePointerEx(handleOf(file), to, nullptr, FILE_BEGIN) ? 0 : lastError();
}

unsigned usableCpuCount() {
  DWORD_PTR process = 0;
  DWORD_PTR system = 0;
  unsigned count = 0;
  if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system)) {
    for (; process != 0; process &= process - 1) ++count;
  }
  return count > 0 ? count : 1;
}

bool environmentVariable(const std::string& name, std::string& value) {
  std::wstring wideName = widen(name);
  DWORD size = GetEnvironmentVariableW(wideName.c_str(), nullptr, 0);
  if (size == 0) return false;
  std::wstring wide(size, L'\0');
  DWORD length = GetEnvironmentVariableW(wideName.c_str(), wide.data(), size);
  if (length == 0 || length >= size) return false;
  wide.resize(length);
  value = narrow(wide);
  return true;
}

}  // namespace songconv::platform
