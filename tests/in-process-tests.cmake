# The test programs that run in-process and need neither threads, files nor
# a process of their own: the core over files held in memory with the
# headers' verdict, and the row kernels. The native build and the nested
# wasm32-wasi build (wasi/wasm-tests.cmake) both include this file.
add_executable(bravik_core_tests core_test.cpp headers_test.cpp)
target_link_libraries(bravik_core_tests PRIVATE bravik_memory_core
                      bravik_test_bitmaps GTest::gtest_main bravik_warnings)

add_executable(bravik_row_tests convert_row_test.cpp)
target_link_libraries(bravik_row_tests PRIVATE bravik_core GTest::gtest_main
                      bravik_warnings)
if(BRAVIK_SCALAR_ONLY)
  target_compile_definitions(bravik_row_tests PRIVATE BRAVIK_SCALAR_ONLY)
endif()

if(NOT WASI)
  gtest_discover_tests(bravik_core_tests DISCOVERY_TIMEOUT 60)
  gtest_discover_tests(bravik_row_tests DISCOVERY_TIMEOUT 60)
endif()
