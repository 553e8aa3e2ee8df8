// Streams a 24-bit BMP into raw RGB565.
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
//
// The input is read in blocks of whole rows, each converted in place and
// written with one gathering write, its rows put top row first. A regular
// file is read in the order that gives the top rows first (from its last
// block back to its first, for the usual bottom-up file), so the output
// grows strictly front to back: its length never counts a byte that is not
// final. A pipe or FIFO can only be read front to back; its blocks land at
// their place in the output instead. Memory is one fixed block, whatever the
// picture.
#include "convert_bitmap.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>

#include "convert_row.h"
#include "platform.h"

namespace {

// Every way a run can end. Each has exactly one message.
enum class Outcome {
  kConverted,
  kCantOpenInput,
  kCantOpenOutput,
  kSameFile,
  kOutputIsStandardOutput,
  kNotBmp,
  kWrongBitCount,
  kTooLarge,
  kCompressed,
  kTruncated,
  kCantWrite,
};

// What a step that can fail gives back: nothing when it did its work, or the
// outcome that ends the run.
using Failure = std::optional<Outcome>;

constexpr int64_t kMaxSide = 10000;

// The layout above.
constexpr size_t kFileSizeAt = 2;
constexpr size_t kPixelOffsetAt = 10;
constexpr size_t kInfoAt = 14;
constexpr size_t kWidthAt = 18;
constexpr size_t kHeightAt = 22;
constexpr size_t kCoreHeightAt = 20;
constexpr size_t kBitCountAt = 28;
constexpr size_t kCoreBitCountAt = 24;
constexpr size_t kCompressionAt = 30;
constexpr uint32_t kCoreHeaderSize = 12;
constexpr uint32_t kInfoHeaderSize = 40;
constexpr uint32_t kLargestHeaderSize = 124;
constexpr uint32_t kMaskBytes = 12;

constexpr uint32_t kBitFields = 3;
constexpr uint32_t kJpeg = 4;
constexpr uint32_t kPng = 5;

// Input is read this many bytes of whole rows at a time; the widest row
// (10000 pixels, 30000 bytes) fits many times over. Each read and write
// costs a system call, and those are dear next to copying a few bytes, so a
// block is large; rows are converted in place, so that the one block is all
// the cache has to hold.
constexpr size_t kInputBlockBytes = size_t{1024} * 1024;
// A block goes out with one gathering write of one piece per row.
constexpr size_t kMaxRowsPerBlock = kMaxWritePieces;
// How many blocks ahead of the one being converted a file read from its end
// is asked for. Cold on a virtual disk, such a file took 2.3 times as long
// as the I/O floor with no read-ahead, 1.6 with one block, 1.2 to 1.35 with
// four to thirty-two (about what a plain copy read backwards takes). Asked
// of a file read front to back, the same hints got in the way of the
// system's own read-ahead (0.9 times the floor without them, 1.27 with).
constexpr uint64_t kBlocksAhead = 4;

uint8_t input_block[kInputBlockBytes];
WritePiece row_pieces[kMaxRowsPerBlock];

// What the headers say about the pixel array.
struct Bitmap {
  uint32_t file_size;     // bfSize: the whole file, as its writer counted it
  uint32_t pixel_offset;  // bfOffBits: where the first row starts
  int32_t width;
  int32_t height;  // negative: rows stored top row first
  uint16_t bit_count;
  uint32_t compression;
  uint64_t header_end;  // bytes read so far: headers and any masks
};

// The number of rows: the height's magnitude, taken in 64 bits since
// -2147483648 has no 32-bit one.
uint64_t CountRows(const Bitmap& bitmap) {
  return static_cast<uint64_t>(std::abs(static_cast<int64_t>(bitmap.height)));
}

// Bytes from one row's start to the next: rows are padded to a multiple of
// four bytes.
uint64_t RowStride(const Bitmap& bitmap) {
  return (static_cast<uint64_t>(bitmap.width) * 3 + 3) & ~uint64_t{3};
}

uint16_t ReadLe16(const uint8_t* bytes) {
  return static_cast<uint16_t>(bytes[0] | (bytes[1] << 8));
}

uint32_t ReadLe32(const uint8_t* bytes) {
  return static_cast<uint32_t>(bytes[0]) |
         (static_cast<uint32_t>(bytes[1]) << 8) |
         (static_cast<uint32_t>(bytes[2]) << 16) |
         (static_cast<uint32_t>(bytes[3]) << 24);
}

// Windows headers (40, 52, 56, 108, 124 bytes) as opposed to OS/2 2.x ones,
// which may be any size from 16 to 64 and give compression 3 another meaning.
bool IsWindowsHeader(uint32_t header_size) {
  return header_size == kInfoHeaderSize || header_size == 52 ||
         header_size == 56 || header_size == 108 ||
         header_size == kLargestHeaderSize;
}

bool IsKnownHeaderSize(uint32_t header_size) {
  return header_size == kCoreHeaderSize ||
         (header_size >= 16 && header_size <= 64) || header_size == 108 ||
         header_size == kLargestHeaderSize;
}

// Bit fields are only plain pixels when they name the usual byte positions.
bool AreUsualMasks(const uint8_t* masks) {
  return ReadLe32(masks) == 0xFF0000 && ReadLe32(masks + 4) == 0xFF00 &&
         ReadLe32(masks + 8) == 0xFF;
}

// Reads the header bytes from `from` up to `to`: a file that ends first is no
// BMP, and a read error means the input cannot be read at all.
Failure ReadHeaderBytes(FileHandle input, uint8_t* header, size_t from,
                        size_t to) {
  const int64_t got = ReadFully(input, header + from, to - from);
  if (got < 0) {
    return Outcome::kCantOpenInput;
  }
  if (static_cast<uint64_t>(got) < to - from) {
    return Outcome::kNotBmp;
  }
  return std::nullopt;
}

// Reads the file and information headers (and bit-field masks that follow a
// 40-byte header) and tests them, in the order the messages are promised:
// signature, complete header, bit count, size, then layout and compression.
Failure ReadHeaders(FileHandle input, Bitmap* bitmap) {
  // Fields beyond a short header's declared size count as zero.
  uint8_t header[kInfoAt + kLargestHeaderSize + kMaskBytes] = {};
  if (const Failure failure = ReadHeaderBytes(input, header, 0, 2)) {
    return failure;
  }
  if (header[0] != 'B' || header[1] != 'M') {
    return Outcome::kNotBmp;
  }
  // The rest of the file header and the information header's size.
  if (const Failure failure = ReadHeaderBytes(input, header, 2, kInfoAt + 4)) {
    return failure;
  }
  const uint32_t header_size = ReadLe32(header + kInfoAt);
  if (!IsKnownHeaderSize(header_size)) {
    return Outcome::kNotBmp;
  }
  bitmap->header_end = kInfoAt + header_size;
  if (const Failure failure =
          ReadHeaderBytes(input, header, kInfoAt + 4, bitmap->header_end)) {
    return failure;
  }

  bitmap->file_size = ReadLe32(header + kFileSizeAt);
  bitmap->pixel_offset = ReadLe32(header + kPixelOffsetAt);
  if (header_size == kCoreHeaderSize) {
    bitmap->width = ReadLe16(header + kWidthAt);
    bitmap->height = ReadLe16(header + kCoreHeightAt);
    bitmap->bit_count = ReadLe16(header + kCoreBitCountAt);
    bitmap->compression = 0;
  } else {
    bitmap->width = static_cast<int32_t>(ReadLe32(header + kWidthAt));
    bitmap->height = static_cast<int32_t>(ReadLe32(header + kHeightAt));
    bitmap->bit_count = ReadLe16(header + kBitCountAt);
    bitmap->compression = ReadLe32(header + kCompressionAt);
  }

  if (bitmap->bit_count != 24) {
    // A JPEG or PNG payload has no bit count of its own: it is compressed,
    // whatever its depth.
    const bool embedded_image =
        bitmap->compression == kJpeg || bitmap->compression == kPng;
    return bitmap->bit_count == 0 && embedded_image ? Outcome::kCompressed
                                                    : Outcome::kWrongBitCount;
  }
  if (bitmap->width > kMaxSide ||
      CountRows(*bitmap) > static_cast<uint64_t>(kMaxSide)) {
    return Outcome::kTooLarge;
  }
  if (bitmap->width < 0 || bitmap->pixel_offset < bitmap->header_end) {
    return Outcome::kNotBmp;
  }
  if (bitmap->compression == kBitFields && IsWindowsHeader(header_size)) {
    if (header_size == kInfoHeaderSize) {
      // The masks lie right behind a 40-byte header, before the pixels.
      if (bitmap->pixel_offset < bitmap->header_end + kMaskBytes) {
        return Outcome::kNotBmp;
      }
      bitmap->header_end += kMaskBytes;
      if (const Failure failure =
              ReadHeaderBytes(input, header, bitmap->header_end - kMaskBytes,
                              bitmap->header_end)) {
        return failure;
      }
    }
    if (!AreUsualMasks(header + kInfoAt + kInfoHeaderSize)) {
      return Outcome::kCompressed;
    }
    return std::nullopt;
  }
  if (bitmap->compression != 0) {
    return Outcome::kCompressed;
  }
  return std::nullopt;
}

// Reads and drops `count` bytes of an input that cannot seek.
Failure ReadThrough(FileHandle input, uint64_t count) {
  while (count > 0) {
    const size_t chunk =
        static_cast<size_t>(std::min<uint64_t>(count, kInputBlockBytes));
    const int64_t got = ReadFully(input, input_block, chunk);
    if (got < 0) {
      return Outcome::kCantOpenInput;
    }
    if (static_cast<uint64_t>(got) < chunk) {
      return Outcome::kTruncated;
    }
    count -= chunk;
  }
  return std::nullopt;
}

// Converts every row and writes it, reading no byte past the last pixel.
//
// Rows are taken in blocks counted from the start of the pixel array. A
// regular file is read block by block in the order that gives the picture's
// top rows first (rows stored bottom row first: from the last block back to
// the first), so the output is written strictly front to back: at every
// moment its length counts only finished bytes, and a run ended by any means,
// however abrupt, leaves it short. Anything else is read front to back as it
// comes; rows stored bottom row first then land block by block at their
// place, which needs an output that can seek once there is more than one
// block.
Failure ConvertPixels(FileHandle input, bool seekable, FileHandle output,
                      const Bitmap& bitmap) {
  const bool top_down = bitmap.height < 0;
  const uint64_t width = static_cast<uint64_t>(bitmap.width);
  const uint64_t rows = CountRows(bitmap);
  const uint64_t stride = RowStride(bitmap);
  const uint64_t words_per_row = width * 2;
  const uint64_t rows_per_block =
      std::min<uint64_t>(kInputBlockBytes / stride, kMaxRowsPerBlock);
  const uint64_t blocks = (rows + rows_per_block - 1) / rows_per_block;
  const bool backwards = seekable && !top_down;
  const bool in_order = seekable || top_down || blocks == 1;

  for (uint64_t n = 0; n < blocks; ++n) {
    const uint64_t block = backwards ? blocks - 1 - n : n;
    const uint64_t first = block * rows_per_block;
    const uint64_t count = std::min(rows_per_block, rows - first);
    // The last row's padding is not needed, and some writers leave it out:
    // a pipe whose writer stays open must not be waited on for it.
    const size_t wanted =
        first + count == rows
            ? static_cast<size_t>(count * stride - stride + width * 3)
            : static_cast<size_t>(count * stride);
    int64_t got = 0;
    if (seekable) {
      got = ReadFullyAt(input, input_block, wanted,
                        bitmap.pixel_offset + first * stride);
      // The system reads ahead of a file read front to back by itself, but
      // not of one read from its end: there blocks are asked for a few
      // ahead while this one is converted, the next kBlocksAhead by the
      // first block and the one kBlocksAhead on by each later one.
      for (uint64_t ahead = n == 0 ? 1 : kBlocksAhead;
           backwards && ahead <= kBlocksAhead && n + ahead < blocks; ++ahead) {
        AdviseWillRead(
            input,
            bitmap.pixel_offset + (block - ahead) * rows_per_block * stride,
            rows_per_block * stride);
      }
    } else {
      got = ReadFully(input, input_block, wanted);
    }
    if (got < 0) {
      return Outcome::kCantOpenInput;
    }
    if (static_cast<uint64_t>(got) < wanted) {
      return Outcome::kTruncated;
    }
    // A row's words are never longer than its pixels, so they overwrite only
    // its own pixels and those of rows already converted.
    for (uint64_t i = 0; i < count; ++i) {
      uint8_t* words = input_block + i * words_per_row;
      ConvertRow(input_block + i * stride, words, bitmap.width);
      const uint64_t slot = top_down ? i : count - 1 - i;
      row_pieces[slot] = {words, static_cast<size_t>(words_per_row)};
    }
    // The block's rows, top to bottom, sit side by side in the output.
    const uint64_t top_row = top_down ? first : rows - first - count;
    const bool written =
        in_order ? WritePieces(output, row_pieces, static_cast<int>(count))
                 : WritePiecesAt(output, row_pieces, static_cast<int>(count),
                                 top_row * words_per_row);
    if (!written) {
      return Outcome::kCantWrite;
    }
  }
  return std::nullopt;
}

// The byte just past the last pixel the picture needs, the final row's
// padding not counted; 0 for a picture without pixels.
uint64_t PixelDataEnd(const Bitmap& bitmap) {
  const uint64_t width = static_cast<uint64_t>(bitmap.width);
  const uint64_t rows = CountRows(bitmap);
  if (width == 0 || rows == 0) {
    return 0;
  }
  return bitmap.pixel_offset + RowStride(bitmap) * (rows - 1) + width * 3;
}

// A regular file (or a disk) is read where each block lies; anything else
// (a pipe, a FIFO) only front to back, as it comes.
bool CanReadAtAnyOffset(const FileStatus& input_status) {
  return input_status.kind == FileKind::kRegular ||
         input_status.kind == FileKind::kBlockDevice;
}

// Everything the input says of itself: its headers and, where its length is
// known, that it holds every pixel. Nothing else is touched yet, so a
// refusal here (a slip of the arguments, say) leaves the output as it was.
Failure JudgeInput(FileHandle input, const FileStatus& input_status,
                   Bitmap* bitmap) {
  if (const Failure failure = ReadHeaders(input, bitmap)) {
    return failure;
  }
  if (CanReadAtAnyOffset(input_status) &&
      input_status.size < PixelDataEnd(*bitmap)) {
    return Outcome::kTruncated;
  }
  return std::nullopt;
}

// The pixels, once the output is ready for them: from a pipe, first the
// bytes between the headers and the pixels.
Failure ConvertOpenFiles(FileHandle input, const FileStatus& input_status,
                         FileHandle output, const Bitmap& bitmap) {
  if (PixelDataEnd(bitmap) == 0) {
    return std::nullopt;
  }
  const bool seekable = CanReadAtAnyOffset(input_status);
  if (!seekable) {
    if (const Failure failure =
            ReadThrough(input, bitmap.pixel_offset - bitmap.header_end)) {
      return failure;
    }
  }
  return ConvertPixels(input, seekable, output, bitmap);
}

bool IsSameFile(const FileStatus& a, const FileStatus& b) {
  return a.volume == b.volume && a.index == b.index;
}

// Refuses an output that must not be written at all: the input itself, or
// the file or pipe that standard output goes to and the messages land in.
Failure CheckOutput(const FileStatus& input, const FileStatus& output) {
  if (IsSameFile(output, input)) {
    return Outcome::kSameFile;
  }
  // A terminal or /dev/null given twice harms nothing.
  FileStatus standard_output{};
  if (output.kind != FileKind::kCharacterDevice &&
      GetStandardOutputStatus(&standard_output) &&
      IsSameFile(output, standard_output)) {
    return Outcome::kOutputIsStandardOutput;
  }
  return std::nullopt;
}

// Why an output that would not open is refused. A picture that is read-only,
// or that the system will not share, cannot be opened as the output either;
// nothing is written, so its name can safely say which it is.
Outcome ExplainUnopenedOutput(const FileStatus& input_status,
                              const char* output_path) {
  FileStatus named{};
  if (!GetPathStatus(output_path, &named)) {
    return Outcome::kCantOpenOutput;
  }
  return CheckOutput(input_status, named).value_or(Outcome::kCantOpenOutput);
}

// Makes a regular output exactly the picture's length once every pixel is in
// it. Longer, something else wrote past its end during the run; shorter,
// something cut it, and it is not the picture.
Failure TrimOutput(FileHandle output, const Bitmap& bitmap) {
  const uint64_t length =
      static_cast<uint64_t>(bitmap.width) * CountRows(bitmap) * 2;
  FileStatus status{};
  if (!GetFileStatus(output, &status) || status.size < length) {
    return Outcome::kCantWrite;
  }
  if (status.size > length && !SetFileSize(output, length)) {
    return Outcome::kCantWrite;
  }
  return std::nullopt;
}

// Writes the judged picture to the output: opens it, checks it, empties it
// and fills it, and closes it. The output is opened without emptying it, and
// which file it is is decided on the file opened, so no renaming or
// relinking in between can slip another file in.
Outcome ConvertToPath(FileHandle input, const FileStatus& input_status,
                      const char* output_path, const Bitmap& bitmap) {
  const FileHandle output = OpenOutputFile(output_path);
  if (output == kNoFile) {
    return ExplainUnopenedOutput(input_status, output_path);
  }
  FileStatus output_status{};
  Failure refused = Outcome::kCantOpenOutput;
  if (GetFileStatus(output, &output_status)) {
    refused = CheckOutput(input_status, output_status);
  }
  const bool regular = output_status.kind == FileKind::kRegular;
  // A second run into the same file would write over this one's pixels.
  if (!refused && regular && !LockOutputFile(output)) {
    refused = Outcome::kCantOpenOutput;
  }
  // Emptying a file that is empty already is not free: some file systems
  // (ext4) then push all its new data to the disk when it is closed, as a
  // safeguard for programs that rewrite files.
  if (!refused && regular && output_status.size > 0 &&
      !SetFileSize(output, 0)) {
    refused = Outcome::kCantOpenOutput;
  }
  if (refused) {
    CloseFile(output);
    return *refused;
  }

  GuardOutput(output, regular);
  Failure failure = ConvertOpenFiles(input, input_status, output, bitmap);
  if (!failure && regular) {
    failure = TrimOutput(output, bitmap);
  }
  // What a failure part way has written is not the picture.
  if (failure && regular) {
    SetFileSize(output, 0);
  }
  ReleaseOutput();
  if (!CloseOutputFile(output, regular) && !failure) {
    failure = Outcome::kCantWrite;
  }
  return failure.value_or(Outcome::kConverted);
}

void PrintOutcome(Outcome outcome, const Bitmap& bitmap) {
  switch (outcome) {
    case Outcome::kConverted:
      std::fputs("Image converted successfully", stdout);
      break;
    case Outcome::kCantOpenInput:
      std::fputs("Couldn't open input file\n", stdout);
      break;
    case Outcome::kCantOpenOutput:
      std::fputs("Couldn't open output file\n", stdout);
      break;
    case Outcome::kSameFile:
      std::fputs("Input and output are the same file\n", stdout);
      break;
    case Outcome::kOutputIsStandardOutput:
      std::fputs("Output file is the standard output\n", stdout);
      break;
    case Outcome::kNotBmp:
      std::fputs("Input file is not a valid BMP\n", stdout);
      break;
    case Outcome::kWrongBitCount:
      std::printf("Input file is %d bits per pixel. Must be 24 bpp\n",
                  static_cast<int>(bitmap.bit_count));
      break;
    case Outcome::kTooLarge:
      std::fputs("Input image is too large\n", stdout);
      break;
    case Outcome::kCompressed:
      std::fputs("Input file is compressed. Must be uncompressed\n", stdout);
      break;
    case Outcome::kTruncated:
      std::fputs("Input file is truncated\n", stdout);
      break;
    case Outcome::kCantWrite:
      std::fputs("Couldn't write output file\n", stdout);
      break;
  }
}

}  // namespace

void ConvertBitmap(const char* input_path, const char* output_path) {
  Bitmap bitmap{};
  FileStatus input_status{};
  const FileHandle input = OpenInputFile(input_path);
  Outcome outcome = Outcome::kCantOpenInput;
  if (input != kNoFile && GetFileStatus(input, &input_status) &&
      input_status.kind != FileKind::kDirectory) {
    const Failure refused = JudgeInput(input, input_status, &bitmap);
    outcome = refused ? *refused
                      : ConvertToPath(input, input_status, output_path, bitmap);
  }
  PrintOutcome(outcome, bitmap);
  // A pipe's writer expects the whole file to be taken, and dies of a broken
  // pipe otherwise: whatever follows the pixels (a colour profile, say) is
  // read and dropped, up to the size the file header gives and no further.
  // The output is finished and closed and the outcome out by now, so a
  // writer that keeps its end open, the end of the input, a read error or a
  // signal can delay the end of the run but not change its result.
  const uint64_t read = std::max(bitmap.header_end, PixelDataEnd(bitmap));
  if (outcome == Outcome::kConverted && !CanReadAtAnyOffset(input_status) &&
      read < bitmap.file_size) {
    std::fflush(stdout);
    (void)ReadThrough(input, bitmap.file_size - read);
  }
  if (input != kNoFile) {
    CloseFile(input);
  }
}
