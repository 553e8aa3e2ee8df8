// The tool's lines, in one table.
#include "outcome.h"

namespace {

// Only the success line has no line feed after it. A read error is told as
// an input that cannot be opened: to the user both mean the file is not
// there to be read.
const char* LineOf(Outcome outcome) {
  switch (outcome) {
    case Outcome::kConverted:
      return "Image converted successfully";
    case Outcome::kCantOpenInput:
    case Outcome::kCantReadInput:
      return "Couldn't open input file\n";
    case Outcome::kCantOpenOutput:
      return "Couldn't open output file\n";
    case Outcome::kSameFile:
      return "Input and output are the same file\n";
    case Outcome::kOutputIsStandardOutput:
      return "Output file is the standard output\n";
    case Outcome::kNotBmp:
      return "Input file is not a valid BMP\n";
    case Outcome::kWrongBitCount:
      return "Input file is %d bits per pixel. Must be 24 bpp\n";
    case Outcome::kTooLarge:
      return "Input image is too large\n";
    case Outcome::kCompressed:
      return "Input file is compressed. Must be uncompressed\n";
    case Outcome::kTruncated:
      return "Input file is truncated\n";
    case Outcome::kCantWrite:
      return "Couldn't write output file\n";
  }
  return "";
}

}  // namespace

size_t FormatOutcome(Outcome outcome, uint16_t bit_count, char* line,
                     size_t size) {
  // The bit count in decimal, for the one line that has a place for it.
  char number[8];
  size_t digits = 0;
  for (unsigned value = bit_count; digits == 0 || value > 0; value /= 10) {
    number[digits++] = static_cast<char>('0' + value % 10);
  }
  size_t length = 0;
  const auto put = [&](char c) {
    if (length + 1 < size) {
      line[length] = c;
    }
    ++length;
  };
  for (const char* text = LineOf(outcome); *text != '\0'; ++text) {
    if (text[0] == '%' && text[1] == 'd') {
      while (digits > 0) {
        put(number[--digits]);
      }
      ++text;
    } else {
      put(*text);
    }
  }
  if (size > 0) {
    line[length < size ? length : size - 1] = '\0';
  }
  return length;
}
