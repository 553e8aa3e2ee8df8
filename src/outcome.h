// Every way a conversion can end, and the one line that tells each.
#ifndef BRAVIK_OUTCOME_H_
#define BRAVIK_OUTCOME_H_

#include <cstddef>
#include <cstdint>
#include <optional>

enum class Outcome {
  kConverted,
  kCantOpenInput,
  kCantReadInput,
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

// The line that tells `outcome`, exactly as the tool prints it, written into
// `line` (`size` bytes, NUL-terminated; cut short if it does not fit).
// `bit_count` fills in the bit-count refusal. Returns the line's length.
size_t FormatOutcome(Outcome outcome, uint16_t bit_count, char* line,
                     size_t size);

// Room for the longest line, a five-digit bit count and the NUL.
inline constexpr size_t kMaxOutcomeLine = 64;

#endif  // BRAVIK_OUTCOME_H_
