# The in-process tests of the wasm32-wasi build: the core over files held in
# memory, the headers' verdict, the row kernels and the fuzz corpus, all run
# under Node.js. The process tests stay native and start bravik.wasm under
# Node.js instead of the tool.
if(WASI)
  # Inside the nested wasm32-wasi build (see cmake/wasm.cmake).
  include(${PROJECT_SOURCE_DIR}/cmake/googletest-from-source.cmake)
  if(NOT GTest_FOUND)
    message(WARNING "GoogleTest sources not found: no wasm32-wasi tests")
    return()
  endif()
  include(${CMAKE_CURRENT_LIST_DIR}/../in-process-tests.cmake)
  return()
endif()

# In the native build with BRAVIK_WASI: the programs built above, run under
# Node.js, named after the build they come from.
include(GoogleTest)
foreach(program bravik_core_tests bravik_row_tests)
  add_executable(wasm_${program} IMPORTED)
  set_target_properties(wasm_${program} PROPERTIES
    IMPORTED_LOCATION ${BRAVIK_WASM_DIR}/tests/${program}.wasm
    CROSSCOMPILING_EMULATOR ${BRAVIK_RUN_WASI})
  gtest_discover_tests(wasm_${program} DISCOVERY_MODE PRE_TEST
                       TEST_PREFIX wasm32-wasi. DISCOVERY_TIMEOUT 60)
endforeach()
add_test(NAME wasm32-wasi.fuzz_replay
         COMMAND ${BRAVIK_RUN_WASI} ${BRAVIK_WASM_DIR}/fuzz/bravik_fuzz_replay.wasm
                 ${PROJECT_SOURCE_DIR}/fuzz/corpus ${PROJECT_SOURCE_DIR}/fuzz/crashers)
set_tests_properties(wasm32-wasi.fuzz_replay PROPERTIES TIMEOUT 300)

# What the system layer's own tests need, WASI cannot have: shown as
# skipped, with the reason.
add_test(NAME wasm32-wasi.bravik_system_tests
         COMMAND ${CMAKE_COMMAND} -E echo
                 "skipped: the system layer's tests need the linker's --wrap, signals and a second descriptor, which WASI lacks")
set_tests_properties(wasm32-wasi.bravik_system_tests PROPERTIES
                     SKIP_REGULAR_EXPRESSION "^skipped: ")
