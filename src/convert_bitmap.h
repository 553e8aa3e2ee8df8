// The converter: one 24-bit BMP file in, one raw RGB565 file out.
#ifndef BRAVIK_CONVERT_BITMAP_H_
#define BRAVIK_CONVERT_BITMAP_H_

#include <cstddef>
#include <cstdint>

#include "bitmap_headers.h"
#include "outcome.h"

// Converts the BMP at `input_path` into headerless RGB565 words (top row
// first, no filler) at `output_path`, and prints the outcome as one line on
// standard output: the success line, or the reason for the refusal. Nothing
// is returned. The input is judged before the output is touched, so a
// refused picture leaves the output as it was; a failure once the pixels
// are being written leaves it empty.
void ConvertBitmap(const char* input_path, const char* output_path);

// The same conversion with the outcome as a value, and what the headers
// said in `*info`, for the tests, the fuzzer and the web page. `report`, when
// not null, is handed both as soon as the outcome is final, before the
// bytes that a pipe still holds after the pixels are read and dropped (a
// writer that keeps its end open may make that wait); ConvertBitmap prints
// from there.
using OutcomeReport = void (*)(Outcome outcome, const BitmapInfo& info);
Outcome ConvertFiles(const char* input_path, const char* output_path,
                     BitmapInfo* info, OutcomeReport report);

// The input is read this many bytes of whole rows at a time; the widest row
// (10000 pixels, 30000 bytes) fits many times over. Each read and write
// costs a system call, and those are dear next to copying a few bytes, so a
// block is large; rows are converted in place, so that the one block is all
// the cache has to hold.
inline constexpr size_t kInputBlockBytes = size_t{1024} * 1024;
// A block goes out with one gathering write of one piece per row, so it
// holds at most this many rows.
inline constexpr uint64_t kMaxRowsPerBlock = 1024;
// The rows of one block of the picture.
uint64_t RowsPerBlock(const BitmapInfo& info);

#endif  // BRAVIK_CONVERT_BITMAP_H_
