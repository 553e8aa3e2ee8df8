// bravik <input file> <output file>: a 24-bit BMP picture to raw RGB565.
#include <cstdio>

#include "convert_bitmap.h"
#include "platform.h"

// The version, set by CMake from project(). The tool takes no options and
// prints no version; this string is kept in its file, where `strings`
// finds it.
constexpr char kVersion[] = "bravik " BRAVIK_VERSION;

int main(int argc, char* argv[]) {
  // A read the compiler must make keeps kVersion in the file, whatever the
  // linker drops (wasm-ld drops unreferenced data).
  static_cast<void>(*static_cast<const volatile char*>(kVersion));
  PrepareProcess(&argc, &argv);
  if (argc != 3) {
    std::fputs("syntax: bravik <input file> <output file>\n", stdout);
    return 1;
  }
  std::printf("Input file: %s\n", argv[1]);
  std::printf("Output file: %s\n", argv[2]);
  // Whoever runs the tool sees which files it is working on even while it
  // waits for a FIFO's writer, or if it is killed there.
  std::fflush(stdout);
  // Whatever the converter reports, the run itself went as asked: scripts
  // read the message, not the status.
  ConvertBitmap(argv[1], argv[2]);
  return 0;
}
