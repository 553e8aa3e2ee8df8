// Shared by the test programs: building BMP files in memory, a reference
// pack to compare against, and running the tool as a separate process.
#ifndef BRAVIK_TESTS_TEST_SUPPORT_H_
#define BRAVIK_TESTS_TEST_SUPPORT_H_

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "bitmaps.h"
#include "tool_messages.h"

// Set when the tool under test is bravik.wasm run by Node.js's WASI: it has
// no signals, and WASI follows no link to an absolute path, which
// /dev/stdin, /dev/stdout and /dev/fd/N are, so it cannot take a pipe of
// this process by name.
#ifdef BRAVIK_TOOL_IS_WASI
inline constexpr bool kToolIsWasi = true;
#else
inline constexpr bool kToolIsWasi = false;
#endif
inline constexpr char kWasiHasNoSignals[] = "WASI has no signals";
inline constexpr char kWasiOpensNoPipeByName[] =
    "WASI follows no link to an absolute path, such as /dev/stdin, "
    "/dev/stdout or /dev/fd/N";

// The two lines the tool prints before it opens any file.
std::string Echo(const std::string& input, const std::string& output);

struct ToolRun {
  int exit_status = -1;  // 128 + the signal's number if one ended the tool
  int signal = 0;        // the signal that ended it, or 0
  std::string out;
  std::string err;
};

struct ToolOptions {
  std::string stdin_path;   // empty: /dev/null
  std::string stdout_path;  // empty: captured into ToolRun::out
  // Programs the tool is started under, e.g. {"/usr/bin/time", "-o", f}.
  std::vector<std::string> prefix;
  // RLIMIT_FSIZE in the child, with SIGXFSZ left at its default; 0: none.
  uint64_t file_size_limit = 0;
  // Signals the child starts with ignored, as nohup or a shell's background
  // job would leave them. POSIX only, like the limit above.
  std::vector<int> ignored_signals;
  // Standard descriptors (0, 1, 2) the child starts with closed, as a
  // shell's "<&-" or ">&-" leaves them; POSIX only. A closed 1 is not
  // captured.
  std::vector<int> closed_descriptors;
  // Windows: a process group of its own, so that Ctrl-Break can be sent to
  // the tool alone.
  bool new_process_group = false;
};

// The run printed `out` on standard output and nothing on standard error,
// and ended with `exit_status`: EXPECT_TRUE(Printed(run, ...)).
::testing::AssertionResult Printed(const ToolRun& run, const std::string& out,
                                   int exit_status = 0);

// Runs the built bravik with `args` and collects both output streams and
// how it ended. The child starts with every signal at its default action and
// none blocked, whatever this process has set.
ToolRun RunTool(const std::vector<std::string>& args,
                const ToolOptions& options = {});

// A tool started and not yet waited for.
struct StartedTool {
  int pid = -1;                 // POSIX
  intptr_t process_handle = 0;  // Windows
  std::string scratch;          // holds the captured streams
  bool capture_stdout = true;
};
StartedTool StartTool(const std::vector<std::string>& args,
                      const ToolOptions& options = {});
// A tool still running this long after the wait began is killed, and the
// test fails: a hung run costs one test, not the whole suite. Generous, for
// the emulators; a correct run ends in well under a second natively.
constexpr int kToolDeadlineSeconds = 120;
ToolRun WaitForTool(StartedTool* tool);
// What the tool has printed so far, while it runs.
std::string PrintedSoFar(const StartedTool& tool);
// For WaitForTool, once the tool has ended: what it printed on each stream,
// into `*run`; the tool's scratch folder is removed.
void CollectPrinted(StartedTool* tool, ToolRun* run);

#ifndef _WIN32
// What became of a pipe's bytes once the tool had ended.
struct PipeReport {
  Bytes left_over;  // bytes the tool did not read
  // With a lingering writer: the tool did not end until the writer closed
  // the pipe (after 30 seconds), so it waited for more than it needed.
  bool tool_waited_for_close = false;
};

// Runs the tool with standard input a pipe that another thread fills with
// `stdin_bytes`, so "/dev/stdin" names a pipe. The writer then closes the
// pipe, or with `linger` keeps it open until the tool has ended, as a
// program that writes more later would.
ToolRun RunToolOnPipe(const std::vector<std::string>& args,
                      const Bytes& stdin_bytes, PipeReport* report = nullptr,
                      bool linger = false);

// A pipe whose ends close at exec.
bool MakePipe(int ends[2]);

// Writes `bytes` into the pipe or FIFO `fd`. Stops early, without a signal,
// once the reader has gone: a refusal need not read it all.
void WriteToPipe(int fd, const Bytes& bytes);
// The same, and then closes `fd`.
void FeedPipe(int fd, const Bytes& bytes);

// GNU time's report of the tool's peak resident memory in KiB, or -1 where
// GNU time is not installed.
long PeakMemoryKib(const std::vector<std::string>& args,
                   const std::string& scratch);

#endif  // _WIN32

// Runs the converter in this process, over the system's files, and gives the
// line the tool would print for its outcome.
std::string ConvertInProcess(const std::string& input,
                             const std::string& output);

// What an output holds once a tool reading a pipe has converted only the
// first block of rows of `pixels`, a picture stored bottom row first and
// larger than one block (as SampleColours gives them, top row first): that
// block's words at their place, the end of the file, and zeros before them.
Bytes FirstBlockAtItsPlace(const Bytes& pixels, int32_t width, int32_t height);
// Waits, up to a minute, until the file at `path` holds exactly `bytes`,
// as a write still under way comes to leave it. False if it never does.
bool WaitForContent(const std::string& path, const Bytes& bytes);

// A path given in UTF-8, as every path in these tests is.
std::filesystem::path FsPath(const std::string& utf8);
#ifdef _WIN32
// The same in UTF-16, for the wide Win32 calls.
std::wstring Wide(const std::string& utf8);
#endif
// A whole file as text; empty if it cannot be read.
std::string ReadText(const std::string& path);
// Descriptors or handles this process has open.
size_t CountOpenFiles();

// A fresh empty directory under the system's temporary directory (or /tmp),
// removed with everything in it by RemoveTree; empty if none can be made.
std::string MakeScratchDir();
constexpr const char* kNoScratchDir =
    "no writable temporary folder here (neither TMPDIR nor /tmp)";
void RemoveTree(const std::string& path);

Bytes ReadFile(const std::string& path);
void WriteFile(const std::string& path, const Bytes& bytes);
bool FileExists(const std::string& path);

// A test with a fresh scratch directory of its own, removed afterwards; it
// skips where no directory can be made. `Base` is ::testing::Test or a
// ::testing::TestWithParam<...>. A SetUp that builds on this one returns
// at once when the test IsSkipped().
template <typename Base = ::testing::Test>
class ScratchDirTest : public Base {
 protected:
  void SetUp() override {
    dir_ = MakeScratchDir();
    if (dir_.empty()) {
      GTEST_SKIP() << kNoScratchDir;
    }
  }
  void TearDown() override { RemoveTree(dir_); }
  std::string Path(const std::string& name) const { return dir_ + "/" + name; }

  std::string dir_;
};

// The same, with a small picture of varied colours in "in.bmp".
class PictureTest : public ScratchDirTest<> {
 protected:
  void SetUp() override {
    ScratchDirTest::SetUp();
    if (IsSkipped()) {
      return;
    }
    picture_ = SampleColours(5, 3);
    input_ = MakeBitmap({.width = 5, .height = 3}, picture_);
    WriteFile(Path("in.bmp"), input_);
  }

  Bytes picture_;  // top row first, as MakeBitmap takes it
  Bytes input_;    // the file
};

#endif  // BRAVIK_TESTS_TEST_SUPPORT_H_
