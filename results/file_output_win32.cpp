#include <windows.h>

#include <cerrno>
#include <cwchar>
#include <string_view>
#include <system_error>

#include "results/file_output_platform.h"
#include "text/text.h"

namespace qorvex::detail {

namespace fs = std::filesystem;

namespace {

// Win32 errors as the errno values that failure reasons are written with.
int ErrnoFromWin32(DWORD error) {
  switch (error) {
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      return EEXIST;
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
      return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_WRITE_PROTECT:
      return EACCES;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return ENOSPC;
    case ERROR_NOT_SAME_DEVICE:
      return EXDEV;
    default:
      return EIO;
  }
}

std::wstring WideMode(const char* mode) {
  std::wstring wide;
  for (const char* c = mode; *c != '\0'; ++c)
    wide.push_back(static_cast<wchar_t>(*c));
  return wide;
}

}  // namespace

bool ForbiddenInFileName(unsigned char c) {
  return c < 0x20 ||
         std::string_view(R"(<>:"/\|?*)").find(static_cast<char>(c)) != std::string_view::npos;
}

bool DeviceFileName(std::string_view base) {
  // Trailing spaces are dropped by the system before it looks the name up.
  while (!base.empty() && base.back() == ' ')
    base.remove_suffix(1);
  const Text upper = ToUpper(base);
  if (upper == "CON" || upper == "PRN" || upper == "AUX" || upper == "NUL" || upper == "CONIN$" ||
      upper == "CONOUT$")
    return true;
  return upper.size() == 4 && (upper.starts_with("COM") || upper.starts_with("LPT")) &&
         upper[3] >= '1' && upper[3] <= '9';
}

fs::path PathFromUtf8(const std::string& utf8) {
  // A plain string would be read in the ANSI code page; the program's paths are UTF-8.
  return fs::path(std::u8string(utf8.begin(), utf8.end()));
}

std::string NarrowPathForLibraries(const fs::path& path) {
  // A C library built with MinGW opens narrow names in the ANSI code page (936 on Chinese
  // Windows); a name it cannot spell there is reached through its short form, which is ASCII.
  const auto narrow = [](const std::wstring& wide, bool& lossy) {
    BOOL usedDefault = FALSE;
    const int size = static_cast<int>(wide.size());
    const int length = WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide.data(), size, nullptr,
                                           0, nullptr, &usedDefault);
    std::string bytes(static_cast<size_t>(length > 0 ? length : 0), '\0');
    if (length > 0) {
      WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide.data(), size, bytes.data(), length,
                          nullptr, &usedDefault);
    }
    lossy = usedDefault != FALSE || (length <= 0 && !wide.empty());
    return bytes;
  };
  bool lossy = false;
  std::string bytes = narrow(path.native(), lossy);
  if (!lossy) return bytes;
  const DWORD length = GetShortPathNameW(path.c_str(), nullptr, 0);
  if (length == 0) return bytes;
  std::wstring shortPath(length, L'\0');
  const DWORD written = GetShortPathNameW(path.c_str(), shortPath.data(), length);
  if (written == 0 || written >= length) return bytes;
  shortPath.resize(written);
  std::string shortBytes = narrow(shortPath, lossy);
  return lossy ? bytes : shortBytes;
}

std::FILE* OpenFile(const fs::path& path, const char* mode) {
  return _wfopen(path.c_str(), WideMode(mode).c_str());
}

int CreateNewFile(const fs::path& path) {
  // CREATE_NEW: created here and now, never an existing file that happens to have the name.
  const HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    // Windows says "path not found" where POSIX says that a file stands in for a folder.
    std::error_code ignored;
    const fs::path folder = path.parent_path();
    if (error == ERROR_PATH_NOT_FOUND && fs::exists(folder, ignored) &&
        !fs::is_directory(folder, ignored)) {
      return ENOTDIR;
    }
    return ErrnoFromWin32(error);
  }
  CloseHandle(file);
  return 0;
}

int MoveOver(const fs::path& from, const fs::path& to) {
  // A read-only file is not replaced, as Windows refuses to write it (said here as well, since
  // a process with every right, such as Wine run as root, would otherwise replace it).
  const DWORD attributes = GetFileAttributesW(to.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY)) {
    return EACCES;
  }
  // One step that replaces an existing target; a file held open by another program without
  // delete sharing refuses it, and then the target keeps its old content.
  if (MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    return 0;
  }
  return ErrnoFromWin32(GetLastError());
}

}  // namespace qorvex::detail
