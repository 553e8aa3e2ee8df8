# Read right after project() in the release builds (scripts/release.sh sets
# CMAKE_PROJECT_INCLUDE to this file), so that nothing of where or when a
# build ran gets into its files.

# Neither the source folder nor the build folder may get into the binary (a
# Release build has no debug information and the sources no __FILE__, so
# none does today). Options of their own, so folders with spaces work.
add_compile_options("-ffile-prefix-map=${PROJECT_SOURCE_DIR}/=."
                    "-ffile-prefix-map=${PROJECT_BINARY_DIR}/=.")
if(WIN32)
  # The MinGW linker would stamp the link time into the PE header; strip
  # stamps SOURCE_DATE_EPOCH there instead.
  add_link_options(-Wl,--no-insert-timestamp)
else()
  # The build ID is a hash of the linked file, as stable as its contents.
  add_link_options(-Wl,--build-id=sha1)
endif()
