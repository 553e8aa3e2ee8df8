// Faults no ordinary file shows on demand, injected into the converter in
// this process: a path swapped for a link to the input just before the
// output is opened, a close that reports a lost write while the path is
// being swapped, reads that fail part way through, and a process that ends
// abruptly in the middle of its writes. The test program is linked with
// --wrap for open, read, pread, writev, pwritev, ftruncate and close, so the
// converter's calls come here first; everything not armed passes straight
// through.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <thread>
#include <utility>

#include "test_support.h"

// A 32-bit build asks the C library for 64-bit file offsets, and glibc then
// names these calls open64, pread64, pwritev64 and ftruncate64; the linker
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
#define __real_pwritev REAL(pwritev)
#define __real_ftruncate REAL(ftruncate)
#define __wrap_open WRAPPED(open)
#define __wrap_pread WRAPPED(pread)
#define __wrap_pwritev WRAPPED(pwritev)
#define __wrap_ftruncate WRAPPED(ftruncate)

extern "C" {
int __real_open(const char* path, int flags, ...);
ssize_t __real_read(int fd, void* data, size_t size);
ssize_t __real_pread(int fd, void* data, size_t size, off_t offset);
ssize_t __real_writev(int fd, const iovec* pieces, int count);
ssize_t __real_pwritev(int fd, const iovec* pieces, int count, off_t offset);
int __real_ftruncate(int fd, off_t length);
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
  // Reads of `failing_path` give `readable` bytes in all, then fail (EIO).
  std::string failing_path;
  int64_t readable = -1;
  // Closing `lossy_path` closes it but reports EIO, after `on_close`.
  std::string lossy_path;
  std::function<void()> on_close;
  // Once `written` bytes in all have gone to `ending_path`, the process
  // ends at once, as SIGKILL or a power cut would end it: nothing after
  // that is written, emptied or closed.
  std::string ending_path;
  int64_t written = -1;
  // Calls of ftruncate() on `ending_path`; the first `failing_truncations`
  // of them fail (EIO) without changing the file.
  int truncations = 0;
  int failing_truncations = 0;
  // Runs once, right after the first write to `ending_path`.
  std::function<void()> after_write;
  // Runs once, at the first positioned read: in the middle of a conversion
  // from a regular file, once the output is guarded.
  std::function<void()> during_read;

  // Descriptors of the armed paths, once opened.
  int failing_fd = -1;
  int lossy_fd = -1;
  int ending_fd = -1;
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
  // The test's own FIFO writer opens the same path, for writing.
  if (path == injection.failing_path && !for_writing) {
    injection.failing_fd = fd;
  }
  if (path == injection.lossy_path && for_writing) {
    injection.lossy_fd = fd;
  }
  if (path == injection.ending_path && for_writing) {
    injection.ending_fd = fd;
  }
  return fd;
}

namespace {

// A read of the armed input: what is left of `readable`, then EIO.
template <typename Read>
ssize_t ReadOrFail(size_t size, Read read) {
  if (injection.readable <= 0) {
    errno = EIO;
    return -1;
  }
  const ssize_t got =
      read(std::min(size, static_cast<size_t>(injection.readable)));
  if (got > 0) {
    injection.readable -= got;
  }
  return got;
}

}  // namespace

extern "C" ssize_t __wrap_read(int fd, void* data, size_t size) {
  if (fd < 0 || fd != injection.failing_fd) {
    return __real_read(fd, data, size);
  }
  return ReadOrFail(
      size, [&](size_t allowed) { return __real_read(fd, data, allowed); });
}

extern "C" ssize_t __wrap_pread(int fd, void* data, size_t size, off_t offset) {
  if (injection.during_read) {
    std::exchange(injection.during_read, nullptr)();
  }
  if (fd < 0 || fd != injection.failing_fd) {
    return __real_pread(fd, data, size, offset);
  }
  return ReadOrFail(size, [&](size_t allowed) {
    return __real_pread(fd, data, allowed, offset);
  });
}

namespace {

// Writes what fits of `pieces` before the armed end, and ends the process
// there. Returns what the write would, when the end is not reached.
ssize_t WriteOrEnd(int fd, const iovec* pieces, int count, off_t offset,
                   bool positioned) {
  const auto write = [&](const iovec* vector, int pieces_count) {
    return positioned ? __real_pwritev(fd, vector, pieces_count, offset)
                      : __real_writev(fd, vector, pieces_count);
  };
  if (fd >= 0 && fd == injection.ending_fd && injection.after_write) {
    const ssize_t written = write(pieces, count);
    std::exchange(injection.after_write, nullptr)();
    return written;
  }
  if (fd < 0 || fd != injection.ending_fd || injection.written < 0) {
    return write(pieces, count);
  }
  std::vector<iovec> allowed;
  int64_t left = injection.written;
  for (int i = 0; i < count && left > 0; ++i) {
    const auto size = std::min<int64_t>(left, pieces[i].iov_len);
    allowed.push_back({pieces[i].iov_base, static_cast<size_t>(size)});
    left -= size;
  }
  int64_t total = 0;
  for (int i = 0; i < count; ++i) {
    total += static_cast<int64_t>(pieces[i].iov_len);
  }
  if (total < injection.written) {
    injection.written -= total;
    return write(pieces, count);
  }
  if (!allowed.empty()) {
    write(allowed.data(), static_cast<int>(allowed.size()));
  }
  _exit(0);
}

}  // namespace

extern "C" ssize_t __wrap_writev(int fd, const iovec* pieces, int count) {
  return WriteOrEnd(fd, pieces, count, 0, false);
}

extern "C" ssize_t __wrap_pwritev(int fd, const iovec* pieces, int count,
                                  off_t offset) {
  return WriteOrEnd(fd, pieces, count, offset, true);
}

extern "C" int __wrap_ftruncate(int fd, off_t length) {
  if (fd >= 0 && fd == injection.ending_fd) {
    ++injection.truncations;
    if (injection.failing_truncations > 0) {
      --injection.failing_truncations;
      errno = EIO;
      return -1;
    }
  }
  return __real_ftruncate(fd, length);
}

extern "C" int __wrap_close(int fd) {
  if (fd < 0 || fd != injection.lossy_fd) {
    if (fd == injection.failing_fd) {
      injection.failing_fd = -1;
    }
    if (fd == injection.ending_fd) {
      injection.ending_fd = -1;
    }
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

using InjectedFaultTest = Disarming<PictureTest>;

// Checked by name first and opened after, a path swapped in between for a
// link to the input would have the input emptied. The output is judged by
// the file actually opened.
TEST_F(InjectedFaultTest, OutputSwappedForTheInputJustBeforeItOpens) {
  WriteFile(Path("out.raw"), Bytes(10, 0x5A));
  injection.hook_path = Path("out.raw");
  injection.before_open = [this] {
    ASSERT_EQ(unlink(Path("out.raw").c_str()), 0);
    ASSERT_EQ(symlink(Path("in.bmp").c_str(), Path("out.raw").c_str()), 0);
  };
  const ToolRun printed =
      ConvertInProcess(Path("in.bmp"), Path("out.raw"), dir_);
  EXPECT_EQ(printed.out, kSameFile);
  EXPECT_EQ(ReadFile(Path("in.bmp")), input_);
}

// An output that cannot be opened for writing is still recognised as the
// input by its name, since nothing is written either way; anything else is
// simply an output that cannot be opened.
TEST_F(InjectedFaultTest, OutputThatWillNotOpenIsNamedForWhatItIs) {
  ASSERT_EQ(link(Path("in.bmp").c_str(), Path("link.bmp").c_str()), 0);
  injection.refused_path = Path("link.bmp");
  EXPECT_EQ(ConvertInProcess(Path("in.bmp"), Path("link.bmp"), dir_).out,
            kSameFile);
  injection.refused_path = Path("out.raw");
  EXPECT_EQ(ConvertInProcess(Path("in.bmp"), Path("out.raw"), dir_).out,
            kCantOpenOutput);
  EXPECT_FALSE(FileExists(Path("out.raw")));
  EXPECT_EQ(ReadFile(Path("in.bmp")), input_);
}

// An input the system will not open is reported before the output is even
// created.
TEST_F(InjectedFaultTest, InputThatWillNotOpenCreatesNoOutput) {
  injection.refused_path = Path("in.bmp");
  EXPECT_EQ(ConvertInProcess(Path("in.bmp"), Path("out.raw"), dir_).out,
            kCantOpenInput);
  EXPECT_FALSE(FileExists(Path("out.raw")));
}

// A lost write reported at close: the file that was written is emptied, and
// whatever its name leads to by then (here another picture) is not touched.
TEST_F(InjectedFaultTest, LostWriteAtCloseEmptiesTheWrittenFileOnly) {
  const Bytes other(100, 0x77);
  WriteFile(Path("other.raw"), other);
  injection.lossy_path = Path("out.raw");
  injection.on_close = [this] {
    ASSERT_EQ(rename(Path("out.raw").c_str(), Path("written.raw").c_str()), 0);
    ASSERT_EQ(symlink(Path("other.raw").c_str(), Path("out.raw").c_str()), 0);
  };
  const ToolRun printed =
      ConvertInProcess(Path("in.bmp"), Path("out.raw"), dir_);
  EXPECT_EQ(printed.out, kCantWrite);
  EXPECT_EQ(ReadFile(Path("written.raw")), Bytes{});
  EXPECT_EQ(ReadFile(Path("other.raw")), other);
  EXPECT_EQ(ReadFile(Path("in.bmp")), input_);
}

extern "C" void CallersOwnHandler(int /*signal_number*/) {}

// Called in a program of its own, the converter takes over the signals only
// for the call, and hands back each as it found it.
TEST_F(InjectedFaultTest, LeavesTheCallersSignalHandlingAsItWas) {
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
  const ToolRun printed =
      ConvertInProcess(Path("in.bmp"), Path("out.raw"), dir_);
  struct sigaction after[3];
  sigaction(SIGINT, &saved[0], &after[0]);
  sigaction(SIGPIPE, &saved[1], &after[1]);
  sigaction(SIGHUP, &saved[2], &after[2]);
  EXPECT_EQ(printed.out, kConverted);
  EXPECT_EQ(after[0].sa_handler, &CallersOwnHandler);
  EXPECT_EQ(after[1].sa_handler, &CallersOwnHandler);
  EXPECT_EQ(after[2].sa_handler, SIG_IGN);
}

volatile sig_atomic_t alarms_seen = 0;

extern "C" void CountAlarm(int /*signal_number*/) { alarms_seen = 1; }

// A signal the calling program handles itself (a fuzzer's timer, say) stays
// its own during a conversion: its handler runs, and the picture is whole.
TEST_F(InjectedFaultTest, CallersHandlerTakesItsSignalMidConversion) {
  struct sigaction own {};
  own.sa_handler = CountAlarm;
  sigemptyset(&own.sa_mask);
  struct sigaction saved {};
  sigaction(SIGALRM, &own, &saved);
  alarms_seen = 0;
  injection.during_read = [] { raise(SIGALRM); };
  const ToolRun printed =
      ConvertInProcess(Path("in.bmp"), Path("out.raw"), dir_);
  sigaction(SIGALRM, &saved, nullptr);
  EXPECT_EQ(printed.out, kConverted);
  EXPECT_EQ(alarms_seen, 1);
  EXPECT_EQ(ReadFile(Path("out.raw")), ReferencePack(picture_));
}

// A read error is "Couldn't open input file" wherever it strikes, from a
// file or a FIFO. In the headers it leaves the output as it was, since the
// output is not touched until they have passed; once the output has been
// emptied for the pixels it leaves it empty. Only the bytes after the
// picture (which it does not need) may fail without harm.
enum class Left { kAsItWas, kEmpty, kPicture };

struct ReadFaultCase {
  const char* name;
  BitmapLayout layout;
  bool through_fifo;
  int64_t readable;  // bytes read before the failure
  std::string message;
  Left left;  // what the output holds afterwards
};

void PrintTo(const ReadFaultCase& fault, std::ostream* out) {
  *out << fault.name;
}

using ReadFaultTest =
    Disarming<ScratchDirTest<::testing::TestWithParam<ReadFaultCase>>>;

TEST_P(ReadFaultTest, IsReportedAndLeavesNoPartOfThePicture) {
  const ReadFaultCase& fault = GetParam();
  const Bytes picture = SampleColours(fault.layout.width, fault.layout.height);
  const Bytes file = MakeBitmap(fault.layout, picture);
  const Bytes earlier(10, 0x5A);
  WriteFile(Path("out.raw"), earlier);
  std::string input = Path("in.bmp");
  std::thread writer;
  if (fault.through_fifo) {
    input = Path("in.fifo");
    ASSERT_EQ(mkfifo(input.c_str(), 0600), 0);
    writer = std::thread([&input, &file] {
      const int fd = open(input.c_str(), O_WRONLY | O_CLOEXEC);
      if (fd >= 0) {
        FeedPipe(fd, file);
      }
    });
  } else {
    WriteFile(input, file);
  }
  injection.failing_path = input;
  injection.readable = fault.readable;
  const ToolRun printed = ConvertInProcess(input, Path("out.raw"), dir_);
  if (writer.joinable()) {
    writer.join();
  }
  EXPECT_EQ(printed.out, fault.message);
  const Bytes left[] = {earlier, Bytes{}, ReferencePack(picture)};
  EXPECT_EQ(ReadFile(Path("out.raw")), left[static_cast<int>(fault.left)]);
}

// Pictures of 1000 x 1200 span several blocks of rows, so a failure in the
// second block comes after the first has been written.
INSTANTIATE_TEST_SUITE_P(
    Reads, ReadFaultTest,
    ::testing::Values(ReadFaultCase{"InTheFileHeader",
                                    {.width = 5, .height = 3},
                                    false,
                                    10,
                                    kCantOpenInput,
                                    Left::kAsItWas},
                      ReadFaultCase{"InTheMasks",
                                    {.width = 5,
                                     .height = 3,
                                     .compression = 3,
                                     .masks = {0xFF0000, 0xFF00, 0xFF}},
                                    false,
                                    54 + 4,
                                    kCantOpenInput,
                                    Left::kAsItWas},
                      ReadFaultCase{"InTheGapFromAFifo",
                                    {.width = 5, .height = 3, .gap = 100000},
                                    true,
                                    54 + 50000,
                                    kCantOpenInput,
                                    Left::kEmpty},
                      ReadFaultCase{"InTheSecondBlockFromAFile",
                                    {.width = 1000, .height = 1200},
                                    false,
                                    2000000,
                                    kCantOpenInput,
                                    Left::kEmpty},
                      ReadFaultCase{"InTheSecondBlockFromAFifo",
                                    {.width = 1000, .height = 1200},
                                    true,
                                    2000000,
                                    kCantOpenInput,
                                    Left::kEmpty},
                      ReadFaultCase{"InTheTrailerFromAFifo",
                                    {.width = 5, .height = 3, .trailer = 1000},
                                    true,
                                    54 + 48 + 500,
                                    kConverted,
                                    Left::kPicture}),
    [](const ::testing::TestParamInfo<ReadFaultCase>& info) {
      return std::string(info.param.name);
    });

// --- Abrupt ends

// Ended at any moment by a signal that cannot be caught (SIGKILL, the OOM
// killer, a cancelled job) or by a power cut, a conversion from a file
// leaves an output that is either the whole picture or shorter than it, and
// what it holds is the picture's first bytes: a file of the full length is
// always a finished one.
struct AbruptCase {
  const char* name;
  BitmapLayout layout;
};

void PrintTo(const AbruptCase& abrupt, std::ostream* out) {
  *out << abrupt.name;
}

using AbruptEndTest =
    Disarming<ScratchDirTest<::testing::TestWithParam<AbruptCase>>>;

TEST_P(AbruptEndTest, OutputIsShortUnlessFinished) {
  const BitmapLayout& layout = GetParam().layout;
  const Bytes picture = SampleColours(layout.width, layout.height);
  WriteFile(Path("in.bmp"), MakeBitmap(layout, picture));
  const Bytes expected = ReferencePack(picture);
  const auto whole = static_cast<int64_t>(expected.size());
  // Before the first write, inside it, at and around block boundaries (a
  // block of 1000-pixel rows is 349 rows, 698000 output bytes), and just
  // short of the end.
  for (const int64_t written :
       {int64_t{0}, int64_t{1}, int64_t{100000}, int64_t{697999},
        int64_t{698000}, int64_t{698001}, int64_t{1500000}, whole - 1}) {
    SCOPED_TRACE(written);
    WriteFile(Path("out.raw"), Bytes(whole + 10, 0x5A));
    injection.ending_path = Path("out.raw");
    injection.written = written;
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ConvertInProcess(Path("in.bmp"), Path("out.raw"), dir_);
      _exit(1);  // the end was never reached
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the armed end was not reached";
    const Bytes output = ReadFile(Path("out.raw"));
    ASSERT_LT(output.size(), expected.size())
        << "a full-length output from an unfinished run";
    EXPECT_TRUE(std::equal(output.begin(), output.end(), expected.begin()))
        << "the output does not hold the picture's first bytes";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Writes, AbruptEndTest,
    ::testing::Values(
        AbruptCase{"BottomUp", {.width = 1000, .height = 1200}},
        AbruptCase{"BottomUpPadded", {.width = 999, .height = 1200}},
        AbruptCase{"TopDown", {.width = 1000, .height = -1200}},
        AbruptCase{"TopDownPadded", {.width = 999, .height = -1200}}),
    [](const ::testing::TestParamInfo<AbruptCase>& info) {
      return std::string(info.param.name);
    });

// Emptying an output costs its flush to the disk on some file systems: a
// new or empty output is left as it is, and only an older picture emptied.
TEST_F(InjectedFaultTest, EmptiesTheOutputOnlyWhenItHoldsSomething) {
  injection.ending_path = Path("out.raw");
  EXPECT_EQ(ConvertInProcess(Path("in.bmp"), Path("out.raw"), dir_).out,
            kConverted);
  EXPECT_EQ(injection.truncations, 0) << "a new output";
  WriteFile(Path("out.raw"), Bytes{});
  EXPECT_EQ(ConvertInProcess(Path("in.bmp"), Path("out.raw"), dir_).out,
            kConverted);
  EXPECT_EQ(injection.truncations, 0) << "an empty output";
  WriteFile(Path("out.raw"), Bytes(100, 0x5A));
  EXPECT_EQ(ConvertInProcess(Path("in.bmp"), Path("out.raw"), dir_).out,
            kConverted);
  EXPECT_EQ(injection.truncations, 1) << "an older, longer output";
  EXPECT_EQ(ReadFile(Path("out.raw")), ReferencePack(SampleColours(5, 3)));
}

// An earlier picture that cannot be emptied for the new one is left as it
// was: the run says so and touches it no further.
TEST_F(InjectedFaultTest, OutputThatWillNotEmptyIsLeftAsItWas) {
  const Bytes earlier(100, 0x5A);
  WriteFile(Path("out.raw"), earlier);
  injection.ending_path = Path("out.raw");
  injection.failing_truncations = 1;
  EXPECT_EQ(ConvertInProcess(Path("in.bmp"), Path("out.raw"), dir_).out,
            kCantOpenOutput);
  EXPECT_EQ(ReadFile(Path("out.raw")), earlier);
}

// An output cut short by something else once its last pixel is in is not
// the picture, and the run does not say it is.
TEST_F(InjectedFaultTest, OutputCutShortMeanwhileIsAWriteFailure) {
  injection.ending_path = Path("out.raw");
  injection.after_write = [this] {
    ASSERT_EQ(truncate(Path("out.raw").c_str(), 10), 0);
  };
  EXPECT_EQ(ConvertInProcess(Path("in.bmp"), Path("out.raw"), dir_).out,
            kCantWrite);
  EXPECT_EQ(ReadFile(Path("out.raw")), Bytes{});
}

}  // namespace
