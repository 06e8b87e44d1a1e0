// The desktop folder as Windows names it for the current user.
#include <shlobj.h>
#include <windows.h>

#include <string>

#include "results/csv.h"

namespace qorvex {

std::string DesktopFolder() {
  wchar_t folder[MAX_PATH] = {};
  // FALSE asks Windows not to create a missing folder.
  if (!SHGetSpecialFolderPathW(nullptr, folder, CSIDL_DESKTOPDIRECTORY, FALSE)) return {};
  const int wideLength = static_cast<int>(wcslen(folder));
  if (wideLength == 0) return {};
  // This call only measures. As wideLength leaves out the terminator, so does the byte count, and
  // utf8 gets no trailing zero.
  const int length =
      WideCharToMultiByte(CP_UTF8, 0, folder, wideLength, nullptr, 0, nullptr, nullptr);
  if (length <= 0) return {};
  std::string utf8(static_cast<size_t>(length), '\0');
  WideCharToMultiByte(CP_UTF8, 0, folder, wideLength, utf8.data(), length, nullptr, nullptr);
  if (utf8.back() != '\\') utf8.push_back('\\');
  return utf8;
}

}  // namespace qorvex
