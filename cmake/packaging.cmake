# Install layout and the Debian package.
#
# `cmake --install` puts in place the tool, its manual page and the CMake
# package that firmware builds find it through (lib/cmake/bravik: the
# imported executable bravik::bravik and bravik_convert()). `cpack -G DEB` in
# a build directory writes bravik_<version>_<arch>.deb, which holds all of
# that and what Debian asks of a package besides (the "debian" component
# below): the licence as /usr/share/doc/bravik/copyright, the changelog, and
# for a static tool the lintian override that says why.

# The manual page, with this version in its footer. Installed compressed, as
# man pages are, wherever gzip is found (-n: no name or time in the file).
configure_file(${PROJECT_SOURCE_DIR}/man/bravik.1.in
               ${PROJECT_BINARY_DIR}/bravik.1 @ONLY)
find_program(BRAVIK_GZIP gzip)
function(bravik_gzip file)
  execute_process(COMMAND ${BRAVIK_GZIP} -9nc ${file} OUTPUT_FILE ${file}.gz
                  RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "gzip -9nc ${file} failed: ${status}")
  endif()
endfunction()
if(BRAVIK_GZIP)
  bravik_gzip(${PROJECT_BINARY_DIR}/bravik.1)
  set(bravik_man_page ${PROJECT_BINARY_DIR}/bravik.1.gz)
else()
  set(bravik_man_page ${PROJECT_BINARY_DIR}/bravik.1)
endif()

install(TARGETS bravik EXPORT bravikTargets
        RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${bravik_man_page} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

# The CMake package. Its version file does not compare the size of a
# pointer: the tool runs on the build machine, so a 32-bit firmware build
# takes the same 64-bit tool.
include(CMakePackageConfigHelpers)
write_basic_package_version_file(
  ${PROJECT_BINARY_DIR}/bravikConfigVersion.cmake
  COMPATIBILITY SameMajorVersion ARCH_INDEPENDENT)
install(EXPORT bravikTargets NAMESPACE bravik:: DESTINATION lib/cmake/bravik)
install(FILES ${PROJECT_SOURCE_DIR}/cmake/package/bravikConfig.cmake
              ${PROJECT_SOURCE_DIR}/cmake/package/bravik-convert.cmake
              ${PROJECT_BINARY_DIR}/bravikConfigVersion.cmake
        DESTINATION lib/cmake/bravik)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME bravik)
set(CPACK_PACKAGE_VENDOR "bravik maintainers")
set(CPACK_PACKAGE_CONTACT "bravik maintainers <bravik@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_PACKAGE_DESCRIPTION
    "bravik turns a 24-bit BMP picture into a headerless raw RGB565 image
(16-bit little-endian words, top row first), as small displays,
framebuffers and firmware take it. One picture per run, no options;
anything it cannot convert exactly is refused with a one-line reason.")
set(CPACK_STRIP_FILES ON)

# What the package holds beyond the install: Debian's own files, written
# from LICENSE and CHANGELOG.md (cmake/debian.cmake).
if(BRAVIK_GZIP)
  include(${PROJECT_SOURCE_DIR}/cmake/debian.cmake)
  set(bravik_debian_docs ${PROJECT_BINARY_DIR}/debian)
  bravik_debian_copyright(${PROJECT_SOURCE_DIR}/LICENSE
                          ${bravik_debian_docs}/copyright)
  bravik_debian_changelog(${PROJECT_SOURCE_DIR}/CHANGELOG.md
                          "${CPACK_PACKAGE_CONTACT}"
                          ${bravik_debian_docs}/changelog)
  bravik_gzip(${bravik_debian_docs}/changelog)
  install(FILES ${bravik_debian_docs}/copyright
                ${bravik_debian_docs}/changelog.gz
          DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/bravik
          COMPONENT debian EXCLUDE_FROM_ALL)
  if(BRAVIK_LINKS_STATIC)
    file(WRITE ${bravik_debian_docs}/lintian-overrides
         "# Static on purpose: it starts fastest, and one file runs on every "
         "system of its processor.\n"
         "bravik: statically-linked-binary [usr/bin/bravik]\n")
    install(FILES ${bravik_debian_docs}/lintian-overrides
            DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides
            RENAME bravik COMPONENT debian EXCLUDE_FROM_ALL)
  endif()
endif()
# One package of every component, named as without components.
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
set(CPACK_COMPONENTS_ALL Unspecified debian)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${CPACK_PACKAGE_CONTACT}")
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# dpkg-shlibdeps (from dpkg-dev) reads the binary's real needs: the C library
# alone for a dynamic tool, since it links nothing of the C++ runtime. CPack
# hands it only dynamically linked files, so a static tool (the default on
# Linux) depends on nothing.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)

include(CPack)
