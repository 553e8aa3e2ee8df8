// What the headers of a BMP file say about its pixels, worked out from bytes
// alone: no file, no reading, no state.
//
// A BMP file is a 14-byte file header, an information header, and rows of
// pixels where the file header says they start. All fields are
// little-endian; the offsets below count from the start of the file.
//
//    0  "BM"
//    2  bfSize       the whole file, as its writer counted it
//   10  bfOffBits    where the first row starts
//   14  biSize       the information header's size, which tells its kind:
//                      12        OS/2 1.x: 16-bit width and height
//                      16 to 64  OS/2 2.x: the 40-byte layout, cut short
//                                (missing fields count as zero) or longer
//                      40        Windows; bit fields keep their three masks
//                                right behind it
//                      52, 56    Windows, the masks inside
//                      108, 124  Windows V4 and V5: colour space and profile
//                                fields, ignored
//   18  biWidth      32-bit (16-bit at 18 in the OS/2 1.x header)
//   22  biHeight     32-bit, negative when rows are stored top row first
//                    (16-bit at 20, always bottom row first)
//   28  biBitCount   must be 24 (at 24 in the OS/2 1.x header)
//   30  biCompression  0, or 3 (bit fields) with the usual masks
//   54  the red, green and blue masks of bit fields
//
// A row is width x 3 bytes, blue, green, red, padded to a multiple of four;
// rows are stored bottom row first unless the height is negative.
#ifndef BRAVIK_BITMAP_HEADERS_H_
#define BRAVIK_BITMAP_HEADERS_H_

#include <cstddef>
#include <cstdint>

#include "outcome.h"

// What the headers say, as far as they were read.
struct BitmapInfo {
  uint32_t file_size;     // bfSize: the whole file, as its writer counted it
  uint32_t pixel_offset;  // bfOffBits: where the first row starts
  int32_t width;
  int32_t height;  // negative: rows stored top row first
  uint16_t bit_count;
  uint32_t compression;
  uint32_t header_bytes;  // the headers' own bytes, masks included
};

// The most bytes the headers take: a file header, the largest information
// header and three masks.
inline constexpr size_t kMaxHeaderBytes = 14 + 124 + 12;
inline constexpr int64_t kMaxSide = 10000;

// How many bytes from the start of the file the headers take, as far as the
// first `size` of them (at `bytes`) tell: 18 to learn the information
// header's size, then all of that header, then three masks behind a 40-byte
// one once the rest has passed. Never more than kMaxHeaderBytes. A reader
// that has fewer reads up to that many and asks again, until it has them or
// the file has ended.
size_t CountHeaderBytes(const uint8_t* bytes, size_t size);

// The verdict on the headers in the first `size` bytes of a file: nothing
// when they describe a picture the tool converts, or the refusal, tested in
// the order the messages are promised (signature, complete headers of a
// known size, bit count, size, then layout and compression). A file that
// ends inside its headers is not a valid BMP. Fills `*info` as far as it
// got, so that a refusal can name the bit count.
Failure ParseHeaders(const uint8_t* bytes, size_t size, BitmapInfo* info);

// The number of rows: the height's magnitude, taken in 64 bits since
// -2147483648 has no 32-bit one.
uint64_t CountRows(const BitmapInfo& info);
// Bytes from one row's start to the next: rows are padded to a multiple of
// four bytes.
uint64_t RowStride(const BitmapInfo& info);
// The byte just past the last pixel the picture needs, the final row's
// padding not counted; 0 for a picture without pixels.
uint64_t PixelDataEnd(const BitmapInfo& info);
// The length of the converted picture: two bytes a pixel.
uint64_t OutputSize(const BitmapInfo& info);

#endif  // BRAVIK_BITMAP_HEADERS_H_
