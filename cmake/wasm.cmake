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

if(BRAVIK_WEB)
  # The page: one file, the module and the scripts inside it.
  find_program(BRAVIK_NODE node)
  if(NOT BRAVIK_NODE)
    message(FATAL_ERROR "Node.js (node) puts the web page together: install nodejs")
  endif()
  set(bravik_page_sources web/bravik.html web/wasi.js web/page.js
                          web/build-page.mjs)
  list(TRANSFORM bravik_page_sources PREPEND ${PROJECT_SOURCE_DIR}/)
  add_custom_command(
    OUTPUT ${CMAKE_BINARY_DIR}/bravik.html
    COMMAND ${BRAVIK_NODE} ${PROJECT_SOURCE_DIR}/web/build-page.mjs
            ${BRAVIK_WASM} ${CMAKE_BINARY_DIR}/bravik.html
    DEPENDS ${bravik_page_sources} ${BRAVIK_WASM} bravik_wasm
    COMMENT "Putting bravik.html together"
    VERBATIM)
  add_custom_target(bravik_page ALL DEPENDS ${CMAKE_BINARY_DIR}/bravik.html)

  # The page opened from disk in headless Chromium, against the native tool.
  enable_testing()
  add_test(NAME web_page
           COMMAND ${BRAVIK_NODE} ${PROJECT_SOURCE_DIR}/tests/web/page_test.mjs
                   ${CMAKE_BINARY_DIR}/bravik.html $<TARGET_FILE:bravik>
                   ${PROJECT_SOURCE_DIR}/examples/sample.bmp
                   ${CMAKE_BINARY_DIR}/bravik-page.png)
  # 77: no Chromium or no playwright-core here (a failure instead when CI is
  # set).
  set_tests_properties(web_page PROPERTIES SKIP_RETURN_CODE 77)
endif()
