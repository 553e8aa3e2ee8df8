// The tool against a hostile environment rather than a hostile file: outputs
// that cannot be written, the input named as the output, inputs that are
// directories, unreadable, or pipes that end early, and how much memory a
// large picture takes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ostream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "convert_bitmap.h"
#include "platform.h"
#include "refusal_cases.h"
#include "test_support.h"

namespace {

using FaultTest = PictureTest;

TEST_F(FaultTest, FullDeviceIsAWriteFailure) {
  const ToolRun run = RunTool({Path("in.bmp"), "/dev/full"});
  EXPECT_TRUE(Printed(run, Echo(Path("in.bmp"), "/dev/full") + kCantWrite));
}

// A disk that fills part way through, or a file-size limit (whose SIGXFSZ
// would end the tool without a word): the output must not be left holding
// the part that fitted, as if it were a picture.
TEST_F(FaultTest, WriteFailurePartWayEmptiesTheOutput) {
  for (const int32_t height : {200, -200}) {
    SCOPED_TRACE(height);
    WriteFile(Path("big.bmp"), SamplePicture({.width = 200, .height = height}));
    ToolOptions options;
    options.file_size_limit = 32768;
    const ToolRun run = RunTool({Path("big.bmp"), Path("out.raw")}, options);
    EXPECT_EQ(run.out, Echo(Path("big.bmp"), Path("out.raw")) + kCantWrite);
    EXPECT_EQ(run.exit_status, 0);
    EXPECT_TRUE(FileExists(Path("out.raw")));
    EXPECT_EQ(ReadFile(Path("out.raw")), Bytes{});
  }
}

// (A folder without write permission, which root writes anyway, is among
// the injected faults.)
TEST_F(FaultTest, OutputThatCannotBeOpenedIsNotCreated) {
  mkdir(Path("existing dir").c_str(), 0700);
  for (const std::string& output :
       {Path("missing/out.raw"), Path("existing dir")}) {
    SCOPED_TRACE(output);
    const ToolRun run = RunTool({Path("in.bmp"), output});
    EXPECT_TRUE(Printed(run, Echo(Path("in.bmp"), output) + kCantOpenOutput));
  }
  EXPECT_FALSE(FileExists(Path("missing")));
  EXPECT_EQ(ReadFile(Path("in.bmp")), input_);
}

// Emptying the output first would destroy the picture: however the input is
// named a second time, it must be refused and left alone.
TEST_F(FaultTest, OutputNamingTheInputLeavesItUnchanged) {
  ASSERT_EQ(link(Path("in.bmp").c_str(), Path("hard.bmp").c_str()), 0);
  ASSERT_EQ(symlink(Path("in.bmp").c_str(), Path("soft.bmp").c_str()), 0);
  char previous_dir[4096];
  ASSERT_NE(getcwd(previous_dir, sizeof previous_dir), nullptr);
  // The tool starts in this directory, so relative names resolve here.
  ASSERT_EQ(chdir(dir_.c_str()), 0);
  struct SameCase {
    std::string input;
    std::string output;
  };
  const SameCase cases[] = {
      {Path("in.bmp"), Path("in.bmp")},   {"in.bmp", "./in.bmp"},
      {Path("in.bmp"), Path("hard.bmp")}, {Path("in.bmp"), Path("soft.bmp")},
      {Path("soft.bmp"), Path("in.bmp")},
  };
  for (const SameCase& same : cases) {
    SCOPED_TRACE(same.input + " -> " + same.output);
    const ToolRun run = RunTool({same.input, same.output});
    EXPECT_TRUE(Printed(run, Echo(same.input, same.output) + kSameFile));
    EXPECT_EQ(ReadFile(Path("in.bmp")), input_);
  }
  ASSERT_EQ(chdir(previous_dir), 0);

  // A read-only picture cannot even be opened as the output (unless by
  // root); it is still the same file, and said to be.
  WriteFile(Path("read-only.bmp"), input_);
  chmod(Path("read-only.bmp").c_str(), 0444);
  const ToolRun run = RunTool({Path("read-only.bmp"), Path("read-only.bmp")});
  EXPECT_EQ(run.out,
            Echo(Path("read-only.bmp"), Path("read-only.bmp")) + kSameFile);
  EXPECT_EQ(ReadFile(Path("read-only.bmp")), input_);
}

// (A file without read permission, which root reads anyway, is among the
// injected faults.)
TEST_F(FaultTest, InputThatIsAFolderCreatesNoOutput) {
  mkdir(Path("pictures").c_str(), 0700);
  const ToolRun run = RunTool({Path("pictures"), Path("out.raw")});
  EXPECT_TRUE(
      Printed(run, Echo(Path("pictures"), Path("out.raw")) + kCantOpenInput));
  EXPECT_FALSE(FileExists(Path("out.raw")));
}

// --- Pipes and FIFOs
// ----------------------------------------------------------

// A pipe's length is unknown until it ends, so these run the streaming path
// itself: pictures of several input blocks, and pipes that end after some of
// the output has already been written.
struct PipeCase {
  const char* name;
  BitmapLayout layout;
  size_t cut;  // bytes dropped from the end of the file; 0 keeps it whole
};

// The large pictures span several input blocks, whether a block is bounded
// by its bytes (3000-byte rows) or by its row count (4-byte rows).
const PipeCase kPipeCases[] = {
    {"BottomUpSeveralBlocks", {.width = 1000, .height = 1200}, 0},
    {"TopDownSeveralBlocks", {.width = 1000, .height = -1200}, 0},
    {"NarrowSeveralBlocks", {.width = 1, .height = 5000}, 0},
    {"GapReadThrough", {.width = 7, .height = 5, .gap = 100000}, 0},
    {"BottomUpCutInLastBlock", {.width = 1000, .height = 1200}, 1000},
    {"TopDownCutInLastBlock", {.width = 1000, .height = -1200}, 1000},
    {"NarrowCutInLastBlock", {.width = 1, .height = 5000}, 10},
    {"CutInTheGap", {.width = 7, .height = 5, .gap = 100000}, 50000},
    {"CutInFirstRow", {.width = 1000, .height = 1200}, size_t{3000} * 1200 - 5},
};

enum class Feed { kStdinPipe, kFifo };

void PrintTo(const PipeCase& pipe_case, std::ostream* out) {
  *out << pipe_case.name;
}

void PrintTo(Feed feed, std::ostream* out) {
  *out << (feed == Feed::kStdinPipe ? "stdin pipe" : "FIFO");
}

class PipeTest : public ScratchDirTest<
                     ::testing::TestWithParam<std::tuple<PipeCase, Feed>>> {};

// Runs the tool reading a FIFO that another thread fills.
ToolRun RunToolOnFifo(const std::string& fifo, const std::string& output,
                      const Bytes& bytes) {
  // Threads start after the fork, never before (see RunToolOnPipe).
  StartedTool tool = StartTool({fifo, output});
  std::thread writer([&fifo, &bytes] {
    const int fd = open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd >= 0) {
      FeedPipe(fd, bytes);
    }
  });
  ToolRun run = WaitForTool(&tool);
  // Frees a writer still waiting for a reader to open the FIFO.
  const int release = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (release >= 0) {
    close(release);
  }
  writer.join();
  return run;
}

TEST_P(PipeTest, ConvertsWholeInputAndRefusesACutOne) {
  const auto& [pipe_case, feed] = GetParam();
  const Bytes picture =
      SampleColours(pipe_case.layout.width, pipe_case.layout.height);
  Bytes file = MakeBitmap(pipe_case.layout, picture);
  file.resize(file.size() - pipe_case.cut);
  WriteFile(Path("out.raw"), Bytes(100, 0x5A));

  std::string input = "/dev/stdin";
  ToolRun run;
  if (feed == Feed::kStdinPipe) {
    if (kToolIsWasi) {
      GTEST_SKIP() << kWasiOpensNoPipeByName;
    }
    run = RunToolOnPipe({input, Path("out.raw")}, file);
  } else {
    input = Path("in.fifo");
    ASSERT_EQ(mkfifo(input.c_str(), 0600), 0);
    run = RunToolOnFifo(input, Path("out.raw"), file);
  }
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.exit_status, 0);
  if (pipe_case.cut == 0) {
    EXPECT_EQ(run.out, Echo(input, Path("out.raw")) + kConverted);
    EXPECT_EQ(ReadFile(Path("out.raw")), ReferencePack(picture));
  } else {
    EXPECT_EQ(run.out, Echo(input, Path("out.raw")) + kTruncated);
    EXPECT_EQ(ReadFile(Path("out.raw")), Bytes{});
  }
}

std::string PipeCaseName(
    const ::testing::TestParamInfo<std::tuple<PipeCase, Feed>>& info) {
  return std::string(std::get<0>(info.param).name) +
         (std::get<1>(info.param) == Feed::kStdinPipe ? "_Stdin" : "_Fifo");
}

INSTANTIATE_TEST_SUITE_P(Inputs, PipeTest,
                         ::testing::Combine(::testing::ValuesIn(kPipeCases),
                                            ::testing::Values(Feed::kStdinPipe,
                                                              Feed::kFifo)),
                         PipeCaseName);

// --- Memory
// -------------------------------------------------------------------

using MemoryTest = ScratchDirTest<>;

TEST_F(MemoryTest, PeakMemoryDoesNotGrowWithThePicture) {
#ifdef BRAVIK_EMULATOR
  GTEST_SKIP() << "under an emulator GNU time measures the emulator, whose "
                  "own memory is not the tool's";
#endif
  WriteFile(Path("small.bmp"), SamplePicture({.width = 16, .height = 16}));
  const long small =
      PeakMemoryKib({Path("small.bmp"), Path("small.raw")}, dir_);
  if (small < 0) {
    // CI installs it (.ci/install-deps): there its absence is a fault.
    if (std::getenv("CI") != nullptr) {
      FAIL() << "GNU time (/usr/bin/time, package time) is required under CI";
    }
    GTEST_SKIP() << "GNU time (/usr/bin/time, package time) is not installed";
  }
  // 24 MB in, 16 MB out: holding the picture, or even its output, would
  // show at once next to the fixed buffers (about a megabyte).
  WriteFile(Path("large.bmp"), SamplePicture({.width = 4000, .height = 2000}));
  const long large =
      PeakMemoryKib({Path("large.bmp"), Path("large.raw")}, dir_);
  EXPECT_EQ(ReadFile(Path("large.raw")).size(), size_t{4000} * 2000 * 2);
  EXPECT_LT(large - small, 4096)
      << "small: " << small << " KiB, large: " << large << " KiB";
}

// --- Signals, vanished readers, standard output
// ----------------------------------------------

using Clock = std::chrono::steady_clock;

// Waits, up to a minute, until `ready` holds. Only a way not to hang: a
// correct tool gets there in milliseconds.
template <typename Condition>
bool WaitUntil(Condition ready) {
  const auto deadline = Clock::now() + std::chrono::seconds(60);
  while (!ready()) {
    if (Clock::now() > deadline) {
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// Waits until the tool has printed `printed`, then ends it with SIGTERM and
// checks that the signal ended it.
ToolRun TerminateOncePrinted(StartedTool* tool, const std::string& printed) {
  EXPECT_TRUE(WaitUntil([&] { return PrintedSoFar(*tool) == printed; }))
      << "printed so far: \"" << PrintedSoFar(*tool) << "\"";
  EXPECT_EQ(kill(tool->pid, SIGTERM), 0);
  ToolRun run = WaitForTool(tool);
  EXPECT_EQ(run.signal, SIGTERM);
  return run;
}

uint64_t FileSize(const std::string& path) {
  struct stat status {};
  return stat(path.c_str(), &status) == 0
             ? static_cast<uint64_t>(status.st_size)
             : 0;
}

// The tool reading a pipe that holds part of a large picture, its writer
// still there: the first block of rows is converted and written (at the end
// of the output, the picture being stored bottom row first), and the tool
// waits for more.
class StalledPipeTest : public ScratchDirTest<> {
 protected:
  void SetUp() override {
    ScratchDirTest::SetUp();
    if (IsSkipped()) {
      return;
    }
    picture_ = SampleColours(1000, 1200);
    file_ = MakeBitmap({.width = 1000, .height = 1200}, picture_);
    ASSERT_TRUE(MakePipe(ends_));
    if (kToolIsWasi) {
      GTEST_SKIP() << kWasiHasNoSignals;
    }
  }
  void TearDown() override {
    close(ends_[0]);  // a writer still blocked fails at once
    if (writer_.joinable()) {
      writer_.join();
    }
    if (ends_[1] >= 0) {
      close(ends_[1]);
    }
    ScratchDirTest::TearDown();
  }

  // Starts the tool on the pipe and feeds it the first `fed` bytes of
  // `file_`, keeping the pipe open. The writer starts after the fork (see
  // RunToolOnPipe).
  StartedTool StartFed(size_t fed, const ToolOptions& extra = {}) {
    ToolOptions options = extra;
    options.stdin_path = "/dev/fd/" + std::to_string(ends_[0]);
    StartedTool tool = StartTool({"/dev/stdin", Path("out.raw")}, options);
    writer_ = std::thread([this, fed] {
      WriteToPipe(ends_[1], Bytes(file_.begin(), file_.begin() + fed));
    });
    return tool;
  }

  // Starts the tool and waits until it has written its first rows. Two
  // megabytes: more than one block of rows, less than two.
  StartedTool StartStalled(const ToolOptions& extra = {}) {
    StartedTool tool = StartFed(kFed, extra);
    EXPECT_TRUE(WaitUntil([this] { return FileSize(Path("out.raw")) > 0; }))
        << "the tool wrote nothing";
    return tool;
  }

  // Sends the rest of the file, from byte `from` on, once what was fed
  // before has gone into the pipe, and closes it.
  void FeedRest(size_t from) {
    writer_.join();
    const int write_end = ends_[1];
    ends_[1] = -1;
    writer_ = std::thread([this, write_end, from] {
      FeedPipe(write_end, Bytes(file_.begin() + static_cast<ptrdiff_t>(from),
                                file_.end()));
    });
  }

  static constexpr size_t kFed = 2000000;
  Bytes picture_;
  Bytes file_;
  int ends_[2] = {-1, -1};
  std::thread writer_;
};

// Every signal that ends a process by default and can be caught.
struct EndingSignal {
  int number;
  const char* name;
};

const EndingSignal kEndingSignals[] = {
    {SIGALRM, "Alarm"},          {SIGHUP, "Hangup"},
    {SIGINT, "Interrupt"},       {SIGQUIT, "Quit"},
    {SIGTERM, "Terminate"},      {SIGPROF, "ProfilingTimer"},
    {SIGUSR1, "User1"},          {SIGUSR2, "User2"},
    {SIGVTALRM, "VirtualTimer"}, {SIGXCPU, "CpuTimeLimit"},
#ifdef SIGPOLL
    {SIGPOLL, "Poll"},
#endif
#ifdef SIGPWR
    {SIGPWR, "PowerFailure"},
#endif
};

void PrintTo(const EndingSignal& ending, std::ostream* out) {
  *out << ending.name;
}

class InterruptTest : public StalledPipeTest,
                      public ::testing::WithParamInterface<EndingSignal> {};

// Killed mid-conversion, the output would keep its full length with zeros
// where the missing rows belong, and pass for a picture. The tool empties it
// and still ends by the signal, so its caller sees the signal.
TEST_P(InterruptTest, EmptiesTheOutputAndEndsByTheSignal) {
  StartedTool tool = StartStalled();
  ASSERT_EQ(kill(tool.pid, GetParam().number), 0);
  const ToolRun run = WaitForTool(&tool);
  EXPECT_EQ(run.signal, GetParam().number);
  EXPECT_EQ(run.out, Echo("/dev/stdin", Path("out.raw")));
  EXPECT_EQ(run.err, "");
  EXPECT_TRUE(FileExists(Path("out.raw")));
  EXPECT_EQ(FileSize(Path("out.raw")), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Signals, InterruptTest, ::testing::ValuesIn(kEndingSignals),
    [](const ::testing::TestParamInfo<EndingSignal>& info) {
      return std::string(info.param.name);
    });

// What whoever started the tool chose to ignore (nohup ignores SIGHUP)
// stays ignored: the run goes on and completes.
TEST_F(StalledPipeTest, IgnoredHangupIsLeftIgnored) {
  ToolOptions options;
  options.ignored_signals = {SIGHUP};
  StartedTool tool = StartStalled(options);
  ASSERT_EQ(kill(tool.pid, SIGHUP), 0);
  // The rest of the picture, once the hangup has been sent.
  FeedRest(kFed);
  const ToolRun run = WaitForTool(&tool);
  EXPECT_EQ(run.signal, 0);
  EXPECT_EQ(run.out, Echo("/dev/stdin", Path("out.raw")) + kConverted);
  EXPECT_EQ(ReadFile(Path("out.raw")), ReferencePack(picture_));
}

// Two runs into one output at once would each write over the other's rows,
// and both could report success. The one that comes second is refused
// before it touches the file, and the first goes on to the end.
TEST_F(StalledPipeTest, SecondRunIntoTheSameOutputIsRefused) {
  StartedTool tool = StartStalled();
  // Once the first block is all there: the tool then waits for the pipe.
  const Bytes so_far = FirstBlockAtItsPlace(picture_, 1000, 1200);
  ASSERT_TRUE(WaitForContent(Path("out.raw"), so_far));
  const Bytes other = SampleColours(5, 3);
  WriteFile(Path("other.bmp"), MakeBitmap({.width = 5, .height = 3}, other));
  const ToolRun second = RunTool({Path("other.bmp"), Path("out.raw")});
  EXPECT_TRUE(Printed(
      second, Echo(Path("other.bmp"), Path("out.raw")) + kCantOpenOutput));
  EXPECT_EQ(ReadFile(Path("out.raw")), so_far);

  FeedRest(kFed);
  const ToolRun first = WaitForTool(&tool);
  EXPECT_EQ(first.out, Echo("/dev/stdin", Path("out.raw")) + kConverted);
  EXPECT_EQ(ReadFile(Path("out.raw")), ReferencePack(picture_));
  // Once the first has finished, the output is free again.
  const ToolRun third = RunTool({Path("other.bmp"), Path("out.raw")});
  EXPECT_EQ(third.out, Echo(Path("other.bmp"), Path("out.raw")) + kConverted);
  EXPECT_EQ(ReadFile(Path("out.raw")), ReferencePack(other));
}

// Something else writing past the picture's end while the tool waits for
// its pixels: the success line still means the file is the picture, no
// more.
TEST_F(StalledPipeTest, OutputThatGrewMeanwhileIsCutToThePicture) {
  picture_ = SampleColours(150, 100);
  file_ = MakeBitmap({.width = 150, .height = 100}, picture_);
  constexpr size_t kHeaders = 54;
  StartedTool tool = StartFed(kHeaders);
  // The output is opened once the headers have passed.
  ASSERT_TRUE(WaitUntil([this] { return FileExists(Path("out.raw")); }));
  WriteFile(Path("out.raw"), Bytes(100000, 0x5A));
  FeedRest(kHeaders);
  const ToolRun run = WaitForTool(&tool);
  EXPECT_EQ(run.out, Echo("/dev/stdin", Path("out.raw")) + kConverted);
  EXPECT_EQ(ReadFile(Path("out.raw")), ReferencePack(picture_));
}

// The echo lines are promised before any file is opened; a tool waiting for
// a FIFO's writer must already show them, not hold them in a buffer.
TEST_F(FaultTest, EchoLinesAreOutBeforeTheInputIsOpened) {
  ASSERT_EQ(mkfifo(Path("in.fifo").c_str(), 0600), 0);
  StartedTool tool = StartTool({Path("in.fifo"), Path("out.raw")});
  const std::string echo = Echo(Path("in.fifo"), Path("out.raw"));
  const ToolRun run = TerminateOncePrinted(&tool, echo);
  EXPECT_EQ(run.out, echo);
  EXPECT_FALSE(FileExists(Path("out.raw")));
}

// A reader that goes away would end the tool by SIGPIPE without a word.
TEST_F(FaultTest, VanishedReaderIsAWriteFailure) {
  // Top row first, so the picture streams into the FIFO; larger than a
  // pipe's buffer, so some write meets the closed reader.
  WriteFile(Path("top-down.bmp"),
            SamplePicture({.width = 200, .height = -200}));
  ASSERT_EQ(mkfifo(Path("out.fifo").c_str(), 0600), 0);
  StartedTool tool = StartTool({Path("top-down.bmp"), Path("out.fifo")});
  std::thread reader([this] {
    const int fd = open(Path("out.fifo").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
      close(fd);
    }
  });
  const ToolRun run = WaitForTool(&tool);
  reader.join();
  EXPECT_EQ(run.signal, 0);
  EXPECT_EQ(run.out, Echo(Path("top-down.bmp"), Path("out.fifo")) + kCantWrite);
  EXPECT_EQ(run.exit_status, 0);
}

// Waits for the tool to end while another thread takes in what it writes to
// the FIFO `fifo`, and gives that; `*run` is how the tool ended. A tool that
// ends without opening the FIFO does not leave the reader waiting.
Bytes CollectFromFifo(const std::string& fifo, StartedTool* tool,
                      ToolRun* run) {
  Bytes received;
  std::thread reader([&fifo, &received] {
    const int fd = open(fifo.c_str(), O_RDONLY | O_CLOEXEC);
    uint8_t chunk[65536];
    ssize_t got = 0;
    while (fd >= 0 && (got = read(fd, chunk, sizeof chunk)) > 0) {
      received.insert(received.end(), chunk, chunk + got);
    }
    close(fd);
  });
  *run = WaitForTool(tool);
  const int release = open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  if (release >= 0) {
    close(release);
  }
  reader.join();
  return received;
}

// Read from a file, every picture reaches the output front to back, so an
// output that cannot seek takes it whatever its row order. Read from a
// pipe, a picture stored bottom row first can go front to back only when it
// fits one block; a larger one is refused before a byte is written, never
// sent in the wrong order.
struct UnseekableOutputCase {
  const char* name;
  BitmapLayout layout;
  bool from_pipe;
  bool converts;
};

void PrintTo(const UnseekableOutputCase& output_case, std::ostream* out) {
  *out << output_case.name;
}

class UnseekableOutputTest
    : public ScratchDirTest<::testing::TestWithParam<UnseekableOutputCase>> {};

TEST_P(UnseekableOutputTest, TakesWhatCanGoFrontToBack) {
  const UnseekableOutputCase& output_case = GetParam();
  const BitmapLayout& layout = output_case.layout;
  const Bytes picture = SampleColours(layout.width, layout.height);
  const Bytes file = MakeBitmap(layout, picture);
  ASSERT_EQ(mkfifo(Path("out.fifo").c_str(), 0600), 0);
  std::string input = Path("in.bmp");
  if (output_case.from_pipe) {
    input = Path("in.fifo");
    ASSERT_EQ(mkfifo(input.c_str(), 0600), 0);
  } else {
    WriteFile(input, file);
  }
  // Threads start after the fork (see RunToolOnPipe).
  StartedTool tool = StartTool({input, Path("out.fifo")});
  std::thread writer;
  if (output_case.from_pipe) {
    writer = std::thread([&input, &file] {
      const int fd = open(input.c_str(), O_WRONLY | O_CLOEXEC);
      if (fd >= 0) {
        FeedPipe(fd, file);
      }
    });
  }
  ToolRun run;
  const Bytes received = CollectFromFifo(Path("out.fifo"), &tool, &run);
  if (writer.joinable()) {
    writer.join();
  }
  EXPECT_EQ(run.out, Echo(input, Path("out.fifo")) +
                         (output_case.converts ? kConverted : kCantWrite));
  EXPECT_EQ(received, output_case.converts ? ReferencePack(picture) : Bytes{});
}

// Rows of 1000 pixels: as many as fit one block, and one more.
int32_t RowsInOneBlock(int32_t width) {
  BitmapInfo info{};
  info.width = width;
  return static_cast<int32_t>(RowsPerBlock(info));
}

INSTANTIATE_TEST_SUITE_P(
    Fifo, UnseekableOutputTest,
    ::testing::Values(
        UnseekableOutputCase{
            "BottomUpFromAFile", {.width = 1000, .height = 1200}, false, true},
        UnseekableOutputCase{"BottomUpPaddedFromAFile",
                             {.width = 999, .height = 1201},
                             false,
                             true},
        UnseekableOutputCase{
            "TopDownFromAFile", {.width = 1000, .height = -1200}, false, true},
        UnseekableOutputCase{
            "TopDownFromAPipe", {.width = 1000, .height = -1200}, true, true},
        UnseekableOutputCase{"BottomUpOneBlockFromAPipe",
                             {.width = 1000, .height = RowsInOneBlock(1000)},
                             true,
                             true},
        UnseekableOutputCase{
            "BottomUpTwoBlocksFromAPipe",
            {.width = 1000, .height = RowsInOneBlock(1000) + 1},
            true,
            false},
        UnseekableOutputCase{"NarrowTwoBlocksFromAPipe",
                             {.width = 1, .height = RowsInOneBlock(1) + 1},
                             true,
                             false}),
    [](const ::testing::TestParamInfo<UnseekableOutputCase>& info) {
      return std::string(info.param.name);
    });

// A disk, or a disk image attached as a loop device (an SD card's, say), is
// read like a file: where each block lies, so that the output grows front
// to back, and an output that cannot seek takes any picture.
#ifdef __linux__
TEST_F(FaultTest, BlockDeviceIsReadLikeAFile) {
  if (geteuid() != 0) {
    GTEST_SKIP() << "attaching a loop device needs root";
  }
  // Several blocks of rows, stored bottom row first.
  const Bytes picture = SampleColours(1000, 1200);
  Bytes image = MakeBitmap({.width = 1000, .height = 1200}, picture);
  image.resize((image.size() + 511) / 512 * 512);  // whole sectors
  WriteFile(Path("card.img"), image);
  std::string device;
  if (FILE* losetup =
          popen(("losetup --find --show '" + Path("card.img") + "' 2>/dev/null")
                    .c_str(),
                "r")) {
    char line[256] = {};
    if (fgets(line, sizeof line, losetup) != nullptr) {
      device = line;
      device.erase(device.find_last_not_of('\n') + 1);
    }
    pclose(losetup);
  }
  if (device.empty()) {
    GTEST_SKIP() << "no loop device here (losetup --find failed)";
  }

  WriteFile(Path("out.raw"), Bytes(100, 0x5A));
  const ToolRun run = RunTool({device, Path("out.raw")});
  EXPECT_TRUE(Printed(run, Echo(device, Path("out.raw")) + kConverted));
  EXPECT_EQ(ReadFile(Path("out.raw")), ReferencePack(picture));

  ASSERT_EQ(mkfifo(Path("out.fifo").c_str(), 0600), 0);
  StartedTool tool = StartTool({device, Path("out.fifo")});
  ToolRun to_fifo;
  const Bytes received = CollectFromFifo(Path("out.fifo"), &tool, &to_fifo);
  EXPECT_EQ(to_fifo.out, Echo(device, Path("out.fifo")) + kConverted);
  EXPECT_EQ(received, ReferencePack(picture));
  const int detached = std::system(("losetup --detach " + device).c_str());
  EXPECT_EQ(detached, 0);
}
#endif  // __linux__

// File offsets past 2 GiB, which a 32-bit build sees only when it asks for
// 64-bit ones: pixels that start there (a sparse file), and an existing
// output that large being replaced.
TEST_F(FaultTest, OffsetsPastTwoGibibytes) {
  constexpr uint32_t kPixelsAt = 0x90000000;  // 2.25 GiB
  const Bytes pixels = SampleColours(5, 3);
  const Bytes small = MakeBitmap({.width = 5, .height = 3}, pixels);
  Bytes headers(small.begin(), small.begin() + 54);
  headers = Patched(headers, kOffBitsAt, kPixelsAt);
  headers = Patched(headers, kFileSizeAt,
                    kPixelsAt + static_cast<uint32_t>(small.size() - 54));
  const int fd = open(Path("far.bmp").c_str(),
                      O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(pwrite(fd, headers.data(), headers.size(), 0),
            static_cast<ssize_t>(headers.size()));
  ASSERT_EQ(pwrite(fd, small.data() + 54, small.size() - 54, kPixelsAt),
            static_cast<ssize_t>(small.size() - 54));
  close(fd);
  constexpr off_t kLargeOutput = off_t{3} << 30;
  WriteFile(Path("out.raw"), {});
  ASSERT_EQ(truncate(Path("out.raw").c_str(), kLargeOutput), 0);
  struct stat far {};
  ASSERT_EQ(stat(Path("far.bmp").c_str(), &far), 0);
  if (static_cast<uint64_t>(far.st_blocks) * 512 >= kPixelsAt) {
    GTEST_SKIP() << "this file system has no sparse files, and the test "
                    "would write gigabytes";
  }

  const ToolRun run = RunTool({Path("far.bmp"), Path("out.raw")});
  EXPECT_TRUE(
      Printed(run, Echo(Path("far.bmp"), Path("out.raw")) + kConverted));
  // Not read whole unless it has the picture's length.
  ASSERT_EQ(FileSize(Path("out.raw")), pixels.size() / 3 * 2);
  EXPECT_EQ(ReadFile(Path("out.raw")), ReferencePack(pixels));
}

// Started with standard descriptors closed, the tool must not open the
// input or the output in their place: the output would be refused as
// standard output, or receive what is printed.
TEST_F(FaultTest, ClosedStandardDescriptorsChangeNothing) {
  const std::vector<std::vector<int>> closings = {{0, 1}, {1, 2}, {0}, {2}};
  for (const std::vector<int>& closed : closings) {
    SCOPED_TRACE(::testing::PrintToString(closed));
    WriteFile(Path("out.raw"), Bytes(10, 0x5A));
    ToolOptions options;
    options.closed_descriptors = closed;
    const ToolRun run = RunTool({Path("in.bmp"), Path("out.raw")}, options);
    EXPECT_EQ(run.exit_status, 0);
    const bool printed =
        std::find(closed.begin(), closed.end(), 1) == closed.end();
    EXPECT_EQ(run.out, printed
                           ? Echo(Path("in.bmp"), Path("out.raw")) + kConverted
                           : "");
    EXPECT_EQ(ReadFile(Path("out.raw")), ReferencePack(picture_));
  }
}

// What keeps them apart, checked where it is done: after start-up, the next
// file opened never lands on descriptor 0, 1 or 2.
TEST(StartUpTest, ClosedStandardDescriptorsAreTakenBeforeAnyFileOpens) {
  for (const std::vector<int>& closed : std::vector<std::vector<int>>{
           {0}, {1}, {2}, {0, 1}, {1, 2}, {0, 1, 2}}) {
    SCOPED_TRACE(::testing::PrintToString(closed));
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      for (const int fd : closed) {
        close(fd);
      }
      int argc = 0;
      char** argv = nullptr;
      PrepareProcess(&argc, &argv);
      _exit(open("/dev/null", O_RDONLY));
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_GE(WEXITSTATUS(status), 3);
  }
}

// Pixels written where the messages go would mix the two and be reported a
// success. The file standard output goes to is left holding the messages.
TEST_F(FaultTest, OutputThatIsStandardOutputIsRefused) {
  for (const std::string& output :
       {std::string("/dev/stdout"), Path("out.raw")}) {
    SCOPED_TRACE(output);
    if (kToolIsWasi && output == "/dev/stdout") {
      continue;  // reported by the skip below
    }
    ToolOptions options;
    options.stdout_path = Path("out.raw");
    const ToolRun run = RunTool({Path("in.bmp"), output}, options);
    EXPECT_EQ(run.exit_status, 0);
    const Bytes printed = ReadFile(Path("out.raw"));
    EXPECT_EQ(std::string(printed.begin(), printed.end()),
              Echo(Path("in.bmp"), output) + kOutputIsStandardOutput);
  }

  if (kToolIsWasi) {
    GTEST_SKIP() << kWasiOpensNoPipeByName;
  }
  // Standard output a pipe, and the output that same pipe.
  int ends[2];
  ASSERT_TRUE(MakePipe(ends));
  ToolOptions options;
  options.stdout_path = "/dev/fd/" + std::to_string(ends[1]);
  StartedTool tool = StartTool({Path("in.bmp"), "/dev/stdout"}, options);
  close(ends[1]);
  std::string printed;
  char chunk[4096];
  ssize_t got = 0;
  while ((got = read(ends[0], chunk, sizeof chunk)) > 0) {
    printed.append(chunk, static_cast<size_t>(got));
  }
  close(ends[0]);
  const ToolRun run = WaitForTool(&tool);
  EXPECT_EQ(run.exit_status, 0);
  EXPECT_EQ(printed,
            Echo(Path("in.bmp"), "/dev/stdout") + kOutputIsStandardOutput);
}

// A terminal (or /dev/null) as both is harmless and stays allowed: the
// picture's words simply go to the terminal between the messages.
TEST_F(FaultTest, TerminalAsOutputAndStandardOutputConverts) {
  // A container or chroot may have no pseudo-terminals to hand out.
  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0) {
    GTEST_SKIP() << "no pseudo-terminal here: posix_openpt failed ("
                 << std::strerror(errno) << ")";
  }
  ASSERT_EQ(grantpt(master), 0);
  ASSERT_EQ(unlockpt(master), 0);
  const std::string terminal = ptsname(master);
  const int slave = open(terminal.c_str(), O_RDWR | O_NOCTTY);
  if (slave < 0) {
    const int error = errno;
    close(master);
    GTEST_SKIP() << "no pseudo-terminal here: " << terminal
                 << " cannot be opened (" << std::strerror(error) << ")";
  }
  termios raw{};
  ASSERT_EQ(tcgetattr(slave, &raw), 0);
  cfmakeraw(&raw);  // bytes pass unchanged, no newline translation
  ASSERT_EQ(tcsetattr(slave, TCSANOW, &raw), 0);

  // One row, top row first: written front to back, as a terminal needs.
  const Bytes pixels = SampleColours(3, 1);
  WriteFile(Path("row.bmp"), MakeBitmap({.width = 3, .height = -1}, pixels));
  ToolOptions options;
  options.stdout_path = terminal;
  const ToolRun run = RunTool({Path("row.bmp"), terminal}, options);
  close(slave);
  std::string printed;
  char chunk[4096];
  ssize_t got = 0;
  // Once every copy of the terminal is closed, the master reads what was
  // written and then fails with EIO.
  while ((got = read(master, chunk, sizeof chunk)) > 0) {
    printed.append(chunk, static_cast<size_t>(got));
  }
  close(master);
  EXPECT_EQ(run.exit_status, 0);
  const Bytes words = ReferencePack(pixels);
  EXPECT_EQ(printed, Echo(Path("row.bmp"), terminal) +
                         std::string(words.begin(), words.end()) + kConverted);
}

// --- Pipes whose writer stays
// ---------------------------------------------------------

// A pipe's writer that stays open (a program still writing, or about to
// close) must not be waited on for bytes the picture does not need, and
// must see every byte of the file taken, up to its declared size, or it
// dies of a broken pipe and a pipefail script fails.

class LingeringWriterTest
    : public ScratchDirTest<::testing::TestWithParam<TrailerCase>> {};

TEST_P(LingeringWriterTest, ReadsWhatTheFileDeclaresAndNoMore) {
  if (kToolIsWasi) {
    GTEST_SKIP() << kWasiOpensNoPipeByName;
  }
  const TrailerCase& lingering = GetParam();
  PipeReport report;
  const ToolRun run = RunToolOnPipe({"/dev/stdin", Path("out.raw")},
                                    lingering.file, &report, /*linger=*/true);
  EXPECT_EQ(run.out, Echo("/dev/stdin", Path("out.raw")) + kConverted);
  EXPECT_FALSE(report.tool_waited_for_close)
      << "the tool waited for the writer to close the pipe";
  EXPECT_EQ(report.left_over.size(), lingering.left_over);
}

INSTANTIATE_TEST_SUITE_P(Pipes, LingeringWriterTest,
                         ::testing::ValuesIn(TrailerCases()),
                         [](const ::testing::TestParamInfo<TrailerCase>& info) {
                           return std::string(info.param.name);
                         });

// A writer that stays but never sends all its header declares: the picture
// is whole once the last pixel is in, and neither the wait for the rest nor
// a signal that ends that wait may take it back.
struct UnsentCase {
  const char* name;
  BitmapLayout layout;
  size_t unsent;      // bytes at the end of the file never written
  uint32_t declared;  // added to the true length in bfSize
};

void PrintTo(const UnsentCase& unsent, std::ostream* out) {
  *out << unsent.name;
}

class UnsentTrailerTest : public StalledPipeTest,
                          public ::testing::WithParamInterface<UnsentCase> {};

TEST_P(UnsentTrailerTest, FinishedOutputSurvivesASignalDuringTheWait) {
  const UnsentCase& unsent = GetParam();
  picture_ = SampleColours(unsent.layout.width, unsent.layout.height);
  file_ = MakeBitmap(unsent.layout, picture_);
  file_ = Patched(file_, kFileSizeAt,
                  static_cast<uint32_t>(file_.size()) + unsent.declared);
  StartedTool tool = StartFed(file_.size() - unsent.unsent);
  const std::string finished = Echo("/dev/stdin", Path("out.raw")) + kConverted;
  const ToolRun run = TerminateOncePrinted(&tool, finished);
  EXPECT_EQ(run.out, finished);
  EXPECT_EQ(ReadFile(Path("out.raw")), ReferencePack(picture_));
}

INSTANTIATE_TEST_SUITE_P(
    Pipes, UnsentTrailerTest,
    ::testing::Values(
        UnsentCase{"LastRowPaddingNotSent", {.width = 5, .height = 3}, 1, 0},
        UnsentCase{"FileSizeTooLarge", {.width = 5, .height = 3}, 0, 100},
        UnsentCase{"TrailerNotSentAfterSeveralBlocks",
                   {.width = 1000, .height = 1200, .trailer = 1000},
                   1000,
                   0}),
    [](const ::testing::TestParamInfo<UnsentCase>& info) {
      return std::string(info.param.name);
    });

}  // namespace
