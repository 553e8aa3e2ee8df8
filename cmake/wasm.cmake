# bravik.wasm, and with BRAVIK_WASI the row-kernel tests for wasm32-wasi too,
# from a nested build of this same source tree in ${BRAVIK_WASM_DIR}. It is
# rebuilt whenever this build runs, so it follows every change of src/.
include(ExternalProject)
set(BRAVIK_WASM_DIR ${CMAKE_BINARY_DIR}/wasm32-wasi)
set(BRAVIK_WASM ${BRAVIK_WASM_DIR}/bravik.wasm)
set(BRAVIK_RUN_WASI ${PROJECT_SOURCE_DIR}/scripts/run-wasi.mjs)
ExternalProject_Add(bravik_wasm
  SOURCE_DIR ${PROJECT_SOURCE_DIR}
  BINARY_DIR ${BRAVIK_WASM_DIR}
  CMAKE_ARGS --toolchain ${PROJECT_SOURCE_DIR}/cmake/toolchains/wasm32-wasi.cmake
             -DCMAKE_BUILD_TYPE=Release
             -DBRAVIK_WERROR=${BRAVIK_WERROR}
             -DBRAVIK_BUILD_TESTS=${BRAVIK_WASI}
             -DBRAVIK_BUILD_BENCH=OFF
  BUILD_ALWAYS ON
  BUILD_BYPRODUCTS ${BRAVIK_WASM}
  INSTALL_COMMAND "")
