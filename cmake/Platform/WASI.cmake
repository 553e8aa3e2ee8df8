# CMake 3.25 does not know WASI as a system: programs are plain .wasm
# modules, linked statically.
set(WASI 1)
set(CMAKE_EXECUTABLE_SUFFIX .wasm)
