// What the tool needs from the operating system, as a handful of plain
// functions. platform_posix.cpp, platform_windows.cpp and platform_wasi.cpp
// each implement all of them; the build picks one. Nothing above this layer
// asks which system it runs on.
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

// Reads until `size` bytes are in or the input ends. Returns the count read,
// or -1 on a read error.
int64_t ReadFully(FileHandle file, uint8_t* data, size_t size);
// The same from byte `offset` of a regular file, leaving its read position
// alone.
int64_t ReadFullyAt(FileHandle file, uint8_t* data, size_t size,
                    uint64_t offset);
// Tells the system that `size` bytes from `offset` of a regular file will be
// read soon, so that it can fetch them while other work goes on.
void AdviseWillRead(FileHandle file, uint64_t offset, uint64_t size);

// The most pieces one write takes.
inline constexpr int kMaxWritePieces = 1024;
// Writes the `count` pieces one after the other where the previous write
// ended: front to back, as pipes and terminals take them.
bool WritePieces(FileHandle file, const WritePiece* pieces, int count);
// The same from byte `offset` of a file that can seek.
bool WritePiecesAt(FileHandle file, const WritePiece* pieces, int count,
                   uint64_t offset);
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
