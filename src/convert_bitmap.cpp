// Streams a 24-bit BMP into raw RGB565 (the format is in bitmap_headers.h,
// the word in convert_row.h).
//
// The input is judged first, by its headers and, where its length is known,
// by that length; only then is the output opened, checked, emptied and
// written, so that a refused input leaves every file as it was.
//
// The input is read in blocks of whole rows, each converted in place and
// written with one gathering write, its rows put top row first. A regular
// file (or a disk) is read in the order that gives the top rows first (from
// its last block back to its first, for the usual bottom-up file), so the
// output grows strictly front to back: its length never counts a byte that
// is not final. A pipe or FIFO can only be read front to back; its blocks
// land at their place in the output instead. Memory is one fixed block,
// whatever the picture.
#include "convert_bitmap.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>

#include "convert_row.h"
#include "platform.h"

namespace {

static_assert(kMaxRowsPerBlock <= kMaxWritePieces,
              "a block's rows go out in one write");

// How many blocks ahead of the one being converted a file read from its end
// is asked for. Cold on a virtual disk, such a file took 2.3 times as long
// as the I/O floor with no read-ahead, 1.6 with one block, 1.2 to 1.35 with
// four to thirty-two (about what a plain copy read backwards takes). Asked
// of a file read front to back, the same hints got in the way of the
// system's own read-ahead (0.9 times the floor without them, 1.27 with).
constexpr uint64_t kBlocksAhead = 4;

uint8_t input_block[kInputBlockBytes];
WritePiece row_pieces[kMaxRowsPerBlock];

// Reads until `size` bytes are in or the file ends, from byte `offset` or
// from where the file stands. Returns the count read, or -1 on a read error.
int64_t ReadFully(FileHandle file, uint8_t* data, size_t size, int64_t offset) {
  size_t done = 0;
  while (done < size) {
    const int64_t at = offset == kWhereItStands
                           ? kWhereItStands
                           : offset + static_cast<int64_t>(done);
    const int64_t got = ReadSome(file, data + done, size - done, at);
    if (got < 0) {
      return -1;
    }
    if (got == 0) {
      break;
    }
    done += static_cast<size_t>(got);
  }
  return static_cast<int64_t>(done);
}

// Writes all `count` pieces, one after the other, from byte `offset` or from
// where the file stands. The pieces are used up on the way.
bool WriteFully(FileHandle file, WritePiece* pieces, int count,
                int64_t offset) {
  while (count > 0) {
    const int64_t written = WriteSome(file, pieces, count, offset);
    if (written <= 0) {
      return false;
    }
    if (offset != kWhereItStands) {
      offset += written;
    }
    // Drop what went out: whole pieces, then the front of a partial one.
    auto left = static_cast<uint64_t>(written);
    for (; count > 0 && left >= pieces->size; ++pieces, --count) {
      left -= pieces->size;
    }
    if (count > 0) {
      pieces->data += left;
      pieces->size -= static_cast<size_t>(left);
    }
  }
  return true;
}

// Reads the headers, never a byte further than they go (a pipe's writer may
// have sent no more yet), and judges them.
Failure ReadHeaders(FileHandle input, BitmapInfo* info) {
  uint8_t headers[kMaxHeaderBytes] = {};
  size_t have = 0;
  for (size_t needed = CountHeaderBytes(headers, have); needed > have;
       needed = CountHeaderBytes(headers, have)) {
    const int64_t got =
        ReadFully(input, headers + have, needed - have, kWhereItStands);
    if (got < 0) {
      return Outcome::kCantReadInput;
    }
    have += static_cast<size_t>(got);
    if (have < needed) {
      break;  // the file has ended
    }
  }
  return ParseHeaders(headers, have, info);
}

// Reads and drops `count` bytes of an input that cannot seek.
Failure ReadThrough(FileHandle input, uint64_t count) {
  while (count > 0) {
    const size_t chunk =
        static_cast<size_t>(std::min<uint64_t>(count, kInputBlockBytes));
    const int64_t got = ReadFully(input, input_block, chunk, kWhereItStands);
    if (got < 0) {
      return Outcome::kCantReadInput;
    }
    if (static_cast<uint64_t>(got) < chunk) {
      return Outcome::kTruncated;
    }
    count -= chunk;
  }
  return std::nullopt;
}

// A regular file (or a disk) is read where each block lies; anything else
// (a pipe, a FIFO) only front to back, as it comes.
bool CanReadAtAnyOffset(const FileStatus& input_status) {
  return input_status.kind == FileKind::kRegular ||
         input_status.kind == FileKind::kBlockDevice;
}

// Converts every row and writes it, reading no byte past the last pixel.
//
// Rows are taken in blocks counted from the start of the pixel array. A
// file read at any offset is read block by block in the order that gives
// the picture's top rows first (rows stored bottom row first: from the last
// block back to the first), so the output is written strictly front to back:
// at every moment its length counts only finished bytes, and a run ended by
// any means, however abrupt, leaves it short. Anything else is read front to
// back as it comes; rows stored bottom row first then land block by block at
// their place, which needs an output that can seek once there is more than
// one block.
Failure ConvertPixels(FileHandle input, bool seekable, FileHandle output,
                      const BitmapInfo& info) {
  const bool top_down = info.height < 0;
  const uint64_t width = static_cast<uint64_t>(info.width);
  const uint64_t rows = CountRows(info);
  const uint64_t stride = RowStride(info);
  const uint64_t words_per_row = width * 2;
  const uint64_t rows_per_block = RowsPerBlock(info);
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
    const int64_t at =
        seekable ? static_cast<int64_t>(info.pixel_offset + first * stride)
                 : kWhereItStands;
    const int64_t got = ReadFully(input, input_block, wanted, at);
    // The system reads ahead of a file read front to back by itself, but not
    // of one read from its end: there blocks are asked for a few ahead while
    // this one is converted, the next kBlocksAhead by the first block and
    // the one kBlocksAhead on by each later one.
    for (uint64_t ahead = n == 0 ? 1 : kBlocksAhead;
         backwards && ahead <= kBlocksAhead && n + ahead < blocks; ++ahead) {
      AdviseWillRead(
          input, info.pixel_offset + (block - ahead) * rows_per_block * stride,
          rows_per_block * stride);
    }
    if (got < 0) {
      return Outcome::kCantReadInput;
    }
    if (static_cast<uint64_t>(got) < wanted) {
      return Outcome::kTruncated;
    }
    // A row's words are never longer than its pixels, so they overwrite only
    // its own pixels and those of rows already converted.
    for (uint64_t i = 0; i < count; ++i) {
      uint8_t* words = input_block + i * words_per_row;
      ConvertRow(input_block + i * stride, words, info.width);
      const uint64_t slot = top_down ? i : count - 1 - i;
      row_pieces[slot] = {words, static_cast<size_t>(words_per_row)};
    }
    // The block's rows, top to bottom, sit side by side in the output.
    const uint64_t top_row = top_down ? first : rows - first - count;
    const int64_t to = in_order ? kWhereItStands
                                : static_cast<int64_t>(top_row * words_per_row);
    if (!WriteFully(output, row_pieces, static_cast<int>(count), to)) {
      return Outcome::kCantWrite;
    }
  }
  return std::nullopt;
}

// Everything the input says of itself: its headers and, where its length is
// known, that it holds every pixel. Nothing else is touched yet, so a
// refusal here (a slip of the arguments, say) leaves the output as it was.
Failure JudgeInput(FileHandle input, const FileStatus& input_status,
                   BitmapInfo* info) {
  if (const Failure failure = ReadHeaders(input, info)) {
    return failure;
  }
  if (CanReadAtAnyOffset(input_status) &&
      input_status.size < PixelDataEnd(*info)) {
    return Outcome::kTruncated;
  }
  return std::nullopt;
}

// The pixels, once the output is ready for them: from a pipe, first the
// bytes between the headers and the pixels.
Failure ConvertOpenFiles(FileHandle input, const FileStatus& input_status,
                         FileHandle output, const BitmapInfo& info) {
  if (PixelDataEnd(info) == 0) {
    return std::nullopt;
  }
  const bool seekable = CanReadAtAnyOffset(input_status);
  if (!seekable) {
    if (const Failure failure =
            ReadThrough(input, info.pixel_offset - info.header_bytes)) {
      return failure;
    }
  }
  return ConvertPixels(input, seekable, output, info);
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
Failure TrimOutput(FileHandle output, const BitmapInfo& info) {
  const uint64_t length = OutputSize(info);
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
                      const char* output_path, const BitmapInfo& info) {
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
  Failure failure = ConvertOpenFiles(input, input_status, output, info);
  if (!failure && regular) {
    failure = TrimOutput(output, info);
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

void PrintOutcome(Outcome outcome, const BitmapInfo& info) {
  char line[kMaxOutcomeLine];
  FormatOutcome(outcome, info.bit_count, line, sizeof line);
  std::fputs(line, stdout);
}

}  // namespace

uint64_t RowsPerBlock(const BitmapInfo& info) {
  const uint64_t stride = RowStride(info);
  return stride == 0 ? kMaxRowsPerBlock
                     : std::min(kInputBlockBytes / stride, kMaxRowsPerBlock);
}

Outcome ConvertFiles(const char* input_path, const char* output_path,
                     BitmapInfo* info, OutcomeReport report) {
  *info = BitmapInfo{};
  FileStatus input_status{};
  const FileHandle input = OpenInputFile(input_path);
  if (input == kNoFile) {
    if (report != nullptr) {
      report(Outcome::kCantOpenInput, *info);
    }
    return Outcome::kCantOpenInput;
  }
  Outcome outcome = Outcome::kCantOpenInput;
  if (GetFileStatus(input, &input_status) &&
      input_status.kind != FileKind::kDirectory) {
    const Failure refused = JudgeInput(input, input_status, info);
    outcome = refused ? *refused
                      : ConvertToPath(input, input_status, output_path, *info);
  }
  if (report != nullptr) {
    report(outcome, *info);
  }
  // A pipe's writer expects the whole file to be taken, and dies of a broken
  // pipe otherwise: whatever follows the pixels (a colour profile, say) is
  // read and dropped, up to the size the file header gives and no further.
  // The output is finished and closed and the outcome out by now, so a
  // writer that keeps its end open, the end of the input, a read error or a
  // signal can delay the end of the run but not change its result.
  const uint64_t read =
      std::max<uint64_t>(info->header_bytes, PixelDataEnd(*info));
  if (outcome == Outcome::kConverted && !CanReadAtAnyOffset(input_status) &&
      read < info->file_size) {
    (void)ReadThrough(input, info->file_size - read);
  }
  CloseFile(input);
  return outcome;
}

void ConvertBitmap(const char* input_path, const char* output_path) {
  BitmapInfo info{};
  ConvertFiles(input_path, output_path, &info,
               [](Outcome outcome, const BitmapInfo& read) {
                 PrintOutcome(outcome, read);
                 // Whoever waits on the line sees it before a pipe's writer
                 // is waited on for the rest of its file.
                 std::fflush(stdout);
               });
}
