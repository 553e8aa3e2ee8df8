// The converter over files held in memory (memory/memory_files.h): the very
// code the tool runs, with every file looked into after each write and made
// to fail on demand. What the output holds after each outcome, reads and
// writes that fail part way, pipes that give a few bytes at a time, outputs
// that grow, shrink or are held by another run, and a run that ends at any
// write. Signals, descriptors and the echo lines are the process tests'.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "bitmaps.h"
#include "convert_bitmap.h"
#include "memory/memory_files.h"
#include "refusal_cases.h"
#include "tool_messages.h"

namespace {

const Bytes kEarlierPicture(64, 0x5A);

// One run of the converter: the line it would print, checked against the
// tests' own copy of the messages rather than the converter's table.
struct Converted {
  Outcome outcome;
  std::string line;
};

Converted Convert(const std::string& input = "in.bmp",
                  const std::string& output = "out.raw") {
  BitmapInfo info{};
  const Outcome outcome =
      ConvertFiles(input.c_str(), output.c_str(), &info, nullptr);
  char line[kMaxOutcomeLine];
  FormatOutcome(outcome, info.bit_count, line, sizeof line);
  return {outcome, line};
}

Bytes OutputBytes(const std::string& path = "out.raw") {
  const std::shared_ptr<MemoryFile> file = FindMemoryFile(path);
  return file == nullptr ? Bytes{} : file->bytes;
}

MemoryFile Regular(Bytes bytes) {
  MemoryFile file;
  file.bytes = std::move(bytes);
  return file;
}

// A pipe that gives at most `most` bytes a read.
MemoryFile Pipe(Bytes bytes, size_t most = 4093) {
  MemoryFile file;
  file.kind = FileKind::kPipe;
  file.bytes = std::move(bytes);
  file.most_per_read = most;
  return file;
}

class CoreTest : public ::testing::Test {
 protected:
  void SetUp() override { ClearMemoryFiles(); }
  void TearDown() override {
    // Whatever the outcome, nothing is left open.
    EXPECT_EQ(CountOpenMemoryFiles(), 0);
    ClearMemoryFiles();
  }
};

// --- Conversions

struct ShapeCase {
  const char* name;
  BitmapLayout layout;
};

void PrintTo(const ShapeCase& shape, std::ostream* out) { *out << shape.name; }

const ShapeCase kShapes[] = {
    {"Plain", {.width = 5, .height = 3}},
    {"CoreHeader", {.width = 5, .height = 3, .header_size = 12}},
    {"V5HeaderTopDown", {.width = 7, .height = -3, .header_size = 124}},
    {"BitFields", {.width = 6, .height = 2, .compression = 3}},
    {"Gap", {.width = 5, .height = 3, .gap = 1000}},
    {"Width1", {.width = 1, .height = 4}},
    {"Width2", {.width = 2, .height = 4}},
    {"Width3", {.width = 3, .height = 4}},
    {"LastPaddingMissing",
     {.width = 5, .height = 3, .drop_last_padding = true}},
    {"Empty", {.width = 0, .height = 5}},
    {"Trailer", {.width = 5, .height = 3, .trailer = 5000}},
    // Several blocks of rows, bounded by bytes or by the row count.
    {"BottomUpSeveralBlocks", {.width = 1000, .height = 1200}},
    {"TopDownSeveralBlocks", {.width = 999, .height = -1201}},
    {"NarrowSeveralBlocks", {.width = 1, .height = 5000}},
};

class ShapeTest : public CoreTest,
                  public ::testing::WithParamInterface<ShapeCase> {};

// From a file, from a disk and from a pipe that gives a few bytes at a time:
// every pixel, top row first, in place of an older, longer output.
TEST_P(ShapeTest, ConvertsFromAFileADiskAndAPipe) {
  const BitmapLayout& layout = GetParam().layout;
  const Bytes pixels = SampleColours(layout.width, layout.height);
  const Bytes file = MakeBitmap(layout, pixels);
  for (const FileKind kind :
       {FileKind::kRegular, FileKind::kBlockDevice, FileKind::kPipe}) {
    SCOPED_TRACE(static_cast<int>(kind));
    ClearMemoryFiles();
    MemoryFile input = kind == FileKind::kPipe ? Pipe(file) : Regular(file);
    input.kind = kind;
    const std::shared_ptr<MemoryFile> read = AddMemoryFile("in.bmp", input);
    AddMemoryFile("out.raw", Regular(Bytes(pixels.size() + 100, 0x5A)));
    EXPECT_EQ(Convert().line, kConverted);
    EXPECT_EQ(OutputBytes(), ReferencePack(pixels));
    EXPECT_EQ(read->bytes, file) << "the input changed";
  }
}

INSTANTIATE_TEST_SUITE_P(Core, ShapeTest, ::testing::ValuesIn(kShapes),
                         [](const ::testing::TestParamInfo<ShapeCase>& info) {
                           return std::string(info.param.name);
                         });

// One process, many pictures of different shapes: nothing carries over from
// one conversion to the next.
TEST_F(CoreTest, ConvertsPictureAfterPictureInOneProcess) {
  const int32_t sizes[][2] = {{997, 301}, {3, -7}, {1, 1}, {640, -480}, {5, 2}};
  uint32_t salt = 1;
  for (const auto& size : sizes) {
    SCOPED_TRACE(std::to_string(size[0]) + "x" + std::to_string(size[1]));
    const Bytes pixels = SampleColours(size[0], size[1], salt++);
    AddMemoryFile(
        "in.bmp",
        Regular(MakeBitmap({.width = size[0], .height = size[1]}, pixels)));
    EXPECT_EQ(Convert().line, kConverted);
    EXPECT_EQ(OutputBytes(), ReferencePack(pixels));
  }
}

// --- Refusals

class RefusalOverMemoryTest
    : public CoreTest,
      public ::testing::WithParamInterface<RefusalCase> {};

// The input is judged before the output is touched: a refusal leaves the
// output unwritten, uncut and as it was. Only a pipe that ends early is found
// out once the output has been emptied for the pixels, and leaves it empty.
TEST_P(RefusalOverMemoryTest, LeavesTheOutputAsItWas) {
  for (const bool from_pipe : {false, true}) {
    SCOPED_TRACE(from_pipe ? "from a pipe" : "from a file");
    ClearMemoryFiles();
    const Bytes& file = GetParam().file;
    AddMemoryFile("in.bmp", from_pipe ? Pipe(file) : Regular(file));
    const std::shared_ptr<MemoryFile> output =
        AddMemoryFile("out.raw", Regular(kEarlierPicture));
    EXPECT_EQ(Convert().line, GetParam().message);
    if (from_pipe && GetParam().message == kTruncated) {
      EXPECT_EQ(output->bytes, Bytes{});
      EXPECT_EQ(output->writes, 0);
    } else {
      EXPECT_EQ(output->bytes, kEarlierPicture);
      EXPECT_EQ(output->writes, 0);
      EXPECT_EQ(output->resizes, 0);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Headers, RefusalOverMemoryTest,
                         ::testing::ValuesIn(RefusalCases()),
                         [](const ::testing::TestParamInfo<RefusalCase>& info) {
                           return info.param.name;
                         });

// A refused input creates no output; a missing or unreadable one, or a
// folder, neither.
TEST_F(CoreTest, RefusedInputCreatesNoOutput) {
  AddMemoryFile(
      "32bit.bmp",
      Regular(SamplePicture({.width = 2, .height = 2, .bit_count = 32})));
  MemoryFile locked = Regular(SamplePicture({.width = 2, .height = 2}));
  locked.refuses_open = true;
  AddMemoryFile("locked.bmp", locked);
  MemoryFile folder;
  folder.kind = FileKind::kDirectory;
  AddMemoryFile("pictures", folder);
  const struct {
    const char* input;
    std::string line;
  } cases[] = {{"32bit.bmp", WrongBitCount(32)},
               {"absent.bmp", kCantOpenInput},
               {"locked.bmp", kCantOpenInput},
               {"pictures", kCantOpenInput}};
  for (const auto& test : cases) {
    SCOPED_TRACE(test.input);
    EXPECT_EQ(Convert(test.input).line, test.line);
    EXPECT_EQ(FindMemoryFile("out.raw"), nullptr);
  }
}

// However the input is named a second time, it is refused and left alone;
// a picture that would be refused anyway says why first.
TEST_F(CoreTest, InputNamedAsTheOutputIsLeftAlone) {
  const Bytes picture = SamplePicture({.width = 5, .height = 3});
  AddMemoryFile("in.bmp", Regular(picture));
  LinkMemoryFile("link.bmp", "in.bmp");
  EXPECT_EQ(Convert("in.bmp", "in.bmp").line, kSameFile);
  EXPECT_EQ(Convert("in.bmp", "link.bmp").line, kSameFile);
  // A read-only picture cannot even be opened as the output; it is still
  // known by its name.
  FindMemoryFile("in.bmp")->read_only = true;
  EXPECT_EQ(Convert("in.bmp", "link.bmp").line, kSameFile);
  EXPECT_EQ(FindMemoryFile("in.bmp")->bytes, picture);

  const Bytes notes = {'n', 'o', 't', 'e', 's'};
  AddMemoryFile("notes.txt", Regular(notes));
  EXPECT_EQ(Convert("notes.txt", "notes.txt").line, kNotBmp);
  EXPECT_EQ(FindMemoryFile("notes.txt")->bytes, notes);
}

// Pixels written where the messages go would mix with them; a terminal as
// both harms nothing.
TEST_F(CoreTest, OutputThatIsStandardOutputIsRefusedUnlessATerminal) {
  AddMemoryFile("in.bmp", Regular(SamplePicture({.width = 5, .height = 3})));
  const std::shared_ptr<MemoryFile> printed =
      AddMemoryFile("printed.txt", Regular({'I', 'n'}));
  SetMemoryStandardOutput("printed.txt");
  EXPECT_EQ(Convert("in.bmp", "printed.txt").line, kOutputIsStandardOutput);
  EXPECT_EQ(printed->bytes, Bytes({'I', 'n'}));
  EXPECT_EQ(printed->writes, 0);

  MemoryFile terminal;
  terminal.kind = FileKind::kCharacterDevice;
  AddMemoryFile("tty", terminal);
  SetMemoryStandardOutput("tty");
  EXPECT_EQ(Convert("in.bmp", "tty").line, kConverted);
}

// An output that will not open is refused as such, and not created.
TEST_F(CoreTest, OutputThatWillNotOpenIsLeftAsItWas) {
  AddMemoryFile("in.bmp", Regular(SamplePicture({.width = 5, .height = 3})));
  MemoryFile held = Regular(kEarlierPicture);
  held.refuses_open = true;
  AddMemoryFile("out.raw", held);
  MemoryFile folder;
  folder.kind = FileKind::kDirectory;
  AddMemoryFile("folder", folder);
  EXPECT_EQ(Convert().line, kCantOpenOutput);
  EXPECT_EQ(OutputBytes(), kEarlierPicture);
  EXPECT_EQ(Convert("in.bmp", "folder").line, kCantOpenOutput);
}

// --- The output, from the open to the close

// Emptying costs its flush to the disk on some file systems: a new or empty
// output is left as it is, and only an older picture emptied; one that
// cannot be emptied is left as it was, and the run says so.
TEST_F(CoreTest, EmptiesTheOutputOnlyWhenItHoldsSomething) {
  const Bytes pixels = SampleColours(5, 3);
  AddMemoryFile("in.bmp",
                Regular(MakeBitmap({.width = 5, .height = 3}, pixels)));
  EXPECT_EQ(Convert().line, kConverted);
  EXPECT_EQ(FindMemoryFile("out.raw")->resizes, 0) << "a new output";
  AddMemoryFile("out.raw");
  EXPECT_EQ(Convert().line, kConverted);
  EXPECT_EQ(FindMemoryFile("out.raw")->resizes, 0) << "an empty output";
  AddMemoryFile("out.raw", Regular(kEarlierPicture));
  EXPECT_EQ(Convert().line, kConverted);
  EXPECT_EQ(FindMemoryFile("out.raw")->resizes, 1) << "an older output";
  EXPECT_EQ(OutputBytes(), ReferencePack(pixels));

  MemoryFile stuck = Regular(kEarlierPicture);
  stuck.failing_resizes = 1;
  const std::shared_ptr<MemoryFile> output = AddMemoryFile("out.raw", stuck);
  EXPECT_EQ(Convert().line, kCantOpenOutput);
  EXPECT_EQ(output->bytes, kEarlierPicture);
  EXPECT_EQ(output->writes, 0);
}

// Another run writing the same output holds its lock: this one is refused
// and touches nothing.
TEST_F(CoreTest, OutputHeldByAnotherRunIsLeftAlone) {
  AddMemoryFile("in.bmp", Regular(SamplePicture({.width = 5, .height = 3})));
  MemoryFile held = Regular(kEarlierPicture);
  held.locked_elsewhere = true;
  const std::shared_ptr<MemoryFile> output = AddMemoryFile("out.raw", held);
  EXPECT_EQ(Convert().line, kCantOpenOutput);
  EXPECT_EQ(output->bytes, kEarlierPicture);
  EXPECT_EQ(output->writes + output->resizes, 0);
}

// A success line means the output is the picture: one that something else
// made longer during the run is cut back, one that something cut short is a
// write failure, and one whose close reports a lost write is one too.
TEST_F(CoreTest, SuccessMeansTheOutputIsExactlyThePicture) {
  const Bytes pixels = SampleColours(150, 100);
  AddMemoryFile("in.bmp",
                Regular(MakeBitmap({.width = 150, .height = 100}, pixels)));
  MemoryFile grows;
  grows.after_write = [](MemoryFile& file) { file.bytes.resize(100000, 0x5A); };
  AddMemoryFile("out.raw", grows);
  EXPECT_EQ(Convert().line, kConverted);
  EXPECT_EQ(OutputBytes(), ReferencePack(pixels));

  MemoryFile shrinks;
  shrinks.after_write = [](MemoryFile& file) { file.bytes.resize(10); };
  AddMemoryFile("out.raw", shrinks);
  EXPECT_EQ(Convert().line, kCantWrite);
  EXPECT_EQ(OutputBytes(), Bytes{});

  MemoryFile lossy;
  lossy.loses_write_at_close = true;
  AddMemoryFile("out.raw", lossy);
  EXPECT_EQ(Convert().line, kCantWrite);
  EXPECT_EQ(OutputBytes(), Bytes{});
}

// The output is guarded against signals while pixels go into it, and only
// then.
TEST_F(CoreTest, OutputIsGuardedWhileItIsWritten) {
  AddMemoryFile("in.bmp",
                Regular(SamplePicture({.width = 1000, .height = 1200})));
  MemoryFile output;
  bool unguarded_write = false;
  output.after_write = [&unguarded_write](MemoryFile& /*file*/) {
    unguarded_write = unguarded_write || !IsMemoryOutputGuarded();
  };
  AddMemoryFile("out.raw", output);
  EXPECT_EQ(Convert().line, kConverted);
  EXPECT_FALSE(unguarded_write);
  EXPECT_FALSE(IsMemoryOutputGuarded());
}

// --- Faults part way

struct ReadFaultCase {
  const char* name;
  BitmapLayout layout;
  bool from_pipe;
  int64_t readable;  // bytes read before the failure
  std::string line;
  enum Left { kAsItWas, kEmpty, kPicture } left;
};

void PrintTo(const ReadFaultCase& fault, std::ostream* out) {
  *out << fault.name;
}

class ReadFaultTest : public CoreTest,
                      public ::testing::WithParamInterface<ReadFaultCase> {};

// A read error is "Couldn't open input file" wherever it strikes. In the
// headers it leaves the output as it was, since the output is not touched
// until they have passed; once the output has been emptied for the pixels,
// empty. Only the bytes after the picture, which it does not need, may fail
// without harm.
TEST_P(ReadFaultTest, IsReportedAndLeavesNoPartOfThePicture) {
  const ReadFaultCase& fault = GetParam();
  const Bytes pixels = SampleColours(fault.layout.width, fault.layout.height);
  const Bytes file = MakeBitmap(fault.layout, pixels);
  MemoryFile input = fault.from_pipe ? Pipe(file) : Regular(file);
  input.readable = fault.readable;
  AddMemoryFile("in.bmp", input);
  AddMemoryFile("out.raw", Regular(kEarlierPicture));
  EXPECT_EQ(Convert().line, fault.line);
  const Bytes left[] = {kEarlierPicture, Bytes{}, ReferencePack(pixels)};
  EXPECT_EQ(OutputBytes(), left[fault.left]);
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
                                    ReadFaultCase::kAsItWas},
                      ReadFaultCase{"InTheMasks",
                                    {.width = 5, .height = 3, .compression = 3},
                                    false,
                                    54 + 4,
                                    kCantOpenInput,
                                    ReadFaultCase::kAsItWas},
                      ReadFaultCase{"InTheGapFromAPipe",
                                    {.width = 5, .height = 3, .gap = 100000},
                                    true,
                                    54 + 50000,
                                    kCantOpenInput,
                                    ReadFaultCase::kEmpty},
                      ReadFaultCase{"InTheSecondBlockFromAFile",
                                    {.width = 1000, .height = 1200},
                                    false,
                                    2000000,
                                    kCantOpenInput,
                                    ReadFaultCase::kEmpty},
                      ReadFaultCase{"InTheSecondBlockFromAPipe",
                                    {.width = 1000, .height = 1200},
                                    true,
                                    2000000,
                                    kCantOpenInput,
                                    ReadFaultCase::kEmpty},
                      ReadFaultCase{"InTheTrailerFromAPipe",
                                    {.width = 5, .height = 3, .trailer = 1000},
                                    true,
                                    54 + 48 + 500,
                                    kConverted,
                                    ReadFaultCase::kPicture}),
    [](const ::testing::TestParamInfo<ReadFaultCase>& info) {
      return std::string(info.param.name);
    });

// A disk that fills part way through: the output must not be left holding
// the part that fitted, as if it were a picture.
TEST_F(CoreTest, WriteFailurePartWayEmptiesTheOutput) {
  for (const int32_t height : {200, -200}) {
    SCOPED_TRACE(height);
    AddMemoryFile("in.bmp",
                  Regular(SamplePicture({.width = 200, .height = height})));
    MemoryFile full_disk;
    full_disk.writable = 32768;
    AddMemoryFile("out.raw", full_disk);
    EXPECT_EQ(Convert().line, kCantWrite);
    EXPECT_EQ(OutputBytes(), Bytes{});
  }
}

struct AbruptCase {
  const char* name;
  BitmapLayout layout;
  FileKind input_kind;
};

void PrintTo(const AbruptCase& abrupt, std::ostream* out) {
  *out << abrupt.name;
}

class AbruptEndTest : public CoreTest,
                      public ::testing::WithParamInterface<AbruptCase> {};

// Ended at any moment by a signal that cannot be caught (SIGKILL, the OOM
// killer, a cancelled job) or by a power cut, a conversion from a file or a
// disk leaves an output that is either the whole picture or shorter than
// it, holding the picture's first bytes: a file of the full length is always
// a finished one. Checked after every write, with writes cut short around
// the block boundaries, inside a write and just short of the end, and with
// a process that ends there (no write after it).
TEST_P(AbruptEndTest, OutputIsShortUnlessFinished) {
  const AbruptCase& abrupt = GetParam();
  const Bytes pixels = SampleColours(abrupt.layout.width, abrupt.layout.height);
  const Bytes expected = ReferencePack(pixels);
  const auto whole = static_cast<int64_t>(expected.size());
  BitmapInfo info{};
  info.width = abrupt.layout.width;
  info.height = abrupt.layout.height;
  const auto block = static_cast<int64_t>(
      RowsPerBlock(info) * static_cast<uint64_t>(info.width) * 2);
  for (const int64_t written : {int64_t{1}, int64_t{100000}, block - 1, block,
                                block + 1, int64_t{1500000}, whole - 1}) {
    SCOPED_TRACE(written);
    MemoryFile input = Regular(MakeBitmap(abrupt.layout, pixels));
    input.kind = abrupt.input_kind;
    AddMemoryFile("in.bmp", input);
    MemoryFile output = Regular(Bytes(whole + 10, 0x5A));
    output.writable = written;
    bool all_short = true;
    bool all_prefixes = true;
    bool reached = false;
    output.after_write = [&](MemoryFile& file) {
      all_short = all_short && file.bytes.size() < expected.size();
      all_prefixes =
          all_prefixes &&
          std::equal(file.bytes.begin(), file.bytes.end(), expected.begin());
      reached = reached || static_cast<int64_t>(file.bytes.size()) == written;
    };
    AddMemoryFile("out.raw", output);
    EXPECT_EQ(Convert().line, kCantWrite);
    EXPECT_TRUE(reached) << "no write ended at the chosen byte";
    EXPECT_TRUE(all_short) << "a full-length output from an unfinished run";
    EXPECT_TRUE(all_prefixes)
        << "the output did not hold the picture's first bytes";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Writes, AbruptEndTest,
    ::testing::Values(AbruptCase{"BottomUp",
                                 {.width = 1000, .height = 1200},
                                 FileKind::kRegular},
                      AbruptCase{"BottomUpPadded",
                                 {.width = 999, .height = 1200},
                                 FileKind::kRegular},
                      AbruptCase{"TopDown",
                                 {.width = 1000, .height = -1200},
                                 FileKind::kRegular},
                      AbruptCase{"TopDownPadded",
                                 {.width = 999, .height = -1200},
                                 FileKind::kRegular},
                      AbruptCase{"BottomUpFromADisk",
                                 {.width = 1000, .height = 1200},
                                 FileKind::kBlockDevice}),
    [](const ::testing::TestParamInfo<AbruptCase>& info) {
      return std::string(info.param.name);
    });

// --- Pipes

// An output that cannot seek takes a picture read from a file whatever its
// row order. From a pipe, a picture stored bottom row first goes front to
// back only when it fits one block; a larger one is refused before a byte
// is written, never sent in the wrong order.
TEST_F(CoreTest, OutputThatCannotSeekTakesWhatCanGoFrontToBack) {
  BitmapInfo wide{};
  wide.width = 1000;
  const auto one_block = static_cast<int32_t>(RowsPerBlock(wide));
  const auto most_rows = static_cast<int32_t>(kMaxRowsPerBlock);
  struct Case {
    const char* name;
    BitmapLayout layout;
    bool from_pipe;
    bool converts;
  };
  const Case cases[] = {
      {"BottomUpFromAFile", {.width = 1000, .height = 1200}, false, true},
      {"BottomUpPaddedFromAFile", {.width = 999, .height = 1201}, false, true},
      {"TopDownFromAPipe", {.width = 1000, .height = -1200}, true, true},
      {"BottomUpOneBlockFromAPipe",
       {.width = 1000, .height = one_block},
       true,
       true},
      {"BottomUpTwoBlocksFromAPipe",
       {.width = 1000, .height = one_block + 1},
       true,
       false},
      {"NarrowTwoBlocksFromAPipe",
       {.width = 1, .height = most_rows + 1},
       true,
       false},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    ClearMemoryFiles();
    const Bytes pixels = SampleColours(test.layout.width, test.layout.height);
    const Bytes file = MakeBitmap(test.layout, pixels);
    AddMemoryFile("in.bmp", test.from_pipe ? Pipe(file) : Regular(file));
    MemoryFile fifo;
    fifo.kind = FileKind::kPipe;
    AddMemoryFile("out.fifo", fifo);
    EXPECT_EQ(Convert("in.bmp", "out.fifo").line,
              test.converts ? kConverted : kCantWrite);
    EXPECT_EQ(OutputBytes("out.fifo"),
              test.converts ? ReferencePack(pixels) : Bytes{});
  }
}

// A pipe's writer expects its whole file to be taken, up to the size its
// header declares, and no further; and the outcome is out before that wait.
TEST_F(CoreTest, PipeIsReadToTheDeclaredSizeAfterTheOutcome) {
  for (const TrailerCase& test : TrailerCases()) {
    SCOPED_TRACE(test.name);
    ClearMemoryFiles();
    const std::shared_ptr<MemoryFile> pipe =
        AddMemoryFile("in.bmp", Pipe(test.file));
    static size_t read_when_reported;
    read_when_reported = SIZE_MAX;  // not reported
    static MemoryFile* reported_pipe;
    reported_pipe = pipe.get();
    BitmapInfo info{};
    const Outcome outcome =
        ConvertFiles("in.bmp", "out.raw", &info,
                     [](Outcome /*outcome*/, const BitmapInfo& /*info*/) {
                       read_when_reported = reported_pipe->read_position;
                     });
    EXPECT_EQ(outcome, Outcome::kConverted);
    EXPECT_EQ(pipe->bytes.size() - pipe->read_position, test.left_over);
    EXPECT_LE(read_when_reported,
              std::max<uint64_t>(PixelDataEnd(info), info.header_bytes))
        << "the outcome waited for the bytes after the pixels, or was not "
           "reported at all";
  }
}

}  // namespace
