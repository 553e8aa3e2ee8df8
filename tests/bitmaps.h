// Test bitmaps built in memory: any header kind, row order, gap or trailer,
// holding a varied picture; and the reference pack of a picture, written out
// the long way, that the converter's output is checked against. Nothing here
// depends on a test framework or on files.
#ifndef BRAVIK_TESTS_BITMAPS_H_
#define BRAVIK_TESTS_BITMAPS_H_

#include <cstddef>
#include <cstdint>
#include <vector>

using Bytes = std::vector<uint8_t>;

// How to lay out a test bitmap, written with designated initialisers:
// {.width = 5, .height = 3} is the classic 54-byte header, bottom-up rows
// and four-byte row padding; any other field changes that one respect.
struct BitmapLayout {
  int32_t width = 0;
  int32_t height = 0;         // negative: rows stored top row first
  uint32_t header_size = 40;  // 12 writes the OS/2 core header
  uint16_t bit_count = 24;
  uint32_t compression = 0;                      // 3: bit fields with `masks`
  uint32_t masks[3] = {0xFF0000, 0xFF00, 0xFF};  // written when compression 3
  uint32_t gap = 0;      // extra bytes between headers and pixels
  uint32_t trailer = 0;  // bytes after the pixels, counted in bfSize
  bool drop_last_padding = false;
};

// Picture pixels, top row first, blue-green-red, no padding: what a viewer
// would show. `SampleColours` gives a deterministic varied picture.
Bytes SampleColours(int32_t width, int32_t height, uint32_t salt = 1);

// A whole BMP file holding `pixels` (top row first, as from SampleColours).
// Its bfSize is its true length.
Bytes MakeBitmap(const BitmapLayout& layout, const Bytes& pixels);
// The same, holding SampleColours of the layout's size.
Bytes SamplePicture(const BitmapLayout& layout);

// `file` with the `size` bytes at `offset` set to `value`, low byte first.
Bytes Patched(Bytes file, size_t offset, uint32_t value, size_t size = 4);

// The expected tool output for `pixels`: one little-endian word per pixel,
// top row first, written out the long way for comparison.
Bytes ReferencePack(const Bytes& pixels);

#endif  // BRAVIK_TESTS_BITMAPS_H_
