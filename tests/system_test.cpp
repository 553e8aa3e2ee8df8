// The system layer itself, on real system calls, with faults no ordinary
// file shows on demand injected in this process: a path swapped for a link
// to the input just before the output is opened, opens the system refuses
// (which root, running CI, is never refused), a close that reports a lost
// write while the path is being swapped, and signals that the program
// calling the converter handles itself. The test program is linked with
// --wrap for open, pread and close, so the converter's calls come here
// first; everything not armed passes straight through. What the converter
// makes of faults in reads and writes is tested over memory (core_test.cpp).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <utility>

#include "test_support.h"

// A 32-bit build asks the C library for 64-bit file offsets, and glibc then
// names two of these calls open64 and pread64; the linker
// wraps those names instead (tests/CMakeLists.txt).
#if defined(__GLIBC__) && defined(_FILE_OFFSET_BITS) && __SIZEOF_POINTER__ == 4
#define WRAPPED(name) __wrap_##name##64
#define REAL(name) __real_##name##64
#else
#define WRAPPED(name) __wrap_##name
#define REAL(name) __real_##name
#endif
#define __real_open REAL(open)
#define __real_pread REAL(pread)
#define __wrap_open WRAPPED(open)
#define __wrap_pread WRAPPED(pread)

extern "C" {
int __real_open(const char* path, int flags, ...);
ssize_t __real_pread(int fd, void* data, size_t size, off_t offset);
int __real_close(int fd);
}

namespace {

// What the next calls are to do. Armed by a test, disarmed by the fixture.
struct Injection {
  // Opening `refused_path` fails (EACCES), as for a file without the
  // permission asked for, in a folder without write permission, or one the
  // system will not share. Root is refused nothing, so only this way do
  // these cases run under CI.
  std::string refused_path;
  // Runs once, just before `hook_path` is opened for writing.
  std::string hook_path;
  std::function<void()> before_open;
  // Closing `lossy_path` closes it but reports EIO, after `on_close`.
  std::string lossy_path;
  std::function<void()> on_close;
  // Runs once, at the first positioned read: in the middle of a conversion
  // from a regular file, once the output is guarded.
  std::function<void()> during_read;

  // The descriptor of `lossy_path`, once opened.
  int lossy_fd = -1;
};

Injection injection;

}  // namespace

extern "C" int __wrap_open(const char* path, int flags, ...) {
  mode_t mode = 0;
  if ((flags & O_CREAT) != 0) {
    va_list arguments;
    va_start(arguments, flags);
    mode = static_cast<mode_t>(va_arg(arguments, int));
    va_end(arguments);
  }
  const bool for_writing = (flags & O_ACCMODE) != O_RDONLY;
  if (path == injection.refused_path) {
    errno = EACCES;
    return -1;
  }
  if (for_writing && injection.before_open && path == injection.hook_path) {
    std::exchange(injection.before_open, nullptr)();
  }
  const int fd = __real_open(path, flags, mode);
  if (path == injection.lossy_path && for_writing) {
    injection.lossy_fd = fd;
  }
  return fd;
}

extern "C" ssize_t __wrap_pread(int fd, void* data, size_t size, off_t offset) {
  if (injection.during_read) {
    std::exchange(injection.during_read, nullptr)();
  }
  return __real_pread(fd, data, size, offset);
}

extern "C" int __wrap_close(int fd) {
  if (fd < 0 || fd != injection.lossy_fd) {
    return __real_close(fd);
  }
  injection.lossy_fd = -1;
  __real_close(fd);
  if (injection.on_close) {
    std::exchange(injection.on_close, nullptr)();
  }
  errno = EIO;
  return -1;
}

namespace {

// Disarms every injection once the test is over.
template <typename Base>
class Disarming : public Base {
 protected:
  void TearDown() override {
    injection = Injection{};
    Base::TearDown();
  }
};

using SystemTest = Disarming<PictureTest>;

// Checked by name first and opened after, a path swapped in between for a
// link to the input would have the input emptied. The output is judged by
// the file actually opened.
TEST_F(SystemTest, OutputSwappedForTheInputJustBeforeItOpens) {
  WriteFile(Path("out.raw"), Bytes(10, 0x5A));
  injection.hook_path = Path("out.raw");
  injection.before_open = [this] {
    ASSERT_EQ(unlink(Path("out.raw").c_str()), 0);
    ASSERT_EQ(symlink(Path("in.bmp").c_str(), Path("out.raw").c_str()), 0);
  };
  const std::string printed = ConvertInProcess(Path("in.bmp"), Path("out.raw"));
  EXPECT_EQ(printed, kSameFile);
  EXPECT_EQ(ReadFile(Path("in.bmp")), input_);
}

// An output that cannot be opened for writing is still recognised as the
// input by its name, since nothing is written either way; anything else is
// simply an output that cannot be opened.
TEST_F(SystemTest, OutputThatWillNotOpenIsNamedForWhatItIs) {
  ASSERT_EQ(link(Path("in.bmp").c_str(), Path("link.bmp").c_str()), 0);
  injection.refused_path = Path("link.bmp");
  EXPECT_EQ(ConvertInProcess(Path("in.bmp"), Path("link.bmp")), kSameFile);
  injection.refused_path = Path("out.raw");
  EXPECT_EQ(ConvertInProcess(Path("in.bmp"), Path("out.raw")), kCantOpenOutput);
  EXPECT_FALSE(FileExists(Path("out.raw")));
  EXPECT_EQ(ReadFile(Path("in.bmp")), input_);
}

// An input the system will not open is reported before the output is even
// created.
TEST_F(SystemTest, InputThatWillNotOpenCreatesNoOutput) {
  injection.refused_path = Path("in.bmp");
  EXPECT_EQ(ConvertInProcess(Path("in.bmp"), Path("out.raw")), kCantOpenInput);
  EXPECT_FALSE(FileExists(Path("out.raw")));
}

// A lost write reported at close: the file that was written is emptied, and
// whatever its name leads to by then (here another picture) is not touched.
TEST_F(SystemTest, LostWriteAtCloseEmptiesTheWrittenFileOnly) {
  const Bytes other(100, 0x77);
  WriteFile(Path("other.raw"), other);
  injection.lossy_path = Path("out.raw");
  injection.on_close = [this] {
    ASSERT_EQ(rename(Path("out.raw").c_str(), Path("written.raw").c_str()), 0);
    ASSERT_EQ(symlink(Path("other.raw").c_str(), Path("out.raw").c_str()), 0);
  };
  const std::string printed = ConvertInProcess(Path("in.bmp"), Path("out.raw"));
  EXPECT_EQ(printed, kCantWrite);
  EXPECT_EQ(ReadFile(Path("written.raw")), Bytes{});
  EXPECT_EQ(ReadFile(Path("other.raw")), other);
  EXPECT_EQ(ReadFile(Path("in.bmp")), input_);
}

extern "C" void CallersOwnHandler(int /*signal_number*/) {}

// Called in a program of its own, the converter takes over the signals only
// for the call, and hands back each as it found it.
TEST_F(SystemTest, LeavesTheCallersSignalHandlingAsItWas) {
  struct sigaction own {};
  own.sa_handler = CallersOwnHandler;
  sigemptyset(&own.sa_mask);
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  struct sigaction saved[3];
  sigaction(SIGINT, &own, &saved[0]);
  sigaction(SIGPIPE, &own, &saved[1]);
  sigaction(SIGHUP, &ignore, &saved[2]);
  const std::string printed = ConvertInProcess(Path("in.bmp"), Path("out.raw"));
  struct sigaction after[3];
  sigaction(SIGINT, &saved[0], &after[0]);
  sigaction(SIGPIPE, &saved[1], &after[1]);
  sigaction(SIGHUP, &saved[2], &after[2]);
  EXPECT_EQ(printed, kConverted);
  EXPECT_EQ(after[0].sa_handler, &CallersOwnHandler);
  EXPECT_EQ(after[1].sa_handler, &CallersOwnHandler);
  EXPECT_EQ(after[2].sa_handler, SIG_IGN);
}

volatile sig_atomic_t alarms_seen = 0;

extern "C" void CountAlarm(int /*signal_number*/) { alarms_seen = 1; }

// A signal the calling program handles itself (a fuzzer's timer, say) stays
// its own during a conversion: its handler runs, and the picture is whole.
TEST_F(SystemTest, CallersHandlerTakesItsSignalMidConversion) {
  struct sigaction own {};
  own.sa_handler = CountAlarm;
  sigemptyset(&own.sa_mask);
  struct sigaction saved {};
  sigaction(SIGALRM, &own, &saved);
  alarms_seen = 0;
  injection.during_read = [] { raise(SIGALRM); };
  const std::string printed = ConvertInProcess(Path("in.bmp"), Path("out.raw"));
  sigaction(SIGALRM, &saved, nullptr);
  EXPECT_EQ(printed, kConverted);
  EXPECT_EQ(alarms_seen, 1);
  EXPECT_EQ(ReadFile(Path("out.raw")), ReferencePack(picture_));
}

}  // namespace
