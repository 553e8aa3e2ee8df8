// The tool run as a process: what it prints, its exit status and the bytes
// it leaves in the output file.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "test_support.h"

namespace {

class ToolTest : public ScratchDirTest<> {};

// One picture to convert.
struct InputCase {
  const char* name;
  BitmapLayout layout;
  bool output_exists = false;  // the output path holds an older, longer file
};

// Test listings show the case's name rather than its bytes.
void PrintTo(const InputCase& input, std::ostream* out) { *out << input.name; }

std::string CaseName(const ::testing::TestParamInfo<InputCase>& info) {
  return info.param.name;
}

InputCase Case(const char* name, const BitmapLayout& layout,
               bool output_exists = false) {
  return {name, layout, output_exists};
}

// --- Conversions ------------------------------------------------------------

class ConversionTest : public ToolTest,
                       public ::testing::WithParamInterface<InputCase> {};

// The output holds every pixel, top row first, whatever the header kind, the
// row order or the padding; an older, longer output is replaced whole.
TEST_P(ConversionTest, WritesEveryPixelTopRowFirst) {
  const InputCase& input = GetParam();
  const Bytes pixels = SampleColours(input.layout.width, input.layout.height);
  WriteFile(Path("in.bmp"), MakeBitmap(input.layout, pixels));
  if (input.output_exists) {
    WriteFile(Path("out.raw"), Bytes(pixels.size() + 100, 0x5A));
  }
  const ToolRun run = RunTool({Path("in.bmp"), Path("out.raw")});
  EXPECT_TRUE(Printed(run, Echo(Path("in.bmp"), Path("out.raw")) + kConverted));
  EXPECT_EQ(ReadFile(Path("out.raw")), ReferencePack(pixels));
}

INSTANTIATE_TEST_SUITE_P(
    Tool, ConversionTest,
    ::testing::Values(
        // Every header kind that writers use.
        Case("CoreHeader", {.width = 5, .height = 3, .header_size = 12}),
        Case("Os2Header16", {.width = 5, .height = 3, .header_size = 16}),
        Case("Os2Header64", {.width = 5, .height = 3, .header_size = 64}),
        Case("InfoHeader", {.width = 5, .height = 3, .header_size = 40}),
        Case("V2Header", {.width = 5, .height = 3, .header_size = 52}),
        Case("V3Header", {.width = 5, .height = 3, .header_size = 56}),
        Case("V4Header", {.width = 5, .height = 3, .header_size = 108}),
        Case("V5Header", {.width = 5, .height = 3, .header_size = 124}),
        Case("BitFieldsUsualMasks", {.width = 5,
                                     .height = 3,
                                     .compression = 3,
                                     .masks = {0xFF0000, 0xFF00, 0xFF}}),
        Case("BitFieldsUsualMasksInV5Header",
             {.width = 5,
              .height = 3,
              .header_size = 124,
              .compression = 3,
              .masks = {0xFF0000, 0xFF00, 0xFF}}),
        // A colour table or any gap before the pixels.
        Case("GapBeforePixels", {.width = 5, .height = 3, .gap = 1024}),
        Case("GapAfterCoreHeader",
             {.width = 5, .height = 3, .header_size = 12, .gap = 7}),
        Case("GapAfterMasks", {.width = 5,
                               .height = 3,
                               .compression = 3,
                               .masks = {0xFF0000, 0xFF00, 0xFF},
                               .gap = 5}),
        Case("TopDown", {.width = 5, .height = -4}),
        Case("TopDownV5Header", {.width = 7, .height = -3, .header_size = 124}),
        // Every amount of row padding, twice over.
        Case("Width1", {.width = 1, .height = 3}),
        Case("Width2", {.width = 2, .height = 3}),
        Case("Width3", {.width = 3, .height = 3}),
        Case("Width4", {.width = 4, .height = 3}),
        Case("Width5", {.width = 5, .height = 3}),
        Case("Width6", {.width = 6, .height = 3}),
        Case("Width7", {.width = 7, .height = 3}),
        Case("Width8", {.width = 8, .height = 3}),
        Case("Width0", {.width = 0, .height = 5}),
        Case("Height0", {.width = 5, .height = 0}),
        Case("Width0TopDown", {.width = 0, .height = -5}),
        Case("LastPaddingMissing",
             {.width = 5, .height = 3, .drop_last_padding = true}),
        Case("LastPaddingMissingTopDown",
             {.width = 3, .height = -4, .drop_last_padding = true}),
        Case("Width10000", {.width = 10000, .height = 2}),
        Case("Height10000", {.width = 1, .height = 10000}),
        Case("TopDownHeight10000", {.width = 2, .height = -10000}),
        // Enough rows for several blocks of input.
        Case("ManyRows", {.width = 997, .height = 301}),
        Case("ManyRowsTopDown",
             {.width = 998, .height = -299, .header_size = 124}),
        Case("ReplacesALongerOutput", {.width = 5, .height = 3}, true)),
    CaseName);

// --- Single cases
// -------------------------------------------------------------

TEST_F(ToolTest, ConvertsTheTwoByTwoPictureTopRowFirst) {
  // Bottom row blue, green; top row red, white.
  const Bytes file = {'B', 'M', 70, 0, 0,    0,    0,    0,    0, 0, 54,   0,
                      0,   0,   40, 0, 0,    0,    2,    0,    0, 0, 2,    0,
                      0,   0,   1,  0, 24,   0,    0,    0,    0, 0, 16,   0,
                      0,   0,   0,  0, 0,    0,    0,    0,    0, 0, 0,    0,
                      0,   0,   0,  0, 0,    0,    0xFF, 0,    0, 0, 0xFF, 0,
                      0,   0,   0,  0, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0};
  WriteFile(Path("in.bmp"), file);
  const ToolRun run = RunTool({Path("in.bmp"), Path("out.raw")});
  EXPECT_TRUE(Printed(run, Echo(Path("in.bmp"), Path("out.raw")) + kConverted));
  EXPECT_EQ(ReadFile(Path("out.raw")),
            (Bytes{0x00, 0xF8, 0xFF, 0xFF, 0x1F, 0x00, 0xE0, 0x07}));
}

TEST_F(ToolTest, DropsLowBitsWithoutRounding) {
  // Blue, green, red: (7, 3, 7) just below a step, (8, 4, 8) on it.
  WriteFile(Path("in.bmp"),
            MakeBitmap({.width = 2, .height = 1}, Bytes{7, 3, 7, 8, 4, 8}));
  const ToolRun run = RunTool({Path("in.bmp"), Path("out.raw")});
  EXPECT_EQ(run.out, Echo(Path("in.bmp"), Path("out.raw")) + kConverted);
  EXPECT_EQ(ReadFile(Path("out.raw")), (Bytes{0x00, 0x00, 0x21, 0x08}));
}

TEST_F(ToolTest, WrongArgumentCountPrintsUsageAndFails) {
  for (const std::vector<std::string>& args : {std::vector<std::string>{},
                                               {"a"},
                                               {"a", "b", "c"},
                                               {"a", "b", "c", "d"}}) {
    const ToolRun run = RunTool(args);
    EXPECT_TRUE(Printed(run, kUsage, 1));
  }
}

TEST_F(ToolTest, TooManyArgumentsTouchNoFile) {
  WriteFile(Path("in.bmp"), SamplePicture({.width = 2, .height = 2}));
  const ToolRun run = RunTool({Path("in.bmp"), Path("out.raw"), Path("x")});
  EXPECT_EQ(run.exit_status, 1);
  EXPECT_FALSE(FileExists(Path("out.raw")));
  EXPECT_FALSE(FileExists(Path("x")));
}

TEST_F(ToolTest, EchoesPathsWithSpacesExactly) {
  const std::string input = Path(" my picture .bmp");
  const std::string output = Path("raw  out put");
  const Bytes pixels = SampleColours(3, 2);
  WriteFile(input, MakeBitmap({.width = 3, .height = 2}, pixels));
  const ToolRun run = RunTool({input, output});
  EXPECT_TRUE(Printed(run, Echo(input, output) + kConverted));
  EXPECT_EQ(ReadFile(output), ReferencePack(pixels));
}

TEST_F(ToolTest, MissingInputCreatesNoOutput) {
  for (const char* name : {"absent.bmp", "no such picture.bmp"}) {
    const ToolRun run = RunTool({Path(name), Path("out.raw")});
    EXPECT_TRUE(
        Printed(run, Echo(Path(name), Path("out.raw")) + kCantOpenInput));
    EXPECT_FALSE(FileExists(Path("out.raw")));
  }
}

// --- Slips of the arguments
// -------------------------------------------------------------

// The input is judged before the output is touched: swapped arguments, a
// picture of the wrong kind or a text file given by mistake leave every file
// as it was, and create none.
TEST_F(ToolTest, SlipOfTheArgumentsHarmsNoFile) {
  const Bytes picture = SamplePicture({.width = 4, .height = 3});
  const Bytes photo32 =
      SamplePicture({.width = 4, .height = 3, .bit_count = 32});
  const Bytes converted_earlier(24, 0x5A);
  const std::string text = "shopping: bread, milk\n";
  const Bytes notes(text.begin(), text.end());
  Bytes cut = picture;
  cut.resize(cut.size() - 5);
  WriteFile(Path("pic.bmp"), picture);
  WriteFile(Path("pic.raw"), converted_earlier);
  WriteFile(Path("photo32.bmp"), photo32);
  WriteFile(Path("notes.txt"), notes);
  WriteFile(Path("cut.bmp"), cut);

  struct Slip {
    std::string input;
    std::string output;
    std::string message;
  };
  const Slip slips[] = {
      // The raw file named first, the picture second.
      {Path("pic.raw"), Path("pic.bmp"), kNotBmp},
      {Path("photo32.bmp"), Path("pic.bmp"), WrongBitCount(32)},
      {Path("cut.bmp"), Path("pic.raw"), kTruncated},
      {Path("notes.txt"), Path("notes.txt"), kNotBmp},
      {Path("notes.txt"), Path("no such folder/x.raw"), kNotBmp},
      {Path("notes.txt"), "/dev/stdout", kNotBmp},
      {Path("photo32.bmp"), Path("new.raw"), WrongBitCount(32)},
  };
  for (const Slip& slip : slips) {
    SCOPED_TRACE(slip.input + " -> " + slip.output);
    const ToolRun run = RunTool({slip.input, slip.output});
    EXPECT_TRUE(Printed(run, Echo(slip.input, slip.output) + slip.message));
    EXPECT_EQ(ReadFile(Path("pic.bmp")), picture);
    EXPECT_EQ(ReadFile(Path("pic.raw")), converted_earlier);
    EXPECT_EQ(ReadFile(Path("photo32.bmp")), photo32);
    EXPECT_EQ(ReadFile(Path("notes.txt")), notes);
    EXPECT_EQ(ReadFile(Path("cut.bmp")), cut);
  }
  EXPECT_FALSE(FileExists(Path("new.raw")));
  EXPECT_FALSE(FileExists(Path("no such folder")));
}

// A relative path means the working folder, an absolute one the root, even
// where a folder in the working folder has the name of one at the root.
TEST_F(ToolTest, PathsMeanWhatTheySayFromTheWorkingFolder) {
  const Bytes pixels = SampleColours(3, 2);
  WriteFile(Path("in.bmp"), MakeBitmap({.width = 3, .height = 2}, pixels));
  // The scratch folder's own absolute path, once more inside itself: a tool
  // that took an absolute path as relative would write there instead.
  const std::filesystem::path scratch = FsPath(dir_);
  const std::filesystem::path mirror = scratch / scratch.relative_path();
  std::filesystem::create_directories(mirror);
  const std::filesystem::path first_part = *scratch.relative_path().begin();
  const std::string unique = scratch.filename().string() + ".raw";
  const std::filesystem::path previous = std::filesystem::current_path();
  std::filesystem::current_path(scratch);

  // "tmp/NAME.raw" beside "/tmp", say.
  const std::string relative = (first_part / unique).generic_string();
  const ToolRun run = RunTool({"in.bmp", relative});
  EXPECT_TRUE(Printed(run, Echo("in.bmp", relative) + kConverted));
  const std::string absolute = Path("absolute.raw");
  const ToolRun absolute_run = RunTool({"in.bmp", absolute});
  EXPECT_TRUE(Printed(absolute_run, Echo("in.bmp", absolute) + kConverted));
  std::filesystem::current_path(previous);

  EXPECT_EQ(ReadFile((scratch / first_part / unique).string()),
            ReferencePack(pixels));
  EXPECT_FALSE(
      std::filesystem::exists(scratch.root_path() / first_part / unique))
      << "a relative path was taken from the root";
  EXPECT_EQ(ReadFile(absolute), ReferencePack(pixels));
  EXPECT_FALSE(std::filesystem::exists(mirror / "absolute.raw"))
      << "an absolute path was taken from the working folder";
}

// The echo lines pass the paths through untouched, even ones that look like
// options or are empty.
TEST_F(ToolTest, EchoesOddArgumentsAsGiven) {
  const ToolRun run = RunTool({"--help", ""});
  EXPECT_TRUE(Printed(run, Echo("--help", "") + kCantOpenInput));
}

// The tool prints no version (it takes no options), but its file holds it,
// for `strings` to find.
TEST(ToolFileTest, HoldsItsVersion) {
  const Bytes file = ReadFile(BRAVIK_PATH);
  const std::string version = "bravik " BRAVIK_VERSION;
  EXPECT_NE(
      std::search(file.begin(), file.end(), version.begin(), version.end()),
      file.end())
      << BRAVIK_PATH << " does not hold \"" << version << "\"";
}

}  // namespace
