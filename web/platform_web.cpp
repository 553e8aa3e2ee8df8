// The converter for the web page: the very core the tool runs, in a
// WebAssembly module of its own (bravik-page.wasm, a WASI "reactor" with no
// WASI calls left in it), over a platform layer whose two files are the
// page's. The page (its worker) provides three functions, which the module
// imports from "bravik":
//
//   read(data, size, offset)          reads at most `size` bytes of the
//                                     picture from byte `offset` into the
//                                     module's memory at `data`; returns the
//                                     count read, 0 at its end, -1 on error
//   write(pieces, count, offset)      appends `count` pieces to the output,
//                                     which stands at byte `offset`: each
//                                     piece is two 32-bit words in memory,
//                                     where its bytes are and how many;
//                                     returns the count written, -1 on error
//   set_output_size(size)             cuts the output to `size` bytes
//                                     (0 when a conversion fails part way)
//
// Offsets and sizes of files are doubles: exact up to 2^53, and no BigInt
// between the page and the module. It exports:
//
//   bravik_convert(input_size)        converts the picture of `input_size`
//                                     bytes; returns the outcome's number
//   bravik_line()                     where in memory the tool's line for
//                                     that outcome is (UTF-8, NUL-ended)
//   bravik_width(), bravik_height(),  what the picture's headers said, as
//   bravik_bit_count(),               far as they were read (the height
//   bravik_pixel_offset()             negative for rows stored top row
//                                     first; the offset where the first
//                                     stored row starts, as a double)
//
// Outcomes are numbered as in src/outcome.h; the page's worker
// (web/worker.js) tells them apart by number, so the numbers it uses are
// pinned below.
//
// The page's picture is a file it can read at any offset, so the output is
// always written front to back, and the page keeps nothing of it but what
// it is handed.
#include <cstdint>

#include "convert_bitmap.h"
#include "platform.h"

extern "C" {
__attribute__((import_module("bravik"), import_name("read"))) int32_t PageRead(
    uint8_t* data, uint32_t size, double offset);
__attribute__((import_module("bravik"), import_name("write"))) int32_t
PageWrite(const WritePiece* pieces, int32_t count, double offset);
__attribute__((import_module("bravik"), import_name("set_output_size"))) void
PageSetOutputSize(double size);
}

namespace {

static_assert(static_cast<int>(Outcome::kConverted) == 0 &&
                  static_cast<int>(Outcome::kCantOpenInput) == 1 &&
                  static_cast<int>(Outcome::kCantReadInput) == 2 &&
                  static_cast<int>(Outcome::kNotBmp) == 6 &&
                  static_cast<int>(Outcome::kWrongBitCount) == 7 &&
                  static_cast<int>(Outcome::kTooLarge) == 8 &&
                  static_cast<int>(Outcome::kCompressed) == 9 &&
                  static_cast<int>(Outcome::kTruncated) == 10 &&
                  static_cast<int>(Outcome::kCantWrite) == 11,
              "web/worker.js numbers the outcomes as src/outcome.h did");

constexpr FileHandle kInput = 3;
constexpr FileHandle kOutput = 4;

// One conversion's state: what the page said and what has been done.
double input_size = 0;
uint64_t input_position = 0;  // the headers are read front to back
uint64_t output_size = 0;
BitmapInfo info{};
char line[kMaxOutcomeLine];

}  // namespace

void PrepareProcess(int* /*argc*/, char*** /*argv*/) {}

FileHandle OpenInputFile(const char* /*path*/) { return kInput; }

FileHandle OpenOutputFile(const char* /*path*/) { return kOutput; }

bool GetFileStatus(FileHandle file, FileStatus* status) {
  status->kind = FileKind::kRegular;
  status->size =
      file == kInput ? static_cast<uint64_t>(input_size) : output_size;
  status->volume = 1;
  status->index = static_cast<uint64_t>(file);
  return true;
}

// The page names no file: nothing else is there to be found.
bool GetPathStatus(const char* /*path*/, FileStatus* /*status*/) {
  return false;
}
bool GetStandardOutputStatus(FileStatus* /*status*/) { return false; }

int64_t ReadSome(FileHandle file, uint8_t* data, size_t size, int64_t offset) {
  if (file != kInput) {
    return -1;
  }
  const uint64_t at =
      offset == kWhereItStands ? input_position : static_cast<uint64_t>(offset);
  const int32_t got =
      PageRead(data, static_cast<uint32_t>(size), static_cast<double>(at));
  if (got > 0 && offset == kWhereItStands) {
    input_position += static_cast<uint64_t>(got);
  }
  return got;
}

void AdviseWillRead(FileHandle /*file*/, uint64_t /*offset*/,
                    uint64_t /*size*/) {}

int64_t WriteSome(FileHandle file, const WritePiece* pieces, int count,
                  int64_t offset) {
  // Only ever front to back (see above): an offset is where it stands.
  if (file != kOutput || (offset != kWhereItStands &&
                          static_cast<uint64_t>(offset) != output_size)) {
    return -1;
  }
  const int32_t written =
      PageWrite(pieces, count, static_cast<double>(output_size));
  if (written > 0) {
    output_size += static_cast<uint64_t>(written);
  }
  return written;
}

bool SetFileSize(FileHandle file, uint64_t size) {
  if (file != kOutput) {
    return false;
  }
  PageSetOutputSize(static_cast<double>(size));
  output_size = size;
  return true;
}

bool LockOutputFile(FileHandle /*file*/) { return true; }
bool CloseFile(FileHandle /*file*/) { return true; }
bool CloseOutputFile(FileHandle /*file*/, bool /*empty_if_lost*/) {
  return true;
}
void GuardOutput(FileHandle /*output*/, bool /*regular*/) {}
void ReleaseOutput() {}

__attribute__((export_name("bravik_convert"))) int32_t BravikConvert(
    double size) {
  input_size = size;
  input_position = 0;
  output_size = 0;
  const Outcome outcome = ConvertFiles("input", "output", &info, nullptr);
  FormatOutcome(outcome, info.bit_count, line, sizeof line);
  return static_cast<int32_t>(outcome);
}

__attribute__((export_name("bravik_line"))) const char* BravikLine() {
  return line;
}

__attribute__((export_name("bravik_width"))) int32_t BravikWidth() {
  return info.width;
}

__attribute__((export_name("bravik_height"))) int32_t BravikHeight() {
  return info.height;
}

__attribute__((export_name("bravik_bit_count"))) int32_t BravikBitCount() {
  return info.bit_count;
}

__attribute__((export_name("bravik_pixel_offset"))) double BravikPixelOffset() {
  return info.pixel_offset;
}
