/*
 * Converts between UTF-16 and the program's UTF-8 or code page 936 strings; the code page 936 pair
 * takes UTF-8 as its middle step, so its mapping rules stay in codepage.h.
 */
#include "text/wide_win32.h"

#include <windows.h>

#include "text/codepage.h"

namespace qorvex::win32 {

std::wstring Wide(std::string_view utf8) {
  if (utf8.empty()) return {};
  const int size = static_cast<int>(utf8.size());
  // An explicit size means no terminator is counted or written, so length is exactly the string's
  // size.
  const int length = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, nullptr, 0);
  if (length <= 0) return {};
  std::wstring wide(static_cast<size_t>(length), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, wide.data(), length);
  return wide;
}

std::string Utf8(std::wstring_view wide) {
  if (wide.empty()) return {};
  const int size = static_cast<int>(wide.size());
  // Measured in bytes, not units: one unit U+4E2D needs three.
  const int length =
      WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, nullptr, 0, nullptr, nullptr);
  if (length <= 0) return {};
  std::string utf8(static_cast<size_t>(length), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, utf8.data(), length, nullptr, nullptr);
  return utf8;
}

std::wstring WideFromAnsi(const Text& ansi) {
  return Wide(AnsiToUtf8(ansi));
}

Text AnsiFromWide(std::wstring_view wide) {
  return Utf8ToAnsi(Utf8(wide));
}

}  // namespace qorvex::win32
