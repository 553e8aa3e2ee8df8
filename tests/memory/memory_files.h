// Files held in memory, which memory_platform.cpp serves to the converter in
// place of the system's: the core's tests and the fuzzer drive the very
// converter the tool runs (ConvertFiles), over files they can look into after
// every write and make fail on demand. Standard C++ only, so they run
// wherever the converter is built, Windows and WASI included.
#ifndef BRAVIK_TESTS_MEMORY_MEMORY_FILES_H_
#define BRAVIK_TESTS_MEMORY_MEMORY_FILES_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform.h"

struct MemoryFile {
  FileKind kind = FileKind::kRegular;
  std::vector<uint8_t> bytes;

  // A pipe is read front to back, and what is read is gone: its reader
  // stands here, whoever opened it.
  size_t read_position = 0;
  // At most this many bytes a read, as a pipe gives them; 0: all asked for.
  size_t most_per_read = 0;
  // At most this many bytes a write, as a disk may take them; 0: all.
  size_t most_per_write = 0;

  // Faults, none armed unless set.
  // Bytes that reads give in all before they fail; -1: no failure.
  int64_t readable = -1;
  // Bytes that writes take in all before they fail, as on a full disk.
  int64_t writable = -1;
  // Calls of SetFileSize that fail, leaving the file as it is, before one
  // succeeds.
  int failing_resizes = 0;
  // Another run holds the output's lock.
  bool locked_elsewhere = false;
  // It cannot be opened at all, as a file without the permission asked for.
  bool refuses_open = false;
  // It opens for reading only, as a read-only file.
  bool read_only = false;
  // Its close reports a lost write.
  bool loses_write_at_close = false;
  // Runs after each write to it, with the file as the write left it.
  std::function<void(MemoryFile&)> after_write;

  // What happened to it.
  int resizes = 0;  // calls of SetFileSize
  int writes = 0;   // calls of WriteSome

  uint64_t index = 0;  // which file it is; set when it is added
};

// Adds a file at `path` (replacing any there) and returns it.
std::shared_ptr<MemoryFile> AddMemoryFile(const std::string& path,
                                          MemoryFile file = {});
// Makes `link` name the file at `path` too, as a hard or symbolic link does.
void LinkMemoryFile(const std::string& link, const std::string& path);
// The file at `path`, or null.
std::shared_ptr<MemoryFile> FindMemoryFile(const std::string& path);
// Standard output goes to the file at `path`; empty: to a terminal.
void SetMemoryStandardOutput(const std::string& path);
// Forgets every file and every setting.
void ClearMemoryFiles();
// How many files the converter has open.
int CountOpenMemoryFiles();
// Whether the output is guarded against signals right now.
bool IsMemoryOutputGuarded();

#endif  // BRAVIK_TESTS_MEMORY_MEMORY_FILES_H_
