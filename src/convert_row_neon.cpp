// The NEON row kernel. Every AArch64 processor has NEON; on 32-bit ARM it
// is optional, so CMake builds this file, and nothing else, for ARMv7 with
// NEON there, and convert_row.cpp calls the kernel only on a CPU that has
// it. Only ConvertRowNeon has external linkage, so that no code built here
// for NEON can stand in for code another file uses on any CPU.
#include <arm_neon.h>

#include <cstdint>

#include "row_kernels.h"

namespace {

// Sixteen pixels from one de-interleaving load, which splits 48 bytes into
// blue, green and red vectors. Each word's two bytes are put together by
// shift-and-insert: the low byte is g4 g3 g2 b7..b3, the high one
// r7..r3 g7 g6 g5. The interleaving store then writes every word low byte
// first, whatever the processor's byte order.
inline uint8x16x2_t SixteenWordsAsBytes(uint8x16x3_t pixels) {
  uint8x16x2_t words;
  words.val[0] = vsriq_n_u8(vshlq_n_u8(pixels.val[1], 3), pixels.val[0], 3);
  words.val[1] = vsriq_n_u8(pixels.val[2], pixels.val[1], 5);
  return words;
}

// The same for eight pixels, in 64-bit registers.
inline uint8x8x2_t EightWordsAsBytes(uint8x8x3_t pixels) {
  uint8x8x2_t words;
  words.val[0] = vsri_n_u8(vshl_n_u8(pixels.val[1], 3), pixels.val[0], 3);
  words.val[1] = vsri_n_u8(pixels.val[2], pixels.val[1], 5);
  return words;
}

}  // namespace

void ConvertRowNeon(const uint8_t* input, uint8_t* output, int32_t count) {
  int32_t done = 0;
  // Each load reads exactly the 48 bytes of the sixteen pixels it converts,
  // so a step taken only while its pixels remain stays inside the row. In
  // place, a step's words (two bytes a pixel) cover only its own pixels'
  // bytes, which are loaded by then, never those of a later step.
  for (; count - done >= 32; done += 32) {
    const uint8_t* in = input + static_cast<intptr_t>(done) * 3;
    uint8_t* out = output + static_cast<intptr_t>(done) * 2;
    const uint8x16x3_t first = vld3q_u8(in);
    const uint8x16x3_t second = vld3q_u8(in + 48);
    vst2q_u8(out, SixteenWordsAsBytes(first));
    vst2q_u8(out + 32, SixteenWordsAsBytes(second));
  }
  if (count - done >= 16) {
    vst2q_u8(
        output + static_cast<intptr_t>(done) * 2,
        SixteenWordsAsBytes(vld3q_u8(input + static_cast<intptr_t>(done) * 3)));
    done += 16;
  }
  // One 24-byte load: exactly the eight pixels it converts.
  if (count - done >= 8) {
    vst2_u8(
        output + static_cast<intptr_t>(done) * 2,
        EightWordsAsBytes(vld3_u8(input + static_cast<intptr_t>(done) * 3)));
    done += 8;
  }
  ConvertRowScalar(input + static_cast<intptr_t>(done) * 3,
                   output + static_cast<intptr_t>(done) * 2, count - done);
}
