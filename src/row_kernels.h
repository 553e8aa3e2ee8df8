// The row kernels that convert_row.cpp chooses from and that other files
// share: the portable one, to which every vector kernel hands the tail of a
// row, and the NEON one, which lives in a file of its own so that it alone
// can be built for NEON (convert_row_neon.cpp). Each converts as ConvertRow
// does (convert_row.h).
#ifndef BRAVIK_ROW_KERNELS_H_
#define BRAVIK_ROW_KERNELS_H_

#include <cstdint>

void ConvertRowScalar(const uint8_t* input, uint8_t* output, int32_t count);

// Only where CMake builds convert_row_neon.cpp (BRAVIK_NEON_KERNEL).
void ConvertRowNeon(const uint8_t* input, uint8_t* output, int32_t count);

#endif  // BRAVIK_ROW_KERNELS_H_
