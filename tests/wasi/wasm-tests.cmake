# The in-process tests of the wasm32-wasi build. WASI's C++ library has no
# threads and no std::filesystem, which the test support needs, so only the
# row kernels' test is built for it. The process tests stay native and start
# bravik.wasm under Node.js.
if(WASI)
  # Inside the nested wasm32-wasi build (see cmake/wasm.cmake).
  include(${PROJECT_SOURCE_DIR}/cmake/googletest-from-source.cmake)
  if(NOT GTest_FOUND)
    message(WARNING "GoogleTest sources not found: no wasm32-wasi tests")
    return()
  endif()
  add_executable(bravik_row_tests ${CMAKE_CURRENT_SOURCE_DIR}/convert_row_test.cpp)
  target_link_libraries(bravik_row_tests PRIVATE bravik_core GTest::gtest_main
                        bravik_warnings)
  return()
endif()

# In the native build with BRAVIK_WASI: the programs built above, run under
# Node.js, named after the build they come from.
include(GoogleTest)
add_executable(bravik_wasm_row_tests IMPORTED)
set_target_properties(bravik_wasm_row_tests PROPERTIES
  IMPORTED_LOCATION ${BRAVIK_WASM_DIR}/tests/bravik_row_tests.wasm
  CROSSCOMPILING_EMULATOR ${BRAVIK_RUN_WASI})
gtest_discover_tests(bravik_wasm_row_tests DISCOVERY_MODE PRE_TEST
                     TEST_PREFIX wasm32-wasi. DISCOVERY_TIMEOUT 60)

# What needs the test support in-process cannot be built for WASI: shown as
# skipped, with the reason.
foreach(program convert_test bravik_injected_fault_tests)
  add_test(NAME wasm32-wasi.${program}
           COMMAND ${CMAKE_COMMAND} -E echo
                   "skipped: ${program} needs threads, std::filesystem and dup(), which WASI's C and C++ libraries lack")
  set_tests_properties(wasm32-wasi.${program} PROPERTIES
                       SKIP_REGULAR_EXPRESSION "^skipped: ")
endforeach()
