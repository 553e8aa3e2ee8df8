/*
 * Carries out the shared helpers declared in test_support.h. These are UTF-8 paths, whole-file
 * reads and writes, checking a tool run's streams and status, collecting a finished run and
 * clearing its scratch folder, and the expected output of a partly converted pipe.
 */
#include "test_support.h"

// What every system shares: files and scratch directories, what the tool
// printed, and the converter called in-process. Starting the tool is in
// test_support_posix.cpp and test_support_windows.cpp.
#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <thread>
#include <utility>
#include <vector>

#include "convert_bitmap.h"

std::filesystem::path FsPath(const std::string& utf8) {
  // The char8_t view picks the constructor that reads the bytes as UTF-8, not in the system's
  // narrow encoding, which matters wherever the two differ.
  return {reinterpret_cast<const char8_t*>(utf8.c_str())};
}

std::string ReadText(const std::string& path) {
  const Bytes bytes = ReadFile(path);
  return {bytes.begin(), bytes.end()};
}

std::string Echo(const std::string& input, const std::string& output) {
  return "Input file: " + input + "\nOutput file: " + output + "\n";
}

::testing::AssertionResult Printed(const ToolRun& run, const std::string& out,
                                   int exit_status) {
  // All three must match at once. With the default status of 0, any output on standard error fails
  // the check, even when standard output is right.
  if (run.out == out && run.err.empty() && run.exit_status == exit_status) {
    return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure()
         << "printed \"" << run.out << "\" and on standard error \"" << run.err
         << "\", status " << run.exit_status << "; expected \"" << out
         << "\", nothing on standard error, status " << exit_status;
}

ToolRun RunTool(const std::vector<std::string>& args,
                const ToolOptions& options) {
  StartedTool tool = StartTool(args, options);
  return WaitForTool(&tool);
}

std::string PrintedSoFar(const StartedTool& tool) {
  return ReadText(tool.scratch + "/stdout");
}

void CollectPrinted(StartedTool* tool, ToolRun* run) {
  // When standard output was not captured, run->out is left as it was.
  if (tool->capture_stdout) {
    run->out = PrintedSoFar(*tool);
  }
  run->err = ReadText(tool->scratch + "/stderr");
#ifdef BRAVIK_EMULATOR
  // qemu says on its own standard error, which is the tool's, that a signal
  // ended the program and dumped its core (SIGQUIT does): the emulator's
  // line, not the tool's.
  const std::string emulator_says = "qemu: uncaught target signal ";
  // Cleared only when a signal ended the run and the whole of standard error is that single line.
  // Any other line the tool itself wrote keeps the check failing.
  if (run->signal != 0 && run->err.rfind(emulator_says, 0) == 0 &&
      run->err.find('\n') == run->err.size() - 1) {
    run->err.clear();
  }
#endif
  // Removing the scratch folder deletes the captured streams, so they must be read first.
  // Resetting pid and handle marks the tool as no longer running.
  RemoveTree(tool->scratch);
  tool->pid = -1;
  tool->process_handle = 0;
}

std::string ConvertInProcess(const std::string& input,
                             const std::string& output) {
  BitmapInfo info{};
  const Outcome outcome =
      ConvertFiles(input.c_str(), output.c_str(), &info, nullptr);
  char line[kMaxOutcomeLine];
  FormatOutcome(outcome, info.bit_count, line, sizeof line);
  return line;
}

Bytes FirstBlockAtItsPlace(const Bytes& pixels, int32_t width, int32_t height) {
  BitmapInfo info{};
  info.width = width;
  info.height = height;
  const Bytes words = ReferencePack(pixels);
  // Output takes 2 bytes per pixel, so one block of rows covers RowsPerBlock(info) * width * 2
  // bytes.
  const size_t block = RowsPerBlock(info) * static_cast<size_t>(width) * 2;
  Bytes written(words.size(), 0);
  // The first block read from a bottom-row-first picture holds its bottom rows. In the top-first
  // output those rows are the last bytes, so they are copied there and everything before them
  // stays zero.
  std::copy(words.end() - static_cast<ptrdiff_t>(block), words.end(),
            written.end() - static_cast<ptrdiff_t>(block));
  return written;
}

bool WaitForContent(const std::string& path, const Bytes& bytes) {
  // 6000 tries, 10 ms apart, make up the one-minute limit.
  for (int i = 0; i < 6000; ++i) {
    if (ReadFile(path) == bytes) {
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

std::string MakeScratchDir() {
  // The system's temporary directory (TMPDIR on POSIX systems), else /tmp:
  // a TMPDIR left pointing at a missing or read-only folder is common.
  std::vector<std::filesystem::path> bases;
  std::error_code error;
  const std::filesystem::path system_temp =
      std::filesystem::temp_directory_path(error);
  if (!error) {
    bases.push_back(system_temp);
  }
#ifndef _WIN32
  bases.emplace_back("/tmp");
#endif
  std::random_device entropy;
  for (const std::filesystem::path& base : bases) {
    // The random name may already exist, and create_directory then returns false. Ten names are
    // tried in each base before moving to the next.
    for (int attempt = 0; attempt < 10; ++attempt) {
      const std::filesystem::path dir =
          base / ("bravik-test-" + std::to_string(entropy()));
      if (std::filesystem::create_directory(dir, error)) {
        const std::u8string name = dir.u8string();
        return {name.begin(), name.end()};
      }
    }
  }
  // An empty string tells callers such as ScratchDirTest to skip.
  return {};
}

void RemoveTree(const std::string& path) {
  std::error_code ignored;
  std::filesystem::remove_all(FsPath(path), ignored);
}

Bytes ReadFile(const std::string& path) {
  std::ifstream in(FsPath(path), std::ios::binary);
  // A file that cannot be opened reads as empty, the same as an empty file.
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteFile(const std::string& path, const Bytes& bytes) {
  std::ofstream out(FsPath(path), std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

bool FileExists(const std::string& path) {
  std::error_code error;
  // symlink_status does not follow links, so a dangling link still counts as existing.
  return std::filesystem::symlink_status(FsPath(path), error).type() !=
         std::filesystem::file_type::not_found;
}
