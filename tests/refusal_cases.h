// Pictures every conversion must refuse, each with the line it is refused
// with: ordinary refusals, and headers built to break a careless reader
// (extreme dimensions, offsets and sizes that overflow 32-bit arithmetic or
// point outside the file, files too short to hold a header). Run by the tool
// as a process (refusal_test.cpp) and by the converter over memory
// (core_test.cpp).
#ifndef BRAVIK_TESTS_REFUSAL_CASES_H_
#define BRAVIK_TESTS_REFUSAL_CASES_H_

#include <cstddef>
#include <ostream>
#include <string>
#include <vector>

#include "bitmaps.h"

struct RefusalCase {
  std::string name;
  Bytes file;
  std::string message;
};

// Test listings show the case's name rather than its bytes.
void PrintTo(const RefusalCase& refusal, std::ostream* out);

// Ordered as the tool tests them: signature, complete header, bit count,
// size, layout, compression, then the length of the pixel data. Cases that
// break two rules expect the earlier one.
std::vector<RefusalCase> RefusalCases();

// Pictures a pipe carries with bytes after the pixels, which the tool reads
// and drops up to the size the file header declares, and no further: the
// program writing the pipe sees its whole file taken, and is not waited on
// for more.
struct TrailerCase {
  std::string name;
  Bytes file;
  size_t left_over;  // bytes at the end of `file` the tool must not read
};

void PrintTo(const TrailerCase& trailer, std::ostream* out);

std::vector<TrailerCase> TrailerCases();

#endif  // BRAVIK_TESTS_REFUSAL_CASES_H_
