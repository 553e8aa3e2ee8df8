// Fuzz target for the converter, driven over files held in memory
// (tests/memory/): every input is handed to the converter as a regular file,
// as a disk, as a pipe that gives a few bytes at a time, and as both input
// and output at once. After each run it checks what the tool promises its
// users:
//
//   - the outcome's line is exactly one, the one an independent reading of
//     the headers predicts (the tests' own copy of the messages, not the
//     converter's table);
//   - a conversion leaves 2 x width x |height| bytes equal to a plain pack of
//     the stored pixels, top row first;
//   - the output starts each run holding stale bytes: a refusal the input
//     decides by itself (its headers, or a file's length) leaves them as
//     they are, and a pipe that ends before its last pixel leaves the output
//     empty;
//   - the input is never changed, even when named as the output too, and no
//     file is left open.
//
// A file, a disk and a pipe carrying the same bytes must give the same
// result. Built with -fsanitize=fuzzer this is a libFuzzer target; without
// it, replay_main.cpp turns it into a program that replays saved inputs, on
// every platform the converter is built for.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "convert_bitmap.h"
#include "memory/memory_files.h"
#include "tool_messages.h"

namespace {

using Bytes = std::vector<uint8_t>;

struct Expected {
  std::string message;
  Bytes output;  // only for a conversion
};

constexpr uint8_t kStale[] = {'s', 't', 'a', 'l', 'e'};

struct Observed {
  std::string message;
  Bytes output;
  bool output_exists = false;
};

void Require(bool condition, const char* what, const std::string& detail) {
  if (!condition) {
    std::fprintf(stderr, "fuzz check failed: %s\n%s\n", what, detail.c_str());
    std::fflush(stderr);
    std::abort();
  }
}

uint32_t Le(const uint8_t* bytes, int count) {
  uint32_t value = 0;
  for (int i = count - 1; i >= 0; --i) {
    value = (value << 8) | bytes[i];
  }
  return value;
}

// The outcome the tool owes for `data`, worked out from the whole file in
// memory rather than streamed: the checks in their promised order, then the
// pixels packed one by one.
Expected Predict(const uint8_t* data, size_t size) {
  if (size < 18 || data[0] != 'B' || data[1] != 'M') {
    return {kNotBmp, {}};
  }
  const uint32_t header_size = Le(data + kHeaderSizeAt, 4);
  const bool core = header_size == 12;
  const bool windows = header_size == 40 || header_size == 52 ||
                       header_size == 56 || header_size == 108 ||
                       header_size == 124;
  const bool os2 = header_size >= 16 && header_size <= 64;
  if (!(core || windows || os2) || size < 14 + uint64_t{header_size}) {
    return {kNotBmp, {}};
  }
  uint8_t info[124] = {};  // fields past the declared size read as zero
  std::memcpy(info, data + 14, header_size);
  int64_t width = 0;
  int64_t height = 0;
  uint32_t bit_count = 0;
  uint32_t compression = 0;
  if (core) {
    width = Le(info + 4, 2);
    height = Le(info + 6, 2);
    bit_count = Le(info + 10, 2);
  } else {
    width = static_cast<int32_t>(Le(info + 4, 4));
    height = static_cast<int32_t>(Le(info + 8, 4));
    bit_count = Le(info + 14, 2);
    compression = Le(info + 16, 4);
  }
  if (bit_count != 24) {
    // JPEG (4) and PNG (5) payloads say 0 bits per pixel.
    if (bit_count == 0 && (compression == 4 || compression == 5)) {
      return {kCompressed, {}};
    }
    return {WrongBitCount(bit_count), {}};
  }
  const int64_t rows = height < 0 ? -height : height;
  if (width > 10000 || rows > 10000) {
    return {kTooLarge, {}};
  }
  const uint64_t pixel_offset = Le(data + kOffBitsAt, 4);
  if (width < 0 || pixel_offset < 14 + uint64_t{header_size}) {
    return {kNotBmp, {}};
  }
  if (compression == 3 && windows) {
    const uint8_t* masks = info + 40;
    if (header_size == 40) {
      if (pixel_offset < 66 || size < 66) {
        return {kNotBmp, {}};
      }
      masks = data + 54;
    }
    if (Le(masks, 4) != 0xFF0000 || Le(masks + 4, 4) != 0xFF00 ||
        Le(masks + 8, 4) != 0xFF) {
      return {kCompressed, {}};
    }
  } else if (compression != 0) {
    return {kCompressed, {}};
  }
  if (width == 0 || rows == 0) {
    return {kConverted, {}};
  }
  const uint64_t stride = (static_cast<uint64_t>(width) * 3 + 3) / 4 * 4;
  const uint64_t last_byte = pixel_offset +
                             stride * static_cast<uint64_t>(rows - 1) +
                             static_cast<uint64_t>(width) * 3;
  if (size < last_byte) {
    return {kTruncated, {}};
  }
  Expected expected{kConverted, {}};
  for (int64_t y = 0; y < rows; ++y) {
    // A positive height stores the bottom row first.
    const int64_t stored_row = height < 0 ? y : rows - 1 - y;
    const uint8_t* pixel =
        data + pixel_offset + static_cast<uint64_t>(stored_row) * stride;
    for (int64_t x = 0; x < width; ++x, pixel += 3) {
      const unsigned word =
          (pixel[2] / 8u) * 2048u + (pixel[1] / 4u) * 32u + pixel[0] / 8u;
      expected.output.push_back(static_cast<uint8_t>(word % 256));
      expected.output.push_back(static_cast<uint8_t>(word / 256));
    }
  }
  return expected;
}

// Runs the converter over memory: the input as a regular file, or as a pipe
// that gives at most `most_per_read` bytes a read, as pipes do; the output
// holding stale bytes beforehand, or naming the input itself.
Observed Convert(const uint8_t* data, size_t size, FileKind kind,
                 size_t most_per_read, bool output_is_input) {
  ClearMemoryFiles();
  MemoryFile input;
  input.kind = kind;
  input.bytes.assign(data, data + size);
  input.most_per_read = most_per_read;
  const std::shared_ptr<MemoryFile> read = AddMemoryFile("in.bmp", input);
  const char* output_path = output_is_input ? "in.bmp" : "out.raw";
  if (!output_is_input) {
    MemoryFile stale;
    stale.bytes.assign(std::begin(kStale), std::end(kStale));
    AddMemoryFile(output_path, stale);
  }
  BitmapInfo info{};
  const Outcome outcome = ConvertFiles("in.bmp", output_path, &info, nullptr);
  char line[kMaxOutcomeLine];
  FormatOutcome(outcome, info.bit_count, line, sizeof line);
  Observed observed;
  observed.message = line;
  const std::shared_ptr<MemoryFile> written = FindMemoryFile(output_path);
  observed.output_exists = written != nullptr;
  if (written != nullptr) {
    observed.output = written->bytes;
  }
  Require(CountOpenMemoryFiles() == 0, "a file was left open", line);
  Require(read->bytes == Bytes(data, data + size), "input file changed", line);
  return observed;
}

std::string Describe(const char* mode, const Expected& expected,
                     const Observed& observed) {
  return std::string(mode) + ": expected \"" + expected.message + "\" with " +
         std::to_string(expected.output.size()) + " output bytes, got \"" +
         observed.message + "\" with " +
         std::to_string(observed.output.size()) + " output bytes" +
         (observed.output_exists ? "" : " (no output file)");
}

// `from_pipe`: the input's length was not known before the output was
// emptied, so only the pipe's end tells it is truncated.
void CheckOutcome(const char* mode, const Expected& expected,
                  const Observed& observed, bool from_pipe) {
  const std::string detail = Describe(mode, expected, observed);
  Require(observed.message == expected.message, "wrong outcome message",
          detail);
  Require(observed.output_exists, "output file missing", detail);
  Bytes left = expected.output;
  if (expected.message != kConverted &&
      !(from_pipe && expected.message == kTruncated)) {
    left.assign(std::begin(kStale), std::end(kStale));
  }
  Require(observed.output == left, "wrong output bytes", detail);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const Expected expected = Predict(data, size);
  CheckOutcome("file", expected,
               Convert(data, size, FileKind::kRegular, 0, false), false);
  CheckOutcome("disk", expected,
               Convert(data, size, FileKind::kBlockDevice, 0, false), false);
  // Reads of a few bytes each, which vary with the input, so that every
  // boundary inside the headers and the rows is met by some input.
  const size_t most_per_read = size == 0 ? 1 : 1 + data[size / 2] % 61;
  CheckOutcome("pipe", expected,
               Convert(data, size, FileKind::kPipe, most_per_read, false),
               true);

  // The input is judged first: only a picture that would convert gets as far
  // as the output, and is found to be the input itself.
  const Observed same = Convert(data, size, FileKind::kRegular, 0, true);
  const std::string owed =
      expected.message == kConverted ? kSameFile : expected.message;
  Require(same.message == owed, "wrong outcome naming the input twice",
          same.message);
  return 0;
}
