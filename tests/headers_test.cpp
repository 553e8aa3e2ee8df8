// The headers' verdict as a pure function of bytes: for every refusal, the
// value on each side of its boundary, and for an accepted picture, what the
// headers say. Also how many bytes a reader must fetch before the verdict.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "bitmap_headers.h"
#include "bitmaps.h"
#include "tool_messages.h"

namespace {

constexpr uint32_t kUsualMasks[3] = {0xFF0000, 0xFF00, 0xFF};

struct HeaderCase {
  const char* name;
  Bytes file;
  Failure verdict;          // nothing: accepted
  uint16_t bit_count = 24;  // as the refusal names it
};

void PrintTo(const HeaderCase& header, std::ostream* out) {
  *out << header.name;
}

// A picture with `layout`, its header fields then patched.
Bytes With(const BitmapLayout& layout, size_t at = 0, uint32_t value = 0,
           size_t size = 0) {
  const Bytes file = SamplePicture(layout);
  return size == 0 ? file : Patched(file, at, value, size);
}

Bytes Cut(Bytes file, size_t keep) {
  file.resize(keep);
  return file;
}

constexpr BitmapLayout kSmall = {.width = 4, .height = 2};
constexpr BitmapLayout kV5 = {.width = 4, .height = 2, .header_size = 124};
constexpr BitmapLayout kBitFields = {.width = 4,
                                     .height = 2,
                                     .compression = 3,
                                     .masks = {0xFF0000, 0xFF00, 0xFF}};

std::vector<HeaderCase> HeaderCases() {
  const Failure accepted = std::nullopt;
  const Bytes small = SamplePicture(kSmall);
  return {
      // The signature, byte by byte.
      {"SignatureBM", small, accepted},
      {"SignatureAM", Patched(small, 0, 'A', 1), Outcome::kNotBmp},
      {"SignatureBN", Patched(small, 1, 'N', 1), Outcome::kNotBmp},
      {"OnlyB", Bytes{'B'}, Outcome::kNotBmp},
      // Complete headers: every byte of them there, or not a BMP.
      {"CutBeforeHeaderSize", Cut(small, 17), Outcome::kNotBmp},
      {"CutInInfoHeader", Cut(small, 53), Outcome::kNotBmp},
      {"HeadersAndNoPixels", Cut(small, 54), accepted},
      {"CutInMasks", Cut(SamplePicture(kBitFields), 65), Outcome::kNotBmp},
      {"MasksAndNoPixels", Cut(SamplePicture(kBitFields), 66), accepted},
      // Information header sizes in use, and their neighbours (on a file with
      // a 124-byte header, so that none runs past the end).
      {"HeaderSize11", With(kV5, kHeaderSizeAt, 11, 4), Outcome::kNotBmp},
      {"HeaderSize12", With({.width = 4, .height = 2, .header_size = 12}),
       accepted},
      {"HeaderSize13", With(kV5, kHeaderSizeAt, 13, 4), Outcome::kNotBmp},
      {"HeaderSize15", With(kV5, kHeaderSizeAt, 15, 4), Outcome::kNotBmp},
      {"HeaderSize16", With({.width = 4, .height = 2, .header_size = 16}),
       accepted},
      {"HeaderSize64", With({.width = 4, .height = 2, .header_size = 64}),
       accepted},
      {"HeaderSize65", With(kV5, kHeaderSizeAt, 65, 4), Outcome::kNotBmp},
      {"HeaderSize107", With(kV5, kHeaderSizeAt, 107, 4), Outcome::kNotBmp},
      {"HeaderSize108", With({.width = 4, .height = 2, .header_size = 108}),
       accepted},
      {"HeaderSize109", With(kV5, kHeaderSizeAt, 109, 4), Outcome::kNotBmp},
      {"HeaderSize123", With(kV5, kHeaderSizeAt, 123, 4), Outcome::kNotBmp},
      {"HeaderSize124", With(kV5), accepted},
      {"HeaderSize125", With(kV5, kHeaderSizeAt, 125, 4), Outcome::kNotBmp},
      // The bit count.
      {"BitCount23", With(kSmall, kBitCountAt, 23, 2), Outcome::kWrongBitCount,
       23},
      {"BitCount25", With(kSmall, kBitCountAt, 25, 2), Outcome::kWrongBitCount,
       25},
      {"BitCount0Rle",
       With({.width = 4, .height = 2, .bit_count = 0, .compression = 1}),
       Outcome::kWrongBitCount, 0},
      {"BitCount0Jpeg",
       With({.width = 4, .height = 2, .bit_count = 0, .compression = 4}),
       Outcome::kCompressed, 0},
      {"BitCount0Png",
       With({.width = 4, .height = 2, .bit_count = 0, .compression = 5}),
       Outcome::kCompressed, 0},
      {"BitCount0Compression6",
       With({.width = 4, .height = 2, .bit_count = 0, .compression = 6}),
       Outcome::kWrongBitCount, 0},
      {"BitCountInCoreHeader",
       With({.width = 4, .height = 2, .header_size = 12, .bit_count = 32}),
       Outcome::kWrongBitCount, 32},
      // The size limit, each side and both row orders.
      {"Width10000", With(kSmall, kWidthAt, 10000, 4), accepted},
      {"Width10001", With(kSmall, kWidthAt, 10001, 4), Outcome::kTooLarge},
      {"Height10000", With(kSmall, kHeightAt, 10000, 4), accepted},
      {"Height10001", With(kSmall, kHeightAt, 10001, 4), Outcome::kTooLarge},
      {"HeightMinus10000",
       With(kSmall, kHeightAt, static_cast<uint32_t>(-10000), 4), accepted},
      {"HeightMinus10001",
       With(kSmall, kHeightAt, static_cast<uint32_t>(-10001), 4),
       Outcome::kTooLarge},
      {"HeightMinInt", With(kSmall, kHeightAt, 0x80000000, 4),
       Outcome::kTooLarge},
      {"CoreWidth10001",
       With({.width = 4, .height = 2, .header_size = 12}, 18, 10001, 2),
       Outcome::kTooLarge},
      // The width's sign: -1 has a row stride of nothing.
      {"Width0", With(kSmall, kWidthAt, 0, 4), accepted},
      {"WidthMinus1", With(kSmall, kWidthAt, static_cast<uint32_t>(-1), 4),
       Outcome::kNotBmp},
      {"WidthMinInt", With(kSmall, kWidthAt, 0x80000000, 4), Outcome::kNotBmp},
      // Where the pixels start: not inside the headers, nor the masks.
      {"PixelsRightBehindHeaders", With(kSmall, kOffBitsAt, 54, 4), accepted},
      {"PixelsInLastHeaderByte", With(kSmall, kOffBitsAt, 53, 4),
       Outcome::kNotBmp},
      {"PixelsInsideV5Header", With(kV5, kOffBitsAt, 137, 4), Outcome::kNotBmp},
      {"PixelsRightBehindMasks", With(kBitFields, kOffBitsAt, 66, 4), accepted},
      {"PixelsInLastMaskByte", With(kBitFields, kOffBitsAt, 65, 4),
       Outcome::kNotBmp},
      // The compression.
      {"Rle8", With({.width = 4, .height = 2, .compression = 1}),
       Outcome::kCompressed},
      {"Rle4", With({.width = 4, .height = 2, .compression = 2}),
       Outcome::kCompressed},
      {"BitFieldsUsual", SamplePicture(kBitFields), accepted},
      {"BitFieldsUsualInV2Header",
       With({.width = 4, .height = 2, .header_size = 52, .compression = 3}),
       accepted},
      {"BitFieldsUsualInV5Header",
       With({.width = 4, .height = 2, .header_size = 124, .compression = 3}),
       accepted},
      {"BitFieldsRedMaskOff",
       Patched(SamplePicture(kBitFields), 54, 0xFF0001, 4),
       Outcome::kCompressed},
      {"BitFieldsGreenMaskOff",
       Patched(SamplePicture(kBitFields), 58, 0xFF01, 4), Outcome::kCompressed},
      {"BitFieldsBlueMaskOff", Patched(SamplePicture(kBitFields), 62, 0x1FF, 4),
       Outcome::kCompressed},
      // In an OS/2 2.x header, 3 is Huffman coding.
      {"Os2Huffman",
       With({.width = 4, .height = 2, .header_size = 64, .compression = 3}),
       Outcome::kCompressed},
  };
}

class HeadersTest : public ::testing::TestWithParam<HeaderCase> {};

TEST_P(HeadersTest, GiveTheirVerdict) {
  const HeaderCase& header = GetParam();
  BitmapInfo info{};
  const Failure verdict =
      ParseHeaders(header.file.data(), header.file.size(), &info);
  EXPECT_EQ(verdict, header.verdict);
  if (verdict == Outcome::kWrongBitCount || verdict == Outcome::kCompressed) {
    EXPECT_EQ(info.bit_count, header.bit_count);
  }
}

INSTANTIATE_TEST_SUITE_P(Boundaries, HeadersTest,
                         ::testing::ValuesIn(HeaderCases()),
                         [](const ::testing::TestParamInfo<HeaderCase>& info) {
                           return std::string(info.param.name);
                         });

// What an accepted picture's headers say, whatever their kind.
TEST(HeadersInfoTest, TellWhereThePixelsAreAndHowTheyLie) {
  struct InfoCase {
    BitmapLayout layout;
    uint32_t header_bytes;
  };
  const InfoCase cases[] = {
      {{.width = 5, .height = 3}, 54},
      {{.width = 5, .height = 3, .header_size = 12, .gap = 7}, 26},
      {{.width = 5, .height = -3, .gap = 3}, 54},
      {{.width = 7, .height = 2, .header_size = 124, .gap = 100}, 138},
      {{.width = 3,
        .height = 9,
        .compression = 3,
        .masks = {kUsualMasks[0], kUsualMasks[1], kUsualMasks[2]}},
       66},
  };
  for (const InfoCase& test : cases) {
    const Bytes file = SamplePicture(test.layout);
    BitmapInfo info{};
    ASSERT_EQ(ParseHeaders(file.data(), file.size(), &info), std::nullopt);
    EXPECT_EQ(info.width, test.layout.width);
    EXPECT_EQ(info.height, test.layout.height);
    EXPECT_EQ(info.header_bytes, test.header_bytes);
    EXPECT_EQ(info.pixel_offset, test.header_bytes + test.layout.gap);
    EXPECT_EQ(info.file_size, file.size());
    // The last row's padding is not needed.
    const uint64_t stride =
        (static_cast<uint64_t>(test.layout.width) * 3 + 3) / 4 * 4;
    EXPECT_EQ(PixelDataEnd(info),
              info.pixel_offset + stride * (CountRows(info) - 1) +
                  static_cast<uint64_t>(test.layout.width) * 3);
    EXPECT_EQ(OutputSize(info),
              static_cast<uint64_t>(test.layout.width) * CountRows(info) * 2);
  }
}

// A reader fetches the headers in steps, and never a byte past them: the
// signature, then the information header's size, then that header, then
// masks only where the rest has passed and they follow it.
TEST(HeaderBytesTest, AreFetchedInStepsAndNoFurther) {
  struct StepCase {
    const char* name;
    Bytes file;
    std::vector<size_t> steps;  // what is asked for, having each before
  };
  const StepCase cases[] = {
      {"Plain", SamplePicture(kSmall), {2, 18, 54, 54}},
      {"CoreHeader",
       SamplePicture({.width = 4, .height = 2, .header_size = 12}),
       {2, 18, 26, 26}},
      {"BitFieldsBehindHeader", SamplePicture(kBitFields), {2, 18, 54, 66, 66}},
      {"BitFieldsRefusedBitCount",
       Patched(SamplePicture(kBitFields), kBitCountAt, 32, 2),
       {2, 18, 54, 54}},
      {"NotABmp", Bytes{'G', 'I', 'F', '8'}, {2, 2}},
      {"UnknownHeaderSize", With(kV5, kHeaderSizeAt, 100, 4), {2, 18, 18}},
  };
  for (const StepCase& test : cases) {
    SCOPED_TRACE(test.name);
    size_t have = 0;
    for (const size_t step : test.steps) {
      EXPECT_EQ(CountHeaderBytes(test.file.data(), have), step)
          << "having " << have;
      have = step;
    }
  }
}

}  // namespace
