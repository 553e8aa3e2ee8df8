// The platform layer for WebAssembly under WASI (preview 1), as run by a
// WASI runtime or by the web page's own small implementation of it. Each
// function is one or two WASI calls; names are resolved by WASI's C library,
// which finds the preopened directory a path lies under. WASI has no signals,
// no way to duplicate a descriptor and no processes, so the guard around the
// output does nothing: a runtime that is stopped stops the program with it.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <wasi/api.h>

#include <cstdint>
#include <cstdlib>

#include "platform.h"

namespace {

__wasi_fd_t Fd(FileHandle file) { return static_cast<__wasi_fd_t>(file); }

// WASI names no FIFO: runtimes report one as a socket or as unknown, and
// either way it is read front to back.
FileKind KindOf(__wasi_filetype_t type) {
  switch (type) {
    case __WASI_FILETYPE_REGULAR_FILE:
      return FileKind::kRegular;
    case __WASI_FILETYPE_DIRECTORY:
      return FileKind::kDirectory;
    case __WASI_FILETYPE_CHARACTER_DEVICE:
      return FileKind::kCharacterDevice;
    case __WASI_FILETYPE_BLOCK_DEVICE:
      return FileKind::kBlockDevice;
    case __WASI_FILETYPE_SOCKET_STREAM:
    case __WASI_FILETYPE_SOCKET_DGRAM:
      return FileKind::kPipe;
    default:
      return FileKind::kOther;
  }
}

// WASI's C library forms st_mode from the same file types.
FileKind KindOfMode(mode_t mode) {
  if (S_ISREG(mode)) {
    return FileKind::kRegular;
  }
  if (S_ISDIR(mode)) {
    return FileKind::kDirectory;
  }
  if (S_ISCHR(mode)) {
    return FileKind::kCharacterDevice;
  }
  return S_ISSOCK(mode) ? FileKind::kPipe : FileKind::kOther;
}

__wasi_ciovec_t write_vector[kMaxWritePieces];

// fd_read where the descriptor stands, or fd_pread from `offset` when
// `positioned`, until `size` bytes are in or the input ends.
int64_t ReadAll(FileHandle file, uint8_t* data, size_t size, bool positioned,
                uint64_t offset) {
  size_t done = 0;
  while (done < size) {
    const __wasi_iovec_t into = {data + done, size - done};
    size_t got = 0;
    const __wasi_errno_t error =
        positioned ? __wasi_fd_pread(Fd(file), &into, 1, offset + done, &got)
                   : __wasi_fd_read(Fd(file), &into, 1, &got);
    if (error != __WASI_ERRNO_SUCCESS) {
      return -1;
    }
    if (got == 0) {
      break;
    }
    done += got;
  }
  return static_cast<int64_t>(done);
}

// fd_write where the descriptor stands, or fd_pwrite from `offset` when
// `positioned`, until every piece is out.
bool WriteAll(FileHandle file, const WritePiece* pieces, int count,
              bool positioned, uint64_t offset) {
  __wasi_ciovec_t* vector = write_vector;
  for (int i = 0; i < count; ++i) {
    vector[i] = {pieces[i].data, pieces[i].size};
  }
  while (count > 0) {
    const auto pieces_count = static_cast<size_t>(count);
    size_t written = 0;
    const __wasi_errno_t error =
        positioned
            ? __wasi_fd_pwrite(Fd(file), vector, pieces_count, offset, &written)
            : __wasi_fd_write(Fd(file), vector, pieces_count, &written);
    if (error != __WASI_ERRNO_SUCCESS || written == 0) {
      return false;
    }
    offset += written;
    // Drop what went out: whole pieces, then the front of a partial one.
    for (; count > 0 && written >= vector->buf_len; ++vector, --count) {
      written -= vector->buf_len;
    }
    if (count > 0) {
      vector->buf += written;
      vector->buf_len -= written;
    }
  }
  return true;
}

}  // namespace

// The runtime hands over descriptors 0, 1 and 2 and preopens directories
// from 3 on; a file the tool opens never takes a standard descriptor's place.
//
// WASI has no working directory: the C library keeps one of its own, "/" at
// the start, and resolves relative paths against it. A runtime that offers
// the whole file system hands over the real one as PWD, as
// scripts/run-wasi.mjs does, and relative paths then mean what they say.
// Without it (or when it cannot be entered) a relative path is taken from
// the root of what the runtime offers.
void PrepareProcess(int* /*argc*/, char*** /*argv*/) {
  const char* working_directory = getenv("PWD");
  if (working_directory != nullptr && working_directory[0] == '/') {
    (void)chdir(working_directory);
  }
}

// open(): path_open in the preopened directory that holds the path.
FileHandle OpenInputFile(const char* path) { return open(path, O_RDONLY); }

FileHandle OpenOutputFile(const char* path) {
  return open(path, O_WRONLY | O_CREAT, 0666);
}

// fd_filestat_get
bool GetFileStatus(FileHandle file, FileStatus* status) {
  __wasi_filestat_t found{};
  if (__wasi_fd_filestat_get(Fd(file), &found) != __WASI_ERRNO_SUCCESS) {
    return false;
  }
  status->kind = KindOf(found.filetype);
  status->size = status->kind == FileKind::kRegular ? found.size : 0;
  status->volume = found.dev;
  status->index = found.ino;
  if (status->kind == FileKind::kBlockDevice) {
    // A device's size is where it ends; the headers are read from where the
    // descriptor stands, so it is put back there.
    const off_t here = lseek(Fd(file), 0, SEEK_CUR);
    const off_t end = lseek(Fd(file), 0, SEEK_END);
    status->size =
        here >= 0 && end > 0 && lseek(Fd(file), here, SEEK_SET) == here
            ? static_cast<uint64_t>(end)
            : 0;
  }
  return true;
}

// stat(): path_filestat_get, following links.
bool GetPathStatus(const char* path, FileStatus* status) {
  struct stat found {};
  if (stat(path, &found) != 0) {
    return false;
  }
  status->kind = KindOfMode(found.st_mode);
  status->size = status->kind == FileKind::kRegular && found.st_size > 0
                     ? static_cast<uint64_t>(found.st_size)
                     : 0;
  status->volume = found.st_dev;
  status->index = found.st_ino;
  return true;
}

bool GetStandardOutputStatus(FileStatus* status) {
  return GetFileStatus(STDOUT_FILENO, status);
}

int64_t ReadFully(FileHandle file, uint8_t* data, size_t size) {
  return ReadAll(file, data, size, false, 0);
}

int64_t ReadFullyAt(FileHandle file, uint8_t* data, size_t size,
                    uint64_t offset) {
  return ReadAll(file, data, size, true, offset);
}

// fd_advise; only a hint, and runtimes may ignore it.
void AdviseWillRead(FileHandle file, uint64_t offset, uint64_t size) {
  (void)__wasi_fd_advise(Fd(file), offset, size, __WASI_ADVICE_WILLNEED);
}

bool WritePieces(FileHandle file, const WritePiece* pieces, int count) {
  return WriteAll(file, pieces, count, false, 0);
}

bool WritePiecesAt(FileHandle file, const WritePiece* pieces, int count,
                   uint64_t offset) {
  return WriteAll(file, pieces, count, true, offset);
}

// fd_filestat_set_size
bool SetFileSize(FileHandle file, uint64_t size) {
  return __wasi_fd_filestat_set_size(Fd(file), size) == __WASI_ERRNO_SUCCESS;
}

// WASI has no locks.
bool LockOutputFile(FileHandle /*file*/) { return true; }

// fd_close
bool CloseFile(FileHandle file) {
  return __wasi_fd_close(Fd(file)) == __WASI_ERRNO_SUCCESS;
}

// WASI cannot keep a second descriptor past the close, so a write that the
// close reports lost is reported, but the file cannot be emptied after it.
bool CloseOutputFile(FileHandle file, bool /*empty_if_lost*/) {
  return CloseFile(file);
}

void GuardOutput(FileHandle /*output*/, bool /*regular*/) {}

void ReleaseOutput() {}
