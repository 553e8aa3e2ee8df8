# bravik.wasm (the tool under WASI), bravik-page.wasm (the web page's
# converter) and, with BRAVIK_WASI, the row-kernel tests for wasm32-wasi too,
# from a nested build of this same source tree in ${BRAVIK_WASM_DIR}. It is
# rebuilt whenever this build runs, so it follows every change of src/.
include(ExternalProject)
# Debian's packages for clang 14's wasm32-wasi target.
foreach(needed /usr/lib/wasm32-wasi/libc.a /usr/lib/wasm32-wasi/libc++.a
               /usr/bin/wasm-ld-14)
  if(NOT EXISTS ${needed})
    message(FATAL_ERROR "${needed} not found: install lld-14 wasi-libc "
            "libc++-14-dev-wasm32 libc++abi-14-dev-wasm32 "
            "libclang-rt-14-dev-wasm32")
  endif()
endforeach()
if(BRAVIK_WASI)
  find_program(BRAVIK_NODE node)
  if(NOT BRAVIK_NODE)
    message(FATAL_ERROR "node not found: Node.js runs bravik.wasm, install nodejs")
  endif()
endif()
set(BRAVIK_WASM_DIR ${CMAKE_BINARY_DIR}/wasm32-wasi)
set(BRAVIK_WASM ${BRAVIK_WASM_DIR}/bravik.wasm)
set(BRAVIK_PAGE_WASM ${BRAVIK_WASM_DIR}/bravik-page.wasm)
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
  BUILD_BYPRODUCTS ${BRAVIK_WASM} ${BRAVIK_PAGE_WASM}
  INSTALL_COMMAND "")

if(BRAVIK_WEB)
  # The page: one file, the converter's module and the scripts inside it.
  enable_testing()
  find_program(BRAVIK_NODE node)
  if(NOT BRAVIK_NODE)
    # Node.js puts the page together and runs its test.
    if(DEFINED ENV{CI})
      message(SEND_ERROR "node not found: the web page needs Node.js")
    endif()
    message(WARNING "node not found: the web page is not built")
    add_test(NAME web_page COMMAND ${CMAKE_COMMAND} -E echo
             "skipped: Node.js (node) is not installed")
    set_tests_properties(web_page PROPERTIES SKIP_REGULAR_EXPRESSION "^skipped: ")
    return()
  endif()
  set(bravik_page_sources web/bravik.html web/worker.js web/zip.js
                          web/page.js web/build-page.mjs)
  list(TRANSFORM bravik_page_sources PREPEND ${PROJECT_SOURCE_DIR}/)
  add_custom_command(
    OUTPUT ${CMAKE_BINARY_DIR}/bravik.html
    COMMAND ${BRAVIK_NODE} ${PROJECT_SOURCE_DIR}/web/build-page.mjs
            ${BRAVIK_PAGE_WASM} ${CMAKE_BINARY_DIR}/bravik.html ${PROJECT_VERSION}
            ${PROJECT_SOURCE_DIR}/LICENSE
    DEPENDS ${bravik_page_sources} ${PROJECT_SOURCE_DIR}/LICENSE
            ${BRAVIK_PAGE_WASM} bravik_wasm
    COMMENT "Putting bravik.html together"
    VERBATIM)
  add_custom_target(bravik_page ALL DEPENDS ${CMAKE_BINARY_DIR}/bravik.html)

  # The page opened from disk in headless Chromium, against the native tool.
  add_test(NAME web_page
           COMMAND ${BRAVIK_NODE} ${PROJECT_SOURCE_DIR}/tests/web/page_test.mjs
                   ${CMAKE_BINARY_DIR}/bravik.html $<TARGET_FILE:bravik>
                   ${PROJECT_SOURCE_DIR}/examples/sample.bmp)
  # 77: no Chromium, playwright-core or Pillow here (a failure instead when
  # CI is set). The footer must name this version.
  set_tests_properties(web_page PROPERTIES SKIP_RETURN_CODE 77 ENVIRONMENT
                       BRAVIK_VERSION=${PROJECT_VERSION})
  # The page's zip writer under Node.js, its archives read back by Python.
  add_test(NAME web_zip
           COMMAND ${BRAVIK_NODE} ${PROJECT_SOURCE_DIR}/tests/web/zip_test.mjs)
  set_tests_properties(web_zip PROPERTIES SKIP_RETURN_CODE 77)
endif()
