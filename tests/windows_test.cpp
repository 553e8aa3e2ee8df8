// What Windows does differently: files are told apart by their volume serial
// number and file index, however a path spells them; files may be held
// without sharing or marked read-only; names hold any Unicode character;
// Ctrl-Break takes the place of the signals; and a program's version shows in
// its file properties.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "test_support.h"

namespace {

class WindowsTest : public PictureTest {
 protected:
  void TearDown() override {
    // Read-only files cannot be removed with the directory.
    for (const char* name : {"read-only.bmp", "read-only.raw"}) {
      SetFileAttributesW(Wide(Path(name)).c_str(), FILE_ATTRIBUTE_NORMAL);
    }
    PictureTest::TearDown();
  }

  ToolRun Run(const std::string& input, const std::string& output) {
    const ToolRun run = RunTool({input, output});
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.exit_status, 0);
    return run;
  }
};

std::string Upper(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) {
    return static_cast<char>(std::toupper(c));
  });
  return text;
}

std::string Backslashed(std::string text) {
  std::replace(text.begin(), text.end(), '/', '\\');
  return text;
}

// However the input is named a second time, it is refused and left alone.
TEST_F(WindowsTest, OutputNamingTheInputLeavesItUnchanged) {
  ASSERT_NE(CreateHardLinkW(Wide(Path("hard.bmp")).c_str(),
                            Wide(Path("in.bmp")).c_str(), nullptr),
            0);
  const std::string native = Backslashed(Path("in.bmp"));
  const std::string outputs[] = {
      Path("in.bmp"),
      Path("hard.bmp"),
      Upper(Path("in.bmp")),       // case does not tell names apart
      native,                      // nor does the slash
      "\\\\?\\" + native,          // nor the prefix for long paths
      Path("pictures/../in.bmp"),  // nor a detour
  };
  CreateDirectoryW(Wide(Path("pictures")).c_str(), nullptr);
  for (const std::string& output : outputs) {
    SCOPED_TRACE(output);
    const ToolRun run = Run(Path("in.bmp"), output);
    EXPECT_EQ(run.out, Echo(Path("in.bmp"), output) + kSameFile);
    EXPECT_EQ(ReadFile(Path("in.bmp")), input_);
  }
}

// A file another program holds without sharing cannot be opened, as input
// or as output; the output it names is left as it was.
TEST_F(WindowsTest, FileHeldWithoutSharingIsNotOpened) {
  WriteFile(Path("held.raw"), Bytes(10, 0x5A));
  for (const char* name : {"in.bmp", "held.raw"}) {
    const HANDLE held =
        CreateFileW(Wide(Path(name)).c_str(), GENERIC_READ, 0, nullptr,
                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    const bool input_held = std::string(name) == "in.bmp";
    const std::string output = input_held ? Path("out.raw") : Path(name);
    const ToolRun run = Run(Path("in.bmp"), output);
    CloseHandle(held);
    EXPECT_EQ(run.out, Echo(Path("in.bmp"), output) +
                           (input_held ? kCantOpenInput : kCantOpenOutput));
  }
  EXPECT_FALSE(FileExists(Path("out.raw")));
  EXPECT_EQ(ReadFile(Path("held.raw")), Bytes(10, 0x5A));
}

TEST_F(WindowsTest, ReadOnlyFiles) {
  WriteFile(Path("read-only.raw"), Bytes(10, 0x5A));
  WriteFile(Path("read-only.bmp"), input_);
  for (const char* name : {"read-only.raw", "read-only.bmp"}) {
    ASSERT_NE(
        SetFileAttributesW(Wide(Path(name)).c_str(), FILE_ATTRIBUTE_READONLY),
        0);
  }
  // A read-only picture named as its own output is still itself...
  ToolRun run = Run(Path("read-only.bmp"), Path("read-only.bmp"));
  EXPECT_EQ(run.out,
            Echo(Path("read-only.bmp"), Path("read-only.bmp")) + kSameFile);
  EXPECT_EQ(ReadFile(Path("read-only.bmp")), input_);
  // ...and converts as any other.
  run = Run(Path("read-only.bmp"), Path("out.raw"));
  EXPECT_EQ(run.out, Echo(Path("read-only.bmp"), Path("out.raw")) + kConverted);
  EXPECT_EQ(ReadFile(Path("out.raw")), ReferencePack(picture_));

  // Wine keeps the attribute as Unix permissions, which root passes by.
  const HANDLE probe =
      CreateFileW(Wide(Path("read-only.raw")).c_str(), GENERIC_WRITE,
                  FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (probe != INVALID_HANDLE_VALUE) {
    CloseHandle(probe);
    GTEST_SKIP() << "read-only files can be written here (wine as root)";
  }
  // A read-only output cannot be written.
  run = Run(Path("in.bmp"), Path("read-only.raw"));
  EXPECT_EQ(run.out,
            Echo(Path("in.bmp"), Path("read-only.raw")) + kCantOpenOutput);
  EXPECT_EQ(ReadFile(Path("read-only.raw")), Bytes(10, 0x5A));
}

// Names with characters from every plane reach the files, and the echo
// lines print them in UTF-8.
TEST_F(WindowsTest, UnicodeNames) {
  const std::string input = Path("\xC3\xB1 \xE6\x97\xA5\xE6\x9C\xAC.bmp");
  const std::string output = Path("\xF0\x9F\x98\x80 \xCE\xA9.raw");
  WriteFile(input, input_);
  const ToolRun run = Run(input, output);
  EXPECT_EQ(run.out, Echo(input, output) + kConverted);
  EXPECT_EQ(ReadFile(output), ReferencePack(picture_));
}

// Messages and pixels must not share a file.
TEST_F(WindowsTest, OutputThatIsStandardOutputIsRefused) {
  ToolOptions options;
  options.stdout_path = Path("out.raw");
  const ToolRun run = RunTool({Path("in.bmp"), Path("out.raw")}, options);
  EXPECT_EQ(run.exit_status, 0);
  EXPECT_EQ(ReadText(Path("out.raw")),
            Echo(Path("in.bmp"), Path("out.raw")) + kOutputIsStandardOutput);
}

// A named pipe of this process's own, and the thread that serves it: it
// writes the first `fed` bytes of `feed` into the pipe once a client has
// opened it, or, with no `feed`, collects what the client writes into
// `*received`. EndPipe frees a thread whose client never came, and closes
// the pipe.
// Waits, up to a minute, until the file at `path` holds something: a tool
// that is writing it has written its first rows.
bool WaitForBytes(const std::string& path) {
  for (int i = 0; i < 6000; ++i) {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (GetFileAttributesExW(Wide(path).c_str(), GetFileExInfoStandard,
                             &data) != 0 &&
        data.nFileSizeLow != 0) {
      return true;
    }
    Sleep(10);
  }
  return false;
}

struct ServedPipe {
  std::string name;
  HANDLE pipe = INVALID_HANDLE_VALUE;
  std::thread server;
};

ServedPipe ServePipe(const std::string& suffix, const Bytes* feed, size_t fed,
                     Bytes* received) {
  ServedPipe served;
  served.name = "\\\\.\\pipe\\bravik-" + suffix + "-" +
                std::to_string(GetCurrentProcessId());
  served.pipe = CreateNamedPipeW(
      Wide(served.name).c_str(),
      feed != nullptr ? PIPE_ACCESS_OUTBOUND : PIPE_ACCESS_INBOUND,
      PIPE_TYPE_BYTE | PIPE_WAIT, 1, 65536, 65536, 0, nullptr);
  const HANDLE pipe = served.pipe;
  served.server = std::thread([pipe, feed, fed, received] {
    if (ConnectNamedPipe(pipe, nullptr) == 0 &&
        GetLastError() != ERROR_PIPE_CONNECTED) {
      return;
    }
    DWORD done = 0;
    if (feed != nullptr) {
      size_t sent = 0;
      while (sent < fed &&
             WriteFile(pipe, feed->data() + sent,
                       static_cast<DWORD>(std::min<size_t>(65536, fed - sent)),
                       &done, nullptr) != 0) {
        sent += done;
      }
      return;
    }
    uint8_t chunk[65536];
    while (ReadFile(pipe, chunk, sizeof chunk, &done, nullptr) != 0 &&
           done > 0) {
      received->insert(received->end(), chunk, chunk + done);
    }
  });
  return served;
}

void EndPipe(ServedPipe* served) {
  // A client that never came leaves the server waiting to connect.
  const HANDLE unblock =
      CreateFileW(Wide(served->name).c_str(), GENERIC_READ | GENERIC_WRITE, 0,
                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (unblock != INVALID_HANDLE_VALUE) {
    CloseHandle(unblock);
  }
  DisconnectNamedPipe(served->pipe);
  served->server.join();
  CloseHandle(served->pipe);
}

// Read from a file, every picture reaches the output front to back, so a
// named pipe takes it whatever its row order. Read from a pipe, a picture
// stored bottom row first must be placed block by block, which a pipe
// cannot take: refused, never appended in the wrong order.
TEST_F(WindowsTest, NamedPipeOutput) {
  for (const BitmapLayout& layout :
       {BitmapLayout{.width = 1000, .height = 1200},
        BitmapLayout{.width = 999, .height = -1201}}) {
    SCOPED_TRACE(layout.height);
    const Bytes picture = SampleColours(layout.width, layout.height);
    WriteFile(Path("several-blocks.bmp"), MakeBitmap(layout, picture));
    Bytes received;
    ServedPipe output = ServePipe("output", nullptr, 0, &received);
    ASSERT_NE(output.pipe, INVALID_HANDLE_VALUE);
    const ToolRun run = Run(Path("several-blocks.bmp"), output.name);
    EndPipe(&output);
    EXPECT_EQ(run.out,
              Echo(Path("several-blocks.bmp"), output.name) + kConverted);
    EXPECT_EQ(received, ReferencePack(picture));
  }

  const Bytes file = SamplePicture({.width = 1000, .height = 1200});
  ServedPipe input = ServePipe("input", &file, file.size(), nullptr);
  Bytes received;
  ServedPipe output = ServePipe("output", nullptr, 0, &received);
  const ToolRun run = Run(input.name, output.name);
  EndPipe(&output);
  EndPipe(&input);
  EXPECT_EQ(run.out, Echo(input.name, output.name) + kCantWrite);
}

// Two runs into one output at once: while the first writes it (reading a
// named pipe that holds part of a large picture, so it waits there), the
// second is refused and touches nothing. So is a run into a file that
// another program holds open for writing.
TEST_F(WindowsTest, SecondRunIntoTheSameOutputIsRefused) {
  const Bytes pixels = SampleColours(1000, 1200);
  const Bytes file = MakeBitmap({.width = 1000, .height = 1200}, pixels);
  ServedPipe input = ServePipe("input", &file, 2000000, nullptr);
  ASSERT_NE(input.pipe, INVALID_HANDLE_VALUE);
  StartedTool first = StartTool({input.name, Path("out.raw")});
  // Once the first block is all there: the tool then waits for the pipe.
  const Bytes so_far = FirstBlockAtItsPlace(pixels, 1000, 1200);
  EXPECT_TRUE(WaitForContent(Path("out.raw"), so_far))
      << "the first run did not write its first block";
  const ToolRun second = Run(Path("in.bmp"), Path("out.raw"));
  EXPECT_EQ(second.out,
            Echo(Path("in.bmp"), Path("out.raw")) + kCantOpenOutput);
  EXPECT_EQ(ReadFile(Path("out.raw")), so_far);
  EndPipe(&input);
  // The pipe ends early, so the first run leaves nothing behind either.
  WaitForTool(&first);
  EXPECT_EQ(ReadFile(Path("out.raw")), Bytes{});

  WriteFile(Path("held.raw"), Bytes(10, 0x5A));
  const HANDLE writer =
      CreateFileW(Wide(Path("held.raw")).c_str(), GENERIC_WRITE,
                  FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                  FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(writer, INVALID_HANDLE_VALUE);
  const ToolRun held = Run(Path("in.bmp"), Path("held.raw"));
  CloseHandle(writer);
  EXPECT_EQ(held.out, Echo(Path("in.bmp"), Path("held.raw")) + kCantOpenOutput);
  EXPECT_EQ(ReadFile(Path("held.raw")), Bytes(10, 0x5A));
}

// Ctrl-Break mid-conversion: the tool reads a named pipe that holds part of
// a large picture, has written its first rows, and is waiting for more.
TEST_F(WindowsTest, CtrlBreakEmptiesTheOutput) {
  const Bytes file = SamplePicture({.width = 1000, .height = 1200});
  // Two megabytes: more than one block of rows, less than two.
  ServedPipe input = ServePipe("input", &file, 2000000, nullptr);
  ASSERT_NE(input.pipe, INVALID_HANDLE_VALUE);
  const std::string pipe_name = input.name;
  // Ctrl-Break goes to the processes of a console: without one of its own
  // (under a service, or wine without a terminal) the test makes one.
  AllocConsole();
  ToolOptions options;
  options.new_process_group = true;
  StartedTool tool = StartTool({pipe_name, Path("out.raw")}, options);
  const bool written = WaitForBytes(Path("out.raw"));
  const bool sent = GenerateConsoleCtrlEvent(CTRL_BREAK_EVENT,
                                             static_cast<DWORD>(tool.pid)) != 0;
  if (!sent) {
    TerminateProcess(reinterpret_cast<HANDLE>(tool.process_handle), 1);
  }
  const ToolRun run = WaitForTool(&tool);
  EndPipe(&input);
  if (!sent) {
    GTEST_SKIP() << "no console here to send Ctrl-Break through (under wine, "
                    "ctrl_c_under_wine interrupts the tool instead)";
  }
  EXPECT_TRUE(written) << "the tool wrote nothing";
  EXPECT_EQ(static_cast<DWORD>(run.exit_status), DWORD{STATUS_CONTROL_C_EXIT});
  EXPECT_EQ(run.out, Echo(pipe_name, Path("out.raw")));
  EXPECT_TRUE(FileExists(Path("out.raw")));
  EXPECT_EQ(ReadFile(Path("out.raw")), Bytes{});
}

// Explorer's file properties show the version resource: its numbers and its
// strings must name this version, and the copyright its licence.
TEST(WindowsFileTest, PropertiesShowTheVersion) {
  DWORD ignored = 0;
  const DWORD size = GetFileVersionInfoSizeA(BRAVIK_PATH, &ignored);
  ASSERT_NE(size, DWORD{0}) << BRAVIK_PATH << " has no version resource";
  std::vector<char> info(size);
  ASSERT_TRUE(GetFileVersionInfoA(BRAVIK_PATH, 0, size, info.data()));

  void* value = nullptr;
  UINT length = 0;
  ASSERT_TRUE(VerQueryValueA(info.data(), "\\", &value, &length));
  const auto* fixed = static_cast<const VS_FIXEDFILEINFO*>(value);
  for (const DWORD* numbers :
       {&fixed->dwFileVersionMS, &fixed->dwProductVersionMS}) {
    char text[32];
    std::snprintf(text, sizeof text, "%u.%u.%u", HIWORD(numbers[0]),
                  LOWORD(numbers[0]), HIWORD(numbers[1]));
    EXPECT_STREQ(text, BRAVIK_VERSION);
    EXPECT_EQ(LOWORD(numbers[1]), 0);
  }

  const auto text = [&](const char* name) {
    const std::string key = std::string("\\StringFileInfo\\040904B0\\") + name;
    return VerQueryValueA(info.data(), key.c_str(), &value, &length) && length
               ? std::string(static_cast<const char*>(value))
               : std::string("(missing)");
  };
  EXPECT_EQ(text("FileVersion"), BRAVIK_VERSION);
  EXPECT_EQ(text("ProductVersion"), BRAVIK_VERSION);
  EXPECT_EQ(text("ProductName"), "bravik");
  EXPECT_NE(text("LegalCopyright").find("MIT License"), std::string::npos)
      << text("LegalCopyright");
}

}  // namespace
