# WebAssembly under WASI (preview 1), with Debian's clang 14, wasi-libc and
# libc++ for wasm32-wasi. The C++ library there has no exceptions, no threads
# and no std::filesystem. Programs are run by Node.js's node:wasi through
# scripts/run-wasi.mjs, which ctest and gtest_discover_tests use as the
# emulator.
list(APPEND CMAKE_MODULE_PATH ${CMAKE_CURRENT_LIST_DIR}/..)
set(CMAKE_SYSTEM_NAME WASI)
set(CMAKE_SYSTEM_PROCESSOR wasm32)
set(CMAKE_C_COMPILER clang-14)
set(CMAKE_CXX_COMPILER clang++-14)
set(CMAKE_C_COMPILER_TARGET wasm32-wasi)
set(CMAKE_CXX_COMPILER_TARGET wasm32-wasi)
set(CMAKE_CXX_FLAGS_INIT -fno-exceptions)

set(CMAKE_FIND_ROOT_PATH /usr/lib/wasm32-wasi /usr/include/wasm32-wasi)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/../../scripts/run-wasi.mjs)

# Names and debug sections make bravik.wasm five times larger, and the web
# page carries it whole.
set(CMAKE_EXE_LINKER_FLAGS_RELEASE_INIT -Wl,--strip-all)
