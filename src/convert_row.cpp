#include "convert_row.h"

#include <array>
#include <cstddef>

#include "row_kernels.h"

#if !defined(BRAVIK_SCALAR_ONLY) && (defined(__x86_64__) || defined(__i386__))
#define BRAVIK_X86_KERNELS 1
#include <immintrin.h>
// glibc has read the CPU's features while it started the process, and
// tells them without another CPUID. Each CPUID can trap to the hypervisor
// of a virtual machine, and the tool is started once per picture: the
// compiler's own feature test runs several at every start.
#if __has_include(<sys/platform/x86.h>)
// The header is written in C, whose _Bool is C++'s bool; clang's C++ does
// not know the C name.
#define _Bool bool  // NOLINT(bugprone-reserved-identifier)
#include <sys/platform/x86.h>
#undef _Bool
#define BRAVIK_GLIBC_CPU_FEATURES 1
#endif
#endif

// The NEON kernel lives in convert_row_neon.cpp, which CMake builds where
// the compiler can target NEON (BRAVIK_NEON_KERNEL). On 32-bit ARM NEON is
// optional (the armhf baseline, ARMv7 with VFPv3-D16, leaves it out, and
// ARMv6 boards have none), so that file alone is built for it and the
// kernel is used where the Linux kernel says the CPU has it: user code
// cannot read the CPU's own ID registers there.
#if defined(BRAVIK_NEON_KERNEL) && defined(__arm__)
#define BRAVIK_NEON_NEEDS_HWCAP 1
#include <asm/hwcap.h>
#include <sys/auxv.h>
#endif

// WebAssembly has no way to ask the engine what it runs: a module that holds
// SIMD instructions loads only where SIMD is supported (every current
// browser, Node.js and WASI runtime), so the SIMD kernel is part of every
// wasm build, as NEON is of every AArch64 one.
#if !defined(BRAVIK_SCALAR_ONLY) && defined(__wasm__)
#define BRAVIK_WASM_SIMD_KERNELS 1
#include <wasm_simd128.h>
#endif

void ConvertRowScalar(const uint8_t* input, uint8_t* output, int32_t count) {
  for (int32_t i = 0; i < count; ++i) {
    const unsigned blue = input[0];
    const unsigned green = input[1];
    const unsigned red = input[2];
    const unsigned word =
        ((red >> 3) << 11) | ((green >> 2) << 5) | (blue >> 3);
    output[0] = static_cast<uint8_t>(word);
    output[1] = static_cast<uint8_t>(word >> 8);
    input += 3;
    output += 2;
  }
}

namespace {

#ifdef BRAVIK_X86_KERNELS

// Eight pixels per 256-bit register: each 128-bit lane takes four pixels (12
// bytes) and widens them to 32-bit lanes holding blue | green << 8 | red << 16,
// from which the three fields are cut with one shift and one mask each.
__attribute__((target("avx2"))) __m256i EightWordsInDwords(
    const uint8_t* input) {
  const __m256i spread =
      _mm256_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1,  //
                       0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1);
  // Each load is 16 bytes of which 12 are used; the caller guarantees the
  // four bytes past them still lie inside the row.
  const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(input));
  const __m128i high =
      _mm_loadu_si128(reinterpret_cast<const __m128i*>(input + 12));
  const __m256i pixels = _mm256_shuffle_epi8(
      _mm256_inserti128_si256(_mm256_castsi128_si256(low), high, 1), spread);
  const __m256i red =
      _mm256_and_si256(_mm256_srli_epi32(pixels, 8), _mm256_set1_epi32(0xF800));
  const __m256i green =
      _mm256_and_si256(_mm256_srli_epi32(pixels, 5), _mm256_set1_epi32(0x07E0));
  const __m256i blue =
      _mm256_and_si256(_mm256_srli_epi32(pixels, 3), _mm256_set1_epi32(0x001F));
  return _mm256_or_si256(_mm256_or_si256(red, green), blue);
}

__attribute__((target("avx2"))) void ConvertRowAvx2(const uint8_t* input,
                                                    uint8_t* output,
                                                    int32_t count) {
  int32_t done = 0;
  // Sixteen pixels are 48 bytes, but the last load reads bytes 36 to 51:
  // stop while fewer than 18 pixels (54 bytes) remain, so no load passes the
  // end of the row.
  for (; count - done >= 18; done += 16) {
    const uint8_t* in = input + static_cast<intptr_t>(done) * 3;
    const __m256i first = EightWordsInDwords(in);
    const __m256i second = EightWordsInDwords(in + 24);
    // packus interleaves per 128-bit lane: pixels 0-3, 8-11, 4-7, 12-15.
    const __m256i words =
        _mm256_permute4x64_epi64(_mm256_packus_epi32(first, second), 0xD8);
    _mm256_storeu_si256(
        reinterpret_cast<__m256i*>(output + static_cast<intptr_t>(done) * 2),
        words);
  }
  ConvertRowScalar(input + static_cast<intptr_t>(done) * 3,
                   output + static_cast<intptr_t>(done) * 2, count - done);
}

constexpr std::array<uint8_t, 64> ShiftIndices(const uint8_t (&indices)[64],
                                               uint8_t by) {
  std::array<uint8_t, 64> shifted{};
  for (size_t i = 0; i < shifted.size(); ++i) {
    shifted[i] = static_cast<uint8_t>(indices[i] + by);
  }
  return shifted;
}

// Thirty-two pixels from the 96 bytes `front` (64) then `back` (32 or more)
// with cross-lane byte permutes: one gathers green | red << 8 into each
// 16-bit lane, another blue alone.
__attribute__((target("avx512f,avx512bw,avx512vbmi"))) inline __m512i
ThirtyTwoWords(__m512i front, __m512i back, __m512i green_red_index,
               __m512i blue_index) {
  const __mmask64 even_bytes = 0x5555555555555555ULL;
  const __m512i green_red =
      _mm512_permutex2var_epi8(front, green_red_index, back);
  const __m512i blue =
      _mm512_maskz_permutex2var_epi8(even_bytes, front, blue_index, back);
  return _mm512_or_si512(
      _mm512_or_si512(
          _mm512_and_si512(green_red,
                           _mm512_set1_epi16(static_cast<int16_t>(0xF800))),
          _mm512_slli_epi16(
              _mm512_and_si512(green_red, _mm512_set1_epi16(0x00FC)), 3)),
      _mm512_srli_epi16(blue, 3));
}

__attribute__((target("avx512f,avx512bw,avx512vbmi"))) void ConvertRowAvx512(
    const uint8_t* input, uint8_t* output, int32_t count) {
  alignas(64) static constexpr uint8_t kGreenRed[64] = {
      1,  2,  4,  5,  7,  8,  10, 11, 13, 14, 16, 17, 19, 20, 22, 23,
      25, 26, 28, 29, 31, 32, 34, 35, 37, 38, 40, 41, 43, 44, 46, 47,
      49, 50, 52, 53, 55, 56, 58, 59, 61, 62, 64, 65, 67, 68, 70, 71,
      73, 74, 76, 77, 79, 80, 82, 83, 85, 86, 88, 89, 91, 92, 94, 95};
  alignas(64) static constexpr uint8_t kBlue[64] = {
      0,  0, 3,  0, 6,  0, 9,  0, 12, 0, 15, 0, 18, 0, 21, 0,
      24, 0, 27, 0, 30, 0, 33, 0, 36, 0, 39, 0, 42, 0, 45, 0,
      48, 0, 51, 0, 54, 0, 57, 0, 60, 0, 63, 0, 66, 0, 69, 0,
      72, 0, 75, 0, 78, 0, 81, 0, 84, 0, 87, 0, 90, 0, 93, 0};
  const __m512i green_red_index = _mm512_load_si512(kGreenRed);
  const __m512i blue_index = _mm512_load_si512(kBlue);
  // The second half of a 64-pixel step starts 32 bytes into the middle load.
  alignas(64) static constexpr std::array<uint8_t, 64> kGreenRed2 =
      ShiftIndices(kGreenRed, 32);
  alignas(64) static constexpr std::array<uint8_t, 64> kBlue2 =
      ShiftIndices(kBlue, 32);
  const __m512i green_red_index_2 = _mm512_load_si512(kGreenRed2.data());
  const __m512i blue_index_2 = _mm512_load_si512(kBlue2.data());
  int32_t done = 0;
  // Sixty-four pixels are exactly three full loads. Pictures just read from
  // a file are seldom in the nearest cache, and whole loads keep more of
  // them in flight than the masked load of the 32-pixel step.
  for (; count - done >= 64; done += 64) {
    const uint8_t* in = input + static_cast<intptr_t>(done) * 3;
    uint8_t* out = output + static_cast<intptr_t>(done) * 2;
    const __m512i first = _mm512_loadu_si512(in);
    const __m512i middle = _mm512_loadu_si512(in + 64);
    const __m512i last = _mm512_loadu_si512(in + 128);
    _mm512_storeu_si512(
        out, ThirtyTwoWords(first, middle, green_red_index, blue_index));
    _mm512_storeu_si512(
        out + 64,
        ThirtyTwoWords(middle, last, green_red_index_2, blue_index_2));
  }
  // Exactly 96 bytes are read per step: 64 and then 32.
  for (; count - done >= 32; done += 32) {
    const uint8_t* in = input + static_cast<intptr_t>(done) * 3;
    // Only the low 32 bytes are loaded; the masked-off ones are not touched.
    _mm512_storeu_si512(
        output + static_cast<intptr_t>(done) * 2,
        ThirtyTwoWords(_mm512_loadu_si512(in),
                       _mm512_maskz_loadu_epi8(0xFFFFFFFFULL, in + 64),
                       green_red_index, blue_index));
  }
  ConvertRowScalar(input + static_cast<intptr_t>(done) * 3,
                   output + static_cast<intptr_t>(done) * 2, count - done);
}

// "Active" features are those the CPU has and the system saves the
// registers of.
bool CpuHasAvx2() {
#ifdef BRAVIK_GLIBC_CPU_FEATURES
  return CPU_FEATURE_ACTIVE(AVX2);
#else
  // The features are filled in by a static initialiser of the runtime
  // library, which need not have run before ours; a second call returns at
  // once.
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") != 0;
#endif
}

bool CpuHasAvx512() {
#ifdef BRAVIK_GLIBC_CPU_FEATURES
  return CPU_FEATURE_ACTIVE(AVX512F) && CPU_FEATURE_ACTIVE(AVX512BW) &&
         CPU_FEATURE_ACTIVE(AVX512_VBMI);
#else
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx512f") != 0 &&
         __builtin_cpu_supports("avx512bw") != 0 &&
         __builtin_cpu_supports("avx512vbmi") != 0;
#endif
}

#endif  // BRAVIK_X86_KERNELS

#ifdef BRAVIK_NEON_NEEDS_HWCAP
bool CpuHasNeon() { return (getauxval(AT_HWCAP) & HWCAP_NEON) != 0; }
#endif

#ifdef BRAVIK_WASM_SIMD_KERNELS

// Byte indices into a 16-byte vector that starts at byte `base` of 48: those
// of one component (`first` = 0 blue, 1 green, 2 red) of the 16 pixels that
// fall in it; -128 (zero from a swizzle) for the rest.
constexpr std::array<int8_t, 16> ComponentIndices(int first, int base) {
  std::array<int8_t, 16> indices{};
  for (int pixel = 0; pixel < 16; ++pixel) {
    const int at = 3 * pixel + first - base;
    indices[static_cast<size_t>(pixel)] =
        static_cast<int8_t>(at >= 0 && at < 16 ? at : -128);
  }
  return indices;
}

// One component of 16 pixels, from the three vectors that hold their 48
// bytes.
__attribute__((target("simd128"))) inline v128_t GatherComponent(
    v128_t first, v128_t second, v128_t third, int component) {
  static constexpr std::array<std::array<int8_t, 16>, 9> kIndices = {
      ComponentIndices(0, 0), ComponentIndices(0, 16), ComponentIndices(0, 32),
      ComponentIndices(1, 0), ComponentIndices(1, 16), ComponentIndices(1, 32),
      ComponentIndices(2, 0), ComponentIndices(2, 16), ComponentIndices(2, 32),
  };
  const auto* indices = kIndices[static_cast<size_t>(component) * 3].data();
  return wasm_v128_or(
      wasm_v128_or(wasm_i8x16_swizzle(first, wasm_v128_load(indices)),
                   wasm_i8x16_swizzle(second, wasm_v128_load(indices + 16))),
      wasm_i8x16_swizzle(third, wasm_v128_load(indices + 32)));
}

// Sixteen pixels a step: three loads of exactly their 48 bytes, the
// components gathered apart, each word's low byte (g4 g3 g2 b7..b3) and high
// byte (r7..r3 g7 g6 g5) formed sixteen at a time, then interleaved low byte
// first. In place, a step's 32 bytes of words cover only bytes of its own
// pixels, all loaded by then.
__attribute__((target("simd128"))) void ConvertRowWasmSimd(const uint8_t* input,
                                                           uint8_t* output,
                                                           int32_t count) {
  int32_t done = 0;
  for (; count - done >= 16; done += 16) {
    const uint8_t* in = input + static_cast<intptr_t>(done) * 3;
    uint8_t* out = output + static_cast<intptr_t>(done) * 2;
    const v128_t first = wasm_v128_load(in);
    const v128_t second = wasm_v128_load(in + 16);
    const v128_t third = wasm_v128_load(in + 32);
    const v128_t blue = GatherComponent(first, second, third, 0);
    const v128_t green = GatherComponent(first, second, third, 1);
    const v128_t red = GatherComponent(first, second, third, 2);
    const v128_t low = wasm_v128_or(
        wasm_i8x16_shl(wasm_v128_and(green, wasm_i8x16_splat(0x1C)), 3),
        wasm_u8x16_shr(blue, 3));
    const v128_t high = wasm_v128_or(
        wasm_v128_and(red, wasm_i8x16_splat(static_cast<int8_t>(0xF8))),
        wasm_u8x16_shr(green, 5));
    wasm_v128_store(out, wasm_i8x16_shuffle(low, high, 0, 16, 1, 17, 2, 18, 3,
                                            19, 4, 20, 5, 21, 6, 22, 7, 23));
    wasm_v128_store(out + 16,
                    wasm_i8x16_shuffle(low, high, 8, 24, 9, 25, 10, 26, 11, 27,
                                       12, 28, 13, 29, 14, 30, 15, 31));
  }
  ConvertRowScalar(input + static_cast<intptr_t>(done) * 3,
                   output + static_cast<intptr_t>(done) * 2, count - done);
}

#endif  // BRAVIK_WASM_SIMD_KERNELS

bool RunsEverywhere() { return true; }

struct KernelSpec {
  RowKernelEntry entry;
  bool (*runs_here)();
};

// Every kernel this build has, each wider than the one before it.
constexpr KernelSpec kKernels[] = {
    {{"scalar", ConvertRowScalar}, RunsEverywhere},
#ifdef BRAVIK_NEON_NEEDS_HWCAP
    {{"neon", ConvertRowNeon}, CpuHasNeon},
#elif defined(BRAVIK_NEON_KERNEL)
    // Advanced SIMD is part of every AArch64 processor.
    {{"neon", ConvertRowNeon}, RunsEverywhere},
#endif
#ifdef BRAVIK_WASM_SIMD_KERNELS
    {{"simd128", ConvertRowWasmSimd}, RunsEverywhere},
#endif
#ifdef BRAVIK_X86_KERNELS
    {{"avx2", ConvertRowAvx2}, CpuHasAvx2},
    {{"avx512", ConvertRowAvx512}, CpuHasAvx512},
#endif
};

// The widest kernel this CPU runs: the last of the table that does. Chosen
// once, by chosen_kernel's initialiser, while the program starts and has one
// thread. (A guarded function-local static would pull the C++ runtime
// library into the tool.)
RowKernelEntry WidestRunnableKernel() {
  RowKernelEntry widest = kKernels[0].entry;
  for (const KernelSpec& kernel : kKernels) {
    if (kernel.runs_here()) {
      widest = kernel.entry;
    }
  }
  return widest;
}

const RowKernelEntry chosen_kernel = WidestRunnableKernel();

}  // namespace

void ConvertRow(const uint8_t* input, uint8_t* output, int32_t count) {
  chosen_kernel.convert(input, output, count);
}

// The list is worked out again on each call, from the table itself: only
// tests and benchmarks ask, and may ask from their own static initialisers,
// before chosen_kernel's has run.
int CountRowKernels() {
  int count = 0;
  for (const KernelSpec& kernel : kKernels) {
    count += kernel.runs_here() ? 1 : 0;
  }
  return count;
}

RowKernelEntry GetRowKernel(int index) {
  for (const KernelSpec& kernel : kKernels) {
    if (kernel.runs_here() && index-- == 0) {
      return kernel.entry;
    }
  }
  return {nullptr, nullptr};
}

const char* ChosenRowKernelName() { return chosen_kernel.name; }
