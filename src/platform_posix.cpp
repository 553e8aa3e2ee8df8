// The platform layer on POSIX systems (Linux, macOS, the BSDs) and on
// WebAssembly's WASI, whose C library offers the same calls: POSIX.1-2008
// only, and what goes beyond it (pwritev, posix_fadvise, open-file locks)
// only where the build found it. What WASI has no counterpart for (signals,
// locks, a second descriptor, a working directory of its own) is in the
// one part at the end that differs.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#ifndef __wasi__
#include <csignal>
#include <iterator>
#endif

#include "platform.h"

namespace {

int Fd(FileHandle file) { return static_cast<int>(file); }

FileKind KindOf(mode_t mode) {
  if (S_ISREG(mode)) {
    return FileKind::kRegular;
  }
  if (S_ISDIR(mode)) {
    return FileKind::kDirectory;
  }
  // WASI names no FIFO: a runtime reports one as a socket or as unknown,
  // and either way it is read front to back.
  if (S_ISFIFO(mode) || S_ISSOCK(mode)) {
    return FileKind::kPipe;
  }
  if (S_ISCHR(mode)) {
    return FileKind::kCharacterDevice;
  }
  if (S_ISBLK(mode)) {
    return FileKind::kBlockDevice;
  }
  return FileKind::kOther;
}

void Describe(const struct stat& status, FileStatus* described) {
  described->kind = KindOf(status.st_mode);
  described->size = S_ISREG(status.st_mode) && status.st_size > 0
                        ? static_cast<uint64_t>(status.st_size)
                        : 0;
  described->volume = static_cast<uint64_t>(status.st_dev);
  described->index = static_cast<uint64_t>(status.st_ino);
}

// pwritev() and writev() take at most IOV_MAX pieces.
constexpr int kPiecesPerCall = std::min(IOV_MAX, kMaxWritePieces);
iovec write_vector[kPiecesPerCall];

}  // namespace

FileHandle OpenInputFile(const char* path) {
  return open(path, O_RDONLY | O_NOCTTY | O_CLOEXEC);
}

FileHandle OpenOutputFile(const char* path) {
  return open(path, O_WRONLY | O_CREAT | O_NOCTTY | O_CLOEXEC, 0666);
}

bool GetFileStatus(FileHandle file, FileStatus* status) {
  struct stat system_status {};
  if (fstat(Fd(file), &system_status) != 0) {
    return false;
  }
  Describe(system_status, status);
  if (status->kind == FileKind::kBlockDevice) {
    // fstat() gives a device no size; its end does. The headers are read
    // from where the descriptor stands, so it is put back there.
    const off_t here = lseek(Fd(file), 0, SEEK_CUR);
    const off_t end = lseek(Fd(file), 0, SEEK_END);
    status->size =
        here >= 0 && end > 0 && lseek(Fd(file), here, SEEK_SET) == here
            ? static_cast<uint64_t>(end)
            : 0;
  }
  return true;
}

bool GetPathStatus(const char* path, FileStatus* status) {
  struct stat system_status {};
  if (stat(path, &system_status) != 0) {
    return false;
  }
  Describe(system_status, status);
  return true;
}

bool GetStandardOutputStatus(FileStatus* status) {
  return GetFileStatus(STDOUT_FILENO, status);
}

int64_t ReadSome(FileHandle file, uint8_t* data, size_t size, int64_t offset) {
  ssize_t got = 0;
  do {
    got = offset == kWhereItStands
              ? read(Fd(file), data, size)
              : pread(Fd(file), data, size, static_cast<off_t>(offset));
  } while (got < 0 && errno == EINTR);
  return got;
}

void AdviseWillRead(FileHandle file, uint64_t offset, uint64_t size) {
#ifdef BRAVIK_HAVE_POSIX_FADVISE
  (void)posix_fadvise(Fd(file), static_cast<off_t>(offset),
                      static_cast<off_t>(size), POSIX_FADV_WILLNEED);
#else
  (void)file;
  (void)offset;
  (void)size;
#endif
}

int64_t WriteSome(FileHandle file, const WritePiece* pieces, int count,
                  int64_t offset) {
  count = std::min(count, kPiecesPerCall);
  for (int i = 0; i < count; ++i) {
    write_vector[i].iov_base = const_cast<uint8_t*>(pieces[i].data);
    write_vector[i].iov_len = pieces[i].size;
  }
  ssize_t written = 0;
  do {
    if (offset == kWhereItStands) {
      written = writev(Fd(file), write_vector, count);
    } else {
#ifdef BRAVIK_HAVE_PWRITEV
      written =
          pwritev(Fd(file), write_vector, count, static_cast<off_t>(offset));
#else
      written = pwrite(Fd(file), pieces->data, pieces->size,
                       static_cast<off_t>(offset));
#endif
    }
  } while (written < 0 && errno == EINTR);
  return written;
}

bool SetFileSize(FileHandle file, uint64_t size) {
  return ftruncate(Fd(file), static_cast<off_t>(size)) == 0;
}

bool CloseFile(FileHandle file) { return close(Fd(file)) == 0; }

// --- What WASI has no counterpart for
#ifdef __wasi__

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

// WASI has no locks.
bool LockOutputFile(FileHandle /*file*/) { return true; }

// WASI cannot keep a second descriptor past the close, so a write that the
// close reports lost is reported, but the file cannot be emptied after it.
bool CloseOutputFile(FileHandle file, bool /*empty_if_lost*/) {
  return CloseFile(file);
}

// No signals: a runtime that is stopped stops the program with it.
void GuardOutput(FileHandle /*output*/, bool /*regular*/) {}
void ReleaseOutput() {}

#else  // !__wasi__

namespace {

// The one output a signal must empty, or -1. Set only while a conversion
// has it open.
volatile sig_atomic_t guarded_output = -1;

// Every signal whose default action ends the process and that a process may
// catch, but for the program faults (SIGSEGV, SIGBUS, SIGABRT...), after
// which nothing can be trusted, and the real-time signals, which nobody
// sends a converter unasked.
constexpr int kEndingSignals[] = {
    SIGALRM,
    SIGHUP,
    SIGINT,
    SIGQUIT,
    SIGTERM,
    SIGPROF,
    SIGUSR1,
    SIGUSR2,
    SIGVTALRM,
    SIGXCPU,
#ifdef SIGPOLL
    // Linux's SIGIO, whose default ends the process. The BSDs and macOS
    // discard their SIGIO by default, and have no SIGPOLL.
    SIGPOLL,
#endif
#ifdef SIGPWR
    SIGPWR,
#endif
};
constexpr int kWriteErrorSignals[] = {SIGPIPE, SIGXFSZ};
struct sigaction saved_ending[std::size(kEndingSignals)];
struct sigaction saved_write_error[std::size(kWriteErrorSignals)];

// Leaves no half-made picture behind, then ends the process by the signal
// itself, so that whoever started it sees the signal in its status.
extern "C" void EmptyOutputAndEnd(int signal_number) {
  const int output = guarded_output;
  if (output >= 0) {
    (void)ftruncate(output, 0);
  }
  struct sigaction default_action {};
  default_action.sa_handler = SIG_DFL;
  sigemptyset(&default_action.sa_mask);
  sigaction(signal_number, &default_action, nullptr);
  // Delivered, with its default action, as soon as the handler returns.
  raise(signal_number);
}

}  // namespace

void PrepareProcess(int* /*argc*/, char*** /*argv*/) {
  // Started with standard output closed, the tool would open the output as
  // descriptor 1 and print its messages into the picture; with standard
  // input closed, the input would become descriptor 0 and the output
  // descriptor 1, and be refused as standard output. open() takes the lowest
  // free descriptor, and those below are open by then.
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (fcntl(fd, F_GETFD) == -1 && errno == EBADF) {
      (void)open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
    }
  }
}

bool LockOutputFile(FileHandle file) {
  struct flock whole {};
  whole.l_type = F_WRLCK;
  whole.l_whence = SEEK_SET;  // from byte 0 to the end, however far it grows
#ifdef F_OFD_SETLK
  // Held by the open file itself rather than by the process, so closing
  // another descriptor of the file (the spare one CloseOutputFile keeps)
  // does not let it go before the run is over.
  const int taken = fcntl(Fd(file), F_OFD_SETLK, &whole);
#else
  const int taken = fcntl(Fd(file), F_SETLK, &whole);
#endif
  // EAGAIN or EACCES: another run holds it. Anything else (ENOLCK on a
  // network file system without a lock service, EINVAL where the file
  // system takes no locks) means no lock can be had, and the run goes on as
  // it would without.
  return taken == 0 || (errno != EAGAIN && errno != EACCES);
}

bool CloseOutputFile(FileHandle file, bool empty_if_lost) {
  // Some file systems (NFS, FUSE) report a lost write only when the file is
  // closed. A second descriptor outlives that close, so the very file that
  // was written can still be emptied, whatever its name leads to by now.
  const int spare = empty_if_lost ? fcntl(Fd(file), F_DUPFD_CLOEXEC, 0) : -1;
  const bool closed = close(Fd(file)) == 0;
  if (spare >= 0) {
    if (!closed) {
      (void)ftruncate(spare, 0);
    }
    close(spare);
  }
  return closed;
}

void GuardOutput(FileHandle output, bool regular) {
  guarded_output = regular ? Fd(output) : -1;
  struct sigaction ending {};
  ending.sa_handler = EmptyOutputAndEnd;
  sigemptyset(&ending.sa_mask);
  for (const int signal_number : kEndingSignals) {
    sigaddset(&ending.sa_mask, signal_number);
  }
  ending.sa_flags = SA_RESTART;
  // Only a signal at its default action would end the process. One ignored
  // by whoever started the tool (nohup, a background job) stays ignored,
  // and one the program calling the converter handles itself (a fuzzer's
  // timer) stays its own. The signals are held back while the handlers go
  // in, one call each, so none arrives in between: putting the ignoring or
  // the caller's handler back leaves the signal to them.
  sigset_t previous_mask;
  sigprocmask(SIG_BLOCK, &ending.sa_mask, &previous_mask);
  for (size_t i = 0; i < std::size(kEndingSignals); ++i) {
    sigaction(kEndingSignals[i], &ending, &saved_ending[i]);
    if (saved_ending[i].sa_handler != SIG_DFL) {
      sigaction(kEndingSignals[i], &saved_ending[i], nullptr);
    }
  }
  sigprocmask(SIG_SETMASK, &previous_mask, nullptr);
  // A reader that has gone away or a file-size limit would otherwise end
  // the process without a word; as EPIPE and EFBIG they are write errors.
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  for (size_t i = 0; i < std::size(kWriteErrorSignals); ++i) {
    sigaction(kWriteErrorSignals[i], &ignore, &saved_write_error[i]);
  }
}

void ReleaseOutput() {
  guarded_output = -1;
  for (size_t i = 0; i < std::size(kEndingSignals); ++i) {
    if (saved_ending[i].sa_handler == SIG_DFL) {
      sigaction(kEndingSignals[i], &saved_ending[i], nullptr);
    }
  }
  for (size_t i = 0; i < std::size(kWriteErrorSignals); ++i) {
    sigaction(kWriteErrorSignals[i], &saved_write_error[i], nullptr);
  }
}

#endif  // __wasi__
