// The platform layer on Windows: the wide (UTF-16) Win32 API throughout, so
// that paths with any characters work, and UTF-8 everywhere above it.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
// After windows.h, which it builds on.
#include <fcntl.h>
#include <io.h>
#include <shellapi.h>

#include <cstdint>
#include <cstdio>

#include "platform.h"

namespace {

// FileHandle carries a HANDLE as an integer, as the layer above needs one
// type for every system's files.
HANDLE Win(FileHandle file) {
  return reinterpret_cast<HANDLE>(file);  // NOLINT(performance-no-int-to-ptr)
}

FileHandle Ours(HANDLE handle) {
  return handle == INVALID_HANDLE_VALUE ? kNoFile
                                        : reinterpret_cast<FileHandle>(handle);
}

// A Windows path holds at most 32767 UTF-16 units; so does the command line.
constexpr int kMaxWide = 32768;
wchar_t wide_path[kMaxWide];

// `path` in UTF-16, in wide_path; null if it does not convert.
const wchar_t* WidePath(const char* path) {
  const int units = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path, -1,
                                        wide_path, kMaxWide);
  return units > 0 ? wide_path : nullptr;
}

// Each UTF-16 unit becomes at most three bytes of UTF-8, and each argument
// gains a NUL.
char utf8_arguments[kMaxWide * 4];
char* utf8_argv[kMaxWide / 2 + 1];

bool IsDiskFile(HANDLE handle) { return GetFileType(handle) == FILE_TYPE_DISK; }

// --- Interrupts
// Ctrl-C and its kin arrive on a thread of their own. Each write to the
// guarded output holds this lock, so the handler empties the file only
// between writes, and nothing lands in it afterwards.
SRWLOCK write_lock = SRWLOCK_INIT;
HANDLE guarded_output = INVALID_HANDLE_VALUE;
bool guarded_regular = false;

bool SetHandleSize(HANDLE handle, uint64_t size) {
  FILE_END_OF_FILE_INFO end{};
  end.EndOfFile.QuadPart = static_cast<LONGLONG>(size);
  return SetFileInformationByHandle(handle, FileEndOfFileInfo, &end,
                                    sizeof end) != 0;
}

BOOL WINAPI EmptyOutputAndEnd(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT &&
      event != CTRL_CLOSE_EVENT) {
    return FALSE;
  }
  AcquireSRWLockExclusive(&write_lock);
  if (guarded_regular && guarded_output != INVALID_HANDLE_VALUE) {
    SetHandleSize(guarded_output, 0);
  }
  // The status the system's own handler gives a process ended by Ctrl-C.
  TerminateProcess(GetCurrentProcess(),
                   static_cast<UINT>(STATUS_CONTROL_C_EXIT));
  return TRUE;
}

// One ReadFile or WriteFile moves at most this much; a gigabyte is a
// round figure below what a DWORD counts.
DWORD Chunk(size_t left) {
  return left > 0x40000000 ? DWORD{0x40000000} : static_cast<DWORD>(left);
}

// Where a positioned ReadFile or WriteFile starts.
OVERLAPPED At(uint64_t offset) {
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(offset);
  at.OffsetHigh = static_cast<DWORD>(offset >> 32);
  return at;
}

}  // namespace

void PrepareProcess(int* argc, char*** argv) {
  // Nothing to reopen: a handle the tool opens never becomes a standard
  // handle, even when the process was started without them (the C runtime's
  // stdout then simply discards what is printed).
  // Scripts see the same bytes on every system: "\n" stays a line feed.
  _setmode(_fileno(stdout), _O_BINARY);
  if (GetFileType(GetStdHandle(STD_OUTPUT_HANDLE)) == FILE_TYPE_CHAR) {
    SetConsoleOutputCP(CP_UTF8);
  }
  // The narrow arguments are in the ANSI code page, which cannot hold every
  // name; the wide command line can.
  int count = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
  if (wide == nullptr) {
    return;
  }
  char* next = utf8_arguments;
  const char* const end = utf8_arguments + sizeof utf8_arguments;
  int converted = 0;
  for (; converted < count && converted < kMaxWide / 2; ++converted) {
    const int bytes =
        WideCharToMultiByte(CP_UTF8, 0, wide[converted], -1, next,
                            static_cast<int>(end - next), nullptr, nullptr);
    if (bytes <= 0) {
      break;
    }
    utf8_argv[converted] = next;
    next += bytes;
  }
  LocalFree(wide);
  if (converted == count) {
    utf8_argv[converted] = nullptr;
    *argc = converted;
    *argv = utf8_argv;
  }
}

FileHandle OpenInputFile(const char* path) {
  const wchar_t* wide = WidePath(path);
  if (wide == nullptr) {
    return kNoFile;
  }
  // Others may read it too, but not change it while it is converted. No
  // hint of a front-to-back scan: pictures stored bottom row first are read
  // from their last block back to their first.
  return Ours(CreateFileW(wide, GENERIC_READ, FILE_SHARE_READ, nullptr,
                          OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
}

FileHandle OpenOutputFile(const char* path) {
  const wchar_t* wide = WidePath(path);
  if (wide == nullptr) {
    return kNoFile;
  }
  // Nobody else may write it while it is converted: a second run into the
  // same file is refused here, and so is a file another program holds open
  // for writing. Standard output redirected to this very file is one of
  // those; the converter still recognises it, by its name.
  return Ours(CreateFileW(wide, GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                          OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
}

bool GetFileStatus(FileHandle file, FileStatus* status) {
  const HANDLE handle = Win(file);
  *status = FileStatus{FileKind::kOther, 0, 0, 0};
  switch (GetFileType(handle)) {
    case FILE_TYPE_DISK: {
      BY_HANDLE_FILE_INFORMATION information{};
      if (GetFileInformationByHandle(handle, &information) == 0) {
        return false;
      }
      const bool directory =
          (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
      status->kind = directory ? FileKind::kDirectory : FileKind::kRegular;
      status->size = directory ? 0
                               : (uint64_t{information.nFileSizeHigh} << 32) |
                                     information.nFileSizeLow;
      // The identity of the file itself, whatever path, case, slash or link
      // led to it.
      status->volume = information.dwVolumeSerialNumber;
      status->index = (uint64_t{information.nFileIndexHigh} << 32) |
                      information.nFileIndexLow;
      return true;
    }
    case FILE_TYPE_PIPE:
      status->kind = FileKind::kPipe;
      break;
    case FILE_TYPE_CHAR:
      status->kind = FileKind::kCharacterDevice;
      break;
    default:
      break;
  }
  // A pipe or device has no file index; the handle's own value keeps it
  // from matching any other file.
  status->volume = UINT64_MAX;
  status->index = static_cast<uint64_t>(file);
  return true;
}

bool GetPathStatus(const char* path, FileStatus* status) {
  const wchar_t* wide = WidePath(path);
  if (wide == nullptr) {
    return false;
  }
  // Asks for no access at all, so that a file the system will not share
  // still tells who it is.
  const HANDLE handle = CreateFileW(
      wide, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
      OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    return false;
  }
  const bool known = IsDiskFile(handle) && GetFileStatus(Ours(handle), status);
  CloseHandle(handle);
  return known;
}

bool GetStandardOutputStatus(FileStatus* status) {
  const HANDLE handle = GetStdHandle(STD_OUTPUT_HANDLE);
  return handle != nullptr && handle != INVALID_HANDLE_VALUE &&
         GetFileStatus(Ours(handle), status);
}

int64_t ReadSome(FileHandle file, uint8_t* data, size_t size, int64_t offset) {
  OVERLAPPED at = At(static_cast<uint64_t>(offset));
  DWORD got = 0;
  if (ReadFile(Win(file), data, Chunk(size), &got,
               offset == kWhereItStands ? nullptr : &at) == 0) {
    // A pipe whose writer has closed it, or a file read from past its end,
    // has simply ended.
    const DWORD error = GetLastError();
    return error == ERROR_BROKEN_PIPE || error == ERROR_HANDLE_EOF ? 0 : -1;
  }
  return got;
}

// The cache manager follows a pattern of reads by itself, backwards too.
void AdviseWillRead(FileHandle /*file*/, uint64_t /*offset*/,
                    uint64_t /*size*/) {}

// Windows has no gathering write for ordinary handles: pieces side by side
// in memory (a block of rows stored top row first) go out as one run, and
// the first run is what one call writes.
int64_t WriteSome(FileHandle file, const WritePiece* pieces, int count,
                  int64_t offset) {
  // A pipe or a console would take the offset without a word and append.
  if (offset != kWhereItStands && !IsDiskFile(Win(file))) {
    return -1;
  }
  size_t size = pieces[0].size;
  for (int next = 1; next < count && pieces[next].data == pieces[0].data + size;
       ++next) {
    size += pieces[next].size;
  }
  OVERLAPPED at = At(static_cast<uint64_t>(offset));
  DWORD written = 0;
  AcquireSRWLockShared(&write_lock);
  const BOOL ok = WriteFile(Win(file), pieces[0].data, Chunk(size), &written,
                            offset == kWhereItStands ? nullptr : &at);
  ReleaseSRWLockShared(&write_lock);
  return ok == 0 ? -1 : written;
}

bool SetFileSize(FileHandle file, uint64_t size) {
  return SetHandleSize(Win(file), size);
}

// The share mode OpenOutputFile asks for is the lock.
bool LockOutputFile(FileHandle /*file*/) { return true; }

bool CloseFile(FileHandle file) { return CloseHandle(Win(file)) != 0; }

bool CloseOutputFile(FileHandle file, bool empty_if_lost) {
  // As on POSIX: should the close report a lost write, a second handle still
  // reaches the file that was written.
  HANDLE spare = INVALID_HANDLE_VALUE;
  if (empty_if_lost &&
      DuplicateHandle(GetCurrentProcess(), Win(file), GetCurrentProcess(),
                      &spare, 0, FALSE, DUPLICATE_SAME_ACCESS) == 0) {
    spare = INVALID_HANDLE_VALUE;
  }
  const bool closed = CloseHandle(Win(file)) != 0;
  if (spare != INVALID_HANDLE_VALUE) {
    if (!closed) {
      SetHandleSize(spare, 0);
    }
    CloseHandle(spare);
  }
  return closed;
}

void GuardOutput(FileHandle output, bool regular) {
  AcquireSRWLockExclusive(&write_lock);
  guarded_output = Win(output);
  guarded_regular = regular;
  ReleaseSRWLockExclusive(&write_lock);
  SetConsoleCtrlHandler(EmptyOutputAndEnd, TRUE);
}

void ReleaseOutput() {
  SetConsoleCtrlHandler(EmptyOutputAndEnd, FALSE);
  AcquireSRWLockExclusive(&write_lock);
  guarded_output = INVALID_HANDLE_VALUE;
  guarded_regular = false;
  ReleaseSRWLockExclusive(&write_lock);
}
