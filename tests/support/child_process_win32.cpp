// The Win32 twin of the child-process runner: CreateProcessW with both streams on pipes, each
// drained by a thread of its own so that a full pipe never stalls the child.
#include <windows.h>

#include <cwchar>
#include <string>
#include <thread>

#include "tests/support/child_process_platform.h"

namespace qorvex::testing::detail {

namespace {

std::wstring Wide(const std::string& utf8) {
  if (utf8.empty()) return {};
  const int size =
      MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring wide(static_cast<size_t>(size), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(), size);
  return wide;
}

// One argument as the C runtime's command-line parser reads it back: quoted, with the
// backslashes before a quote doubled.
void AppendQuoted(std::wstring& line, const std::wstring& argument) {
  line += L'"';
  size_t backslashes = 0;
  for (const wchar_t c : argument) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    line.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    backslashes = 0;
    line += c;
  }
  line.append(backslashes * 2, L'\\');
  line += L'"';
}

void Drain(HANDLE pipe, std::string* sink) {
  char buffer[4096];
  DWORD n = 0;
  while (ReadFile(pipe, buffer, sizeof buffer, &n, nullptr) && n > 0)
    sink->append(buffer, n);
}

class Win32Child : public StartedChild {
 public:
  Win32Child(const PROCESS_INFORMATION& process, HANDLE out, HANDLE err)
      : process_(process),
        pipes_{out, err},
        readers_{std::thread(Drain, out, &streams_[0]), std::thread(Drain, err, &streams_[1])} {}
  ~Win32Child() override {
    for (std::thread& reader : readers_) {
      if (reader.joinable()) reader.join();
    }
    for (HANDLE pipe : pipes_)
      CloseHandle(pipe);
    CloseHandle(process_.hThread);
    CloseHandle(process_.hProcess);
  }

  std::int64_t Id() const override { return process_.dwProcessId; }
  // The child has a process group of its own, so that the event reaches it alone.
  void Interrupt() override { GenerateConsoleCtrlEvent(CTRL_BREAK_EVENT, process_.dwProcessId); }
  void Kill() override {
    killed_ = true;
    TerminateProcess(process_.hProcess, 1);
  }

  bool Pump(int milliseconds) override {
    return WaitForSingleObject(process_.hProcess, static_cast<DWORD>(milliseconds)) ==
           WAIT_OBJECT_0;
  }

  void Finish(ChildRun& run) override {
    WaitForSingleObject(process_.hProcess, INFINITE);
    for (std::thread& reader : readers_)
      reader.join();
    DWORD exitCode = 0;
    if (!killed_ && GetExitCodeProcess(process_.hProcess, &exitCode)) {
      run.exitCode = static_cast<int>(exitCode);
    }
    run.out = std::move(streams_[0]);
    run.err = std::move(streams_[1]);
  }

 private:
  PROCESS_INFORMATION process_;
  HANDLE pipes_[2];
  std::string streams_[2];
  std::thread readers_[2];
  bool killed_ = false;
};

}  // namespace

std::unique_ptr<StartedChild> StartedChild::Start(const ChildCommand& command) {
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE outRead = nullptr, outWrite = nullptr, errRead = nullptr, errWrite = nullptr;
  if (!CreatePipe(&outRead, &outWrite, &inherit, 0)) return nullptr;
  if (!CreatePipe(&errRead, &errWrite, &inherit, 0)) {
    CloseHandle(outRead);
    CloseHandle(outWrite);
    return nullptr;
  }
  // Only the child's ends are inherited: the reading ends close when this process closes them.
  SetHandleInformation(outRead, HANDLE_FLAG_INHERIT, 0);
  SetHandleInformation(errRead, HANDLE_FLAG_INHERIT, 0);
  HANDLE input = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                             OPEN_EXISTING, 0, nullptr);

  std::wstring line;
  AppendQuoted(line, command.program.wstring());
  for (const std::string& argument : command.args) {
    line += L' ';
    AppendQuoted(line, Wide(argument));
  }
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = input;
  startup.hStdOutput = outWrite;
  startup.hStdError = errWrite;
  PROCESS_INFORMATION process{};
  const std::wstring workDir = command.workDir.wstring();
  // This process's environment, less what the command sets, and then what it sets: a block of
  // NUL-terminated NAME=value strings ending in one more NUL. Names are compared as Windows
  // does, without regard to case.
  std::wstring block;
  if (!command.env.empty()) {
    wchar_t* own = GetEnvironmentStringsW();
    for (const wchar_t* entry = own; entry && *entry; entry += wcslen(entry) + 1) {
      const std::wstring variable = entry;
      // Names of the per-drive folders start with '=': look for the sign after the first.
      const std::wstring name = variable.substr(0, variable.find(L'=', 1));
      bool replaced = false;
      for (const auto& [setName, value] : command.env)
        replaced = replaced || CompareStringOrdinal(name.c_str(), -1, Wide(setName).c_str(), -1,
                                                    TRUE) == CSTR_EQUAL;
      if (!replaced) block += variable + L'\0';
    }
    if (own) FreeEnvironmentStringsW(own);
    for (const auto& [name, value] : command.env)
      block += Wide(name) + L'=' + Wide(value) + L'\0';
    block += L'\0';
  }
  const BOOL started =
      CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE,
                     CREATE_NEW_PROCESS_GROUP | (block.empty() ? 0 : CREATE_UNICODE_ENVIRONMENT),
                     block.empty() ? nullptr : block.data(),
                     workDir.empty() ? nullptr : workDir.c_str(), &startup, &process);
  CloseHandle(outWrite);
  CloseHandle(errWrite);
  if (input != INVALID_HANDLE_VALUE) CloseHandle(input);
  if (!started) {
    CloseHandle(outRead);
    CloseHandle(errRead);
    return nullptr;
  }
  return std::make_unique<Win32Child>(process, outRead, errRead);
}

}  // namespace qorvex::testing::detail
