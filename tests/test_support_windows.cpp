// Starting the tool on Windows: a wide command line quoted the way the C
// runtime splits it, and standard streams handed over as inherited handles.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "test_support.h"

namespace {

// One argument as CommandLineToArgvW will split it back: quoted where it
// holds a space, a tab or a quote (or is empty), quotes escaped, and the
// backslashes before a quote doubled.
std::wstring Quoted(const std::wstring& argument) {
  // Arguments that are non-empty and hold no space, tab or quote pass through bare, backslashes
  // and all, since CommandLineToArgvW keeps backslashes literal unless a quote follows them.
  if (!argument.empty() &&
      argument.find_first_of(L" \t\"") == std::wstring::npos) {
    return argument;
  }
  std::wstring quoted = L"\"";
  // A run of backslashes is held back until the next unit shows whether a quote follows it.
  size_t backslashes = 0;
  for (const wchar_t unit : argument) {
    if (unit == L'\\') {
      ++backslashes;
      continue;
    }
    // Backslashes before a quote are doubled and one more escapes the quote. For example, a\"b
    // becomes a\\\"b, while a\b inside a quoted argument stays a\b.
    quoted.append(unit == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    backslashes = 0;
    quoted.push_back(unit);
  }
  // The closing quote follows any trailing run, so that run is doubled. For example, an argument
  // ending in "dir name\" ends as "dir name\\".
  quoted.append(backslashes * 2, L'\\');
  quoted.push_back(L'"');
  return quoted;
}

HANDLE OpenInheritable(const std::string& path, DWORD access,
                       DWORD disposition) {
  // bInheritHandle TRUE, together with CreateProcessW's inherit flag, lets the child receive these
  // handles as its standard streams.
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  return CreateFileW(Wide(path).c_str(), access,
                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                     &inherit, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
}

}  // namespace

std::wstring Wide(const std::string& utf8) { return FsPath(utf8).wstring(); }

StartedTool StartTool(const std::vector<std::string>& args,
                      const ToolOptions& options) {
  StartedTool tool;
  tool.scratch = MakeScratchDir();
  if (tool.scratch.empty()) {
    throw std::runtime_error(kNoScratchDir);
  }
  tool.capture_stdout = options.stdout_path.empty();
  // With no stdin path given, the tool reads the NUL device and sees an immediately empty input.
  const HANDLE in =
      OpenInheritable(options.stdin_path.empty() ? "NUL" : options.stdin_path,
                      GENERIC_READ, OPEN_EXISTING);
  // As a shell's ">" would: created or emptied.
  const HANDLE out = OpenInheritable(
      tool.capture_stdout ? tool.scratch + "/stdout" : options.stdout_path,
      GENERIC_WRITE, CREATE_ALWAYS);
  const HANDLE err =
      OpenInheritable(tool.scratch + "/stderr", GENERIC_WRITE, CREATE_ALWAYS);
  std::wstring command_line;
  std::vector<std::string> argv = options.prefix;
  argv.emplace_back(BRAVIK_PATH);
  argv.insert(argv.end(), args.begin(), args.end());
  for (const std::string& argument : argv) {
    command_line +=
        (command_line.empty() ? L"" : L" ") + Quoted(Wide(argument));
  }
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = in;
  startup.hStdOutput = out;
  startup.hStdError = err;
  PROCESS_INFORMATION process{};
  const DWORD flags = options.new_process_group ? CREATE_NEW_PROCESS_GROUP : 0;
  // The && chain calls CreateProcessW only if all three opens succeeded; otherwise started stays
  // FALSE.
  const BOOL started =
      in != INVALID_HANDLE_VALUE && out != INVALID_HANDLE_VALUE &&
      err != INVALID_HANDLE_VALUE &&
      CreateProcessW(nullptr, command_line.data(), nullptr, nullptr, TRUE,
                     flags, nullptr, nullptr, &startup, &process);
  // The parent's handles are closed whether or not the start worked; a started child keeps its own
  // inherited copies.
  for (const HANDLE handle : {in, out, err}) {
    if (handle != INVALID_HANDLE_VALUE) {
      CloseHandle(handle);
    }
  }
  if (started == 0) {
    RemoveTree(tool.scratch);
    throw std::runtime_error("could not start " + argv.front());
  }
  // Only the process handle is kept; WaitForTool closes it, so each StartedTool is waited for
  // once.
  CloseHandle(process.hThread);
  tool.pid = static_cast<int>(process.dwProcessId);
  tool.process_handle = reinterpret_cast<intptr_t>(process.hProcess);
  return tool;
}

ToolRun WaitForTool(StartedTool* tool) {
  const auto process = reinterpret_cast<HANDLE>(tool->process_handle);
  ToolRun run;
  DWORD code = 0;
  // The deadline is in milliseconds. On timeout the tool is terminated with exit code 1, then
  // waited for without limit.
  DWORD waited = WaitForSingleObject(process, kToolDeadlineSeconds * 1000);
  if (waited == WAIT_TIMEOUT) {
    ADD_FAILURE() << "the tool had not ended after " << kToolDeadlineSeconds
                  << " s and was killed";
    TerminateProcess(process, 1);
    waited = WaitForSingleObject(process, INFINITE);
  }
  // On any failure, exit_status keeps the value ToolRun gives it.
  if (waited != WAIT_OBJECT_0 || GetExitCodeProcess(process, &code) == 0) {
    ADD_FAILURE() << "cannot wait for the tool: error " << GetLastError();
  } else {
    run.exit_status = static_cast<int>(code);
  }
  CloseHandle(process);
  CollectPrinted(tool, &run);
  return run;
}

size_t CountOpenFiles() {
  DWORD count = 0;
  // This counts every kind of handle the process holds, not only files; if the call fails, the
  // count stays 0.
  GetProcessHandleCount(GetCurrentProcess(), &count);
  return count;
}
