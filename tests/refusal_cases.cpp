/*
 * Builds the case tables the refusal and trailer tests run. Each case starts from a SamplePicture
 * and is then altered with Patched, which overwrites a little-endian value of a given width at a
 * header offset, or with Cut, which shortens the file. RefusalCases pairs each broken file with
 * the one message the tool must print for it. TrailerCases pairs each well-formed picture with how
 * many of its final bytes must stay unread. The PrintTo overloads let googletest name a case in
 * its listings.
 */
#include "refusal_cases.h"

#include <cstddef>
#include <cstdint>

#include "tool_messages.h"

// Found by googletest through argument-dependent lookup, since RefusalCase lives in the global
// namespace next to this overload.
void PrintTo(const RefusalCase& refusal, std::ostream* out) {
  *out << refusal.name;
}

namespace {

// A small picture of varied colours to start from.
Bytes Valid(const BitmapLayout& layout = {.width = 4, .height = 2}) {
  // Fields the caller does not name keep BitmapLayout's defaults, so most cases vary just the one
  // field that breaks the rule they test.
  return SamplePicture(layout);
}

// Takes the file by value, so the caller's vector is shortened in place and handed back without
// touching any other copy.
Bytes Cut(Bytes file, size_t keep) {
  file.resize(keep);
  return file;
}

}  // namespace

// Several cases pin down the order of the checks. SignatureBeforeBitCount writes 'M' | ('B' << 8),
// the two signature bytes swapped, onto a 32-bit picture that would otherwise get
// WrongBitCount(32). BitCountBeforeSize pairs a bit count of 1 with width 10001.
// SizeBeforeCompression pairs RLE8 with height 10001. Rle8WithBitCount0 gets WrongBitCount(0)
// where JPEG and PNG with count 0 get kCompressed. CoreHeader65535Square patches the 2-byte width
// and height of a 12-byte core header at offsets 18 and 20 to 0xFFFF, the largest that header can
// hold.
std::vector<RefusalCase> RefusalCases() {
  // LastRowCutShort keeps 54 + 16 * 2 + 14 = 100 bytes: the header, two 16-byte rows, and 14 bytes
  // of the last row. NoPixelsAtAll keeps 26 bytes, the 14-byte file header plus the 12-byte core
  // header, so not one pixel byte is left. PixelOffsetMax points the pixels at 0xFFFFFFFF, far
  // past the end of any file here.
  return {
      // Signature.
      {"NoSignature", Patched(Valid(), 0, 'P' | ('6' << 8), 2), kNotBmp},
      {"SignatureBeforeBitCount",
       Patched(Valid({.width = 4, .height = 2, .bit_count = 32}), 0,
               'M' | ('B' << 8), 2),
       kNotBmp},
      {"Empty", Bytes{}, kNotBmp},
      {"OneByte", Bytes{'B'}, kNotBmp},
      // A complete header of a size some BMP uses. The odd sizes go on a
      // file with a 124-byte header, so each is refused for its value, not
      // for running past the end of the file.
      {"HeaderCutBeforeBitCount",
       Cut(Valid({.width = 4, .height = 2, .bit_count = 32}), 27), kNotBmp},
      {"HeaderSize0",
       Patched(Valid({.width = 4, .height = 2, .header_size = 124}),
               kHeaderSizeAt, 0),
       kNotBmp},
      {"HeaderSize11",
       Patched(Valid({.width = 4, .height = 2, .header_size = 124}),
               kHeaderSizeAt, 11),
       kNotBmp},
      {"HeaderSize13",
       Patched(Valid({.width = 4, .height = 2, .header_size = 124}),
               kHeaderSizeAt, 13),
       kNotBmp},
      {"HeaderSize15",
       Patched(Valid({.width = 4, .height = 2, .header_size = 124}),
               kHeaderSizeAt, 15),
       kNotBmp},
      {"HeaderSize65",
       Patched(Valid({.width = 4, .height = 2, .header_size = 124}),
               kHeaderSizeAt, 65),
       kNotBmp},
      {"HeaderSize100",
       Patched(Valid({.width = 4, .height = 2, .header_size = 124}),
               kHeaderSizeAt, 100),
       kNotBmp},
      {"HeaderSize125",
       Patched(Valid({.width = 4, .height = 2, .header_size = 124}),
               kHeaderSizeAt, 125),
       kNotBmp},
      {"HeaderSizeMax",
       Patched(Valid({.width = 4, .height = 2, .header_size = 124}),
               kHeaderSizeAt, 0xFFFFFFFF),
       kNotBmp},
      // Bit count.
      {"BitCount32", Valid({.width = 4, .height = 2, .bit_count = 32}),
       WrongBitCount(32)},
      {"BitCount16", Valid({.width = 4, .height = 2, .bit_count = 16}),
       WrongBitCount(16)},
      {"BitCount8InCoreHeader",
       Valid({.width = 4, .height = 2, .header_size = 12, .bit_count = 8}),
       WrongBitCount(8)},
      {"BitCount0", Patched(Valid(), kBitCountAt, 0, 2), WrongBitCount(0)},
      {"BitCount65535", Patched(Valid(), kBitCountAt, 65535, 2),
       WrongBitCount(65535)},
      {"BitCountBeforeSize",
       Valid({.width = 10001, .height = 1, .bit_count = 1}), WrongBitCount(1)},
      // JPEG and PNG payloads have no bit count of their own: 0.
      {"JpegWithBitCount0",
       Valid({.width = 4,
              .height = 2,
              .header_size = 124,
              .bit_count = 0,
              .compression = 4}),
       kCompressed},
      {"PngWithBitCount0",
       Valid({.width = 4,
              .height = 2,
              .header_size = 108,
              .bit_count = 0,
              .compression = 5}),
       kCompressed},
      {"Rle8WithBitCount0",
       Valid({.width = 4, .height = 2, .bit_count = 0, .compression = 1}),
       WrongBitCount(0)},
      // Size.
      {"Width10001", Valid({.width = 10001, .height = 1}), kTooLarge},
      {"Height10001", Valid({.width = 1, .height = 10001}), kTooLarge},
      {"TopDownHeight10001", Valid({.width = 1, .height = -10001}), kTooLarge},
      {"CoreHeaderWidth10001",
       Valid({.width = 10001, .height = 1, .header_size = 12}), kTooLarge},
      {"SizeBeforeCompression",
       Valid({.width = 1, .height = 10001, .compression = 1}), kTooLarge},
      // -2147483648 has no positive 32-bit counterpart to take the size of.
      {"HeightMinInt", Patched(Valid(), kHeightAt, 0x80000000), kTooLarge},
      {"WidthMaxInt", Patched(Valid(), kWidthAt, 0x7FFFFFFF), kTooLarge},
      {"CoreHeader65535Square",
       Patched(Patched(Valid({.width = 1, .height = 1, .header_size = 12}), 18,
                       0xFFFF, 2),
               20, 0xFFFF, 2),
       kTooLarge},
      // Layout: the width's sign, where the pixels start.
      {"NegativeWidth", Patched(Valid(), kWidthAt, static_cast<uint32_t>(-4)),
       kNotBmp},
      {"WidthMinInt", Patched(Valid(), kWidthAt, 0x80000000), kNotBmp},
      {"PixelOffsetZero", Patched(Valid(), kOffBitsAt, 0), kNotBmp},
      {"PixelsStartInsideHeader", Patched(Valid(), kOffBitsAt, 53), kNotBmp},
      {"PixelsStartInsideV5Header",
       Patched(Valid({.width = 4, .height = 2, .header_size = 124}), kOffBitsAt,
               54),
       kNotBmp},
      {"PixelsStartInsideMasks",
       Patched(Valid({.width = 4,
                      .height = 2,
                      .compression = 3,
                      .masks = {0xFF0000, 0xFF00, 0xFF}}),
               kOffBitsAt, 54),
       kNotBmp},
      // Compression.
      {"Rle8", Valid({.width = 4, .height = 2, .compression = 1}), kCompressed},
      {"Jpeg",
       Valid({.width = 4, .height = 2, .header_size = 124, .compression = 4}),
       kCompressed},
      {"Png",
       Valid({.width = 4, .height = 2, .header_size = 108, .compression = 5}),
       kCompressed},
      // In an OS/2 2.x header, 3 is Huffman coding and 4 is RLE24.
      {"Os2Huffman",
       Valid({.width = 4, .height = 2, .header_size = 64, .compression = 3}),
       kCompressed},
      {"Os2Rle24",
       Valid({.width = 4, .height = 2, .header_size = 64, .compression = 4}),
       kCompressed},
      {"BitFieldsSwapped",
       Valid({.width = 4,
              .height = 2,
              .compression = 3,
              .masks = {0xFF, 0xFF00, 0xFF0000}}),
       kCompressed},
      {"BitFields565InV5Header",
       Valid({.width = 4,
              .height = 2,
              .header_size = 124,
              .compression = 3,
              .masks = {0xF800, 0x7E0, 0x1F}}),
       kCompressed},
      // Length of the pixel data.
      {"LastRowCutShort",
       Cut(Valid({.width = 5, .height = 3}), 54 + 16 * 2 + 14), kTruncated},
      {"EndsInTheGapBeforePixels",
       Cut(Valid({.width = 5, .height = 3, .gap = 64}), 54 + 32), kTruncated},
      {"NoPixelsAtAll",
       Cut(Valid({.width = 1, .height = 1, .header_size = 12}), 26),
       kTruncated},
      {"PixelOffsetMax", Patched(Valid(), kOffBitsAt, 0xFFFFFFFF), kTruncated},
      // The end of the pixel data lies past 2^32 + 2^31: 64-bit arithmetic
      // or bust.
      {"PixelOffsetMaxLargestTopDownPicture",
       Patched(
           Patched(Patched(Valid(), kOffBitsAt, 0xFFFFFFFF), kWidthAt, 10000),
           kHeightAt, static_cast<uint32_t>(-10000)),
       kTruncated},
      // 200 MB of output promised by a 60-byte file.
      {"Claims10000x10000In60Bytes",
       Cut(Patched(Patched(Valid(), kWidthAt, 10000), kHeightAt, 10000), 60),
       kTruncated},
  };
}

void PrintTo(const TrailerCase& trailer, std::ostream* out) {
  *out << trailer.name;
}

// Each case's left_over counts the final bytes the tool must leave unread. It is 0 where the
// declared file size covers the whole file.
std::vector<TrailerCase> TrailerCases() {
  // Bytes past the end the file header declares. A 5 by 3 picture is followed by 1000 bytes of
  // 0xEE, so exactly those 1000 must stay in the pipe.
  Bytes beyond = SamplePicture({.width = 5, .height = 3});
  beyond.resize(beyond.size() + 1000, 0xEE);
  // FileSizeShortOfThePixels declares a file size of 54, less than the header and pixels. The
  // pixels must still be read, but the 1000-byte trailer beyond them must not be, hence a
  // left_over of 1000.
  return {
      // Larger than a pipe's buffer, as a colour profile can be.
      {"TrailerCountedInTheFileSize",
       SamplePicture({.width = 37, .height = 23, .trailer = 300000}), 0},
      {"TrailerOfAPictureWithoutPixels",
       SamplePicture({.width = 0, .height = 5, .trailer = 100000}), 0},
      {"BytesBeyondTheFileSize", beyond, 1000},
      {"FileSizeShortOfThePixels",
       Patched(SamplePicture({.width = 4, .height = 3, .trailer = 1000}),
               kFileSizeAt, 54),
       1000},
      {"LastRowWithoutPadding",
       SamplePicture({.width = 5, .height = 3, .drop_last_padding = true}), 0},
  };
}
