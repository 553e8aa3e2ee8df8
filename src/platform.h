// What the converter needs from the system it runs on, as a handful of plain
// functions, each one system call or little more. The build links exactly
// one implementation: platform_posix.cpp (Linux, macOS, the BSDs and
// WebAssembly's WASI), platform_windows.cpp, the web page's
// web/platform_web.cpp, or, for the tests and the fuzzer, an implementation
// over files held in memory that can also fail on demand
// (tests/memory/memory_platform.cpp). Nothing above this layer asks which
// system it runs on; the loops that read until full or write until done are
// above it, once (convert_bitmap.cpp).
#ifndef BRAVIK_PLATFORM_H_
#define BRAVIK_PLATFORM_H_

#include <cstddef>
#include <cstdint>

// A file descriptor on POSIX, a HANDLE on Windows.
using FileHandle = intptr_t;
inline constexpr FileHandle kNoFile = -1;

enum class FileKind {
  kRegular,
  kDirectory,
  kPipe,  // a pipe, FIFO or socket: read front to back, no size
  kCharacterDevice,
  kBlockDevice,  // a disk or a disk image: read at any offset, as a file is
  kOther,
};

struct FileStatus {
  FileKind kind;
  uint64_t size;  // regular files and block devices only
  // Which file it is: two handles with equal volume and index are one file,
  // however it was named (device and inode; volume serial and file index).
  uint64_t volume;
  uint64_t index;
};

// One piece of a gathering write.
struct WritePiece {
  const uint8_t* data;
  size_t size;
};

// The offset that means "where the file stands": the only one a pipe takes.
inline constexpr int64_t kWhereItStands = -1;

// At process start: gives any of descriptors 0, 1 and 2 that is closed to
// /dev/null, so that no file the tool opens can take its place (and be
// written to as standard output); makes `*argv` hold the arguments as UTF-8
// and puts standard output in binary mode, so every system prints the same
// bytes.
void PrepareProcess(int* argc, char*** argv);

// Opens for reading, or returns kNoFile.
FileHandle OpenInputFile(const char* path);
// Opens for writing, creating the file if need be but never emptying it:
// the caller decides that once it knows which file it got. kNoFile on
// failure.
FileHandle OpenOutputFile(const char* path);
// False when the system cannot tell.
bool GetFileStatus(FileHandle file, FileStatus* status);
bool GetPathStatus(const char* path, FileStatus* status);
bool GetStandardOutputStatus(FileStatus* status);

// One read of at most `size` bytes from byte `offset`, or from where the
// file stands (kWhereItStands), which then moves on. Returns the count read,
// 0 at the end of the file, or -1 on an error.
int64_t ReadSome(FileHandle file, uint8_t* data, size_t size, int64_t offset);
// Tells the system that `size` bytes from `offset` of a file read at any
// offset will be read soon, so that it can fetch them meanwhile.
void AdviseWillRead(FileHandle file, uint64_t offset, uint64_t size);

// The most pieces one write is handed.
inline constexpr int kMaxWritePieces = 1024;
// One write of the `count` pieces, one after the other, from byte `offset`
// or from where the file stands (kWhereItStands). It may take less than all
// of them. Returns the count of bytes written, or -1 on an error (among
// them an offset that a pipe or terminal cannot take).
int64_t WriteSome(FileHandle file, const WritePiece* pieces, int count,
                  int64_t offset);
// Sets the length of a regular file: cuts it, or extends it with zeros.
bool SetFileSize(FileHandle file, uint64_t size);
// Takes a lock on an output file that another bravik run takes too, without
// waiting for it. False when another run holds it; true when this run has it,
// or when the system or the file system has no such locks.
bool LockOutputFile(FileHandle file);
bool CloseFile(FileHandle file);
// Closes the output. When the close reports a lost write and
// `empty_if_lost`, empties the file first written through `file`, never one
// found again by its name.
bool CloseOutputFile(FileHandle file, bool empty_if_lost);

// From here until ReleaseOutput: any signal that would end the process and
// can be caught (Ctrl-C, SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGALRM, SIGUSR1
// and the like, at their default action) empties `output` if it is regular
// and then ends the process as the signal would have; a vanished reader or
// a file-size limit becomes an ordinary write error.
void GuardOutput(FileHandle output, bool regular);
void ReleaseOutput();

#endif  // BRAVIK_PLATFORM_H_
