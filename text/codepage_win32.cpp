// Code page 936 through Windows' own conversions, MultiByteToWideChar and WideCharToMultiByte.
#include <windows.h>

#include "text/codepage_backend.h"

namespace qorvex {

namespace {

constexpr UINT kCodePage936 = 936;

// The platform's answer for the whole text, measured first and then converted; empty when it
// refuses (with MB_ERR_INVALID_CHARS: when the text holds an invalid sequence).
std::wstring ToWide(UINT codePage, DWORD flags, std::string_view text) {
  const int size = static_cast<int>(text.size());
  const int length = MultiByteToWideChar(codePage, flags, text.data(), size, nullptr, 0);
  if (length <= 0) return {};
  std::wstring wide(static_cast<size_t>(length), L'\0');
  const int written = MultiByteToWideChar(codePage, flags, text.data(), size, wide.data(), length);
  wide.resize(written > 0 ? static_cast<size_t>(written) : 0);
  return wide;
}

std::string FromWide(UINT codePage, DWORD flags, std::wstring_view wide) {
  if (wide.empty()) return {};
  const int size = static_cast<int>(wide.size());
  const int length =
      WideCharToMultiByte(codePage, flags, wide.data(), size, nullptr, 0, nullptr, nullptr);
  if (length <= 0) return {};
  std::string bytes(static_cast<size_t>(length), '\0');
  const int written = WideCharToMultiByte(codePage, flags, wide.data(), size, bytes.data(), length,
                                          nullptr, nullptr);
  bytes.resize(written > 0 ? static_cast<size_t>(written) : 0);
  return bytes;
}

// Code page 936 to UTF-16. Windows and Wine differ on how much of a broken pair the plain
// conversion swallows, so a text that the strict conversion refuses is converted character by
// character: a pair the table lacks gives U+FFFD for its lead byte alone, and the byte after it
// is read again, as it may be a character of its own ('<' or a quote that a marker needs).
std::wstring AnsiToWide(std::string_view ansi) {
  std::wstring wide = ToWide(kCodePage936, MB_ERR_INVALID_CHARS, ansi);
  if (!wide.empty()) return wide;
  wide.reserve(ansi.size());
  size_t i = 0;
  while (i < ansi.size()) {
    const bool lead = IsDBCSLeadByteEx(kCodePage936, static_cast<BYTE>(ansi[i])) != 0;
    std::wstring character;
    if (lead && i + 1 < ansi.size()) {
      character = ToWide(kCodePage936, MB_ERR_INVALID_CHARS, ansi.substr(i, 2));
    }
    if (!character.empty()) {
      i += 2;
    } else {
      if (!lead) character = ToWide(kCodePage936, MB_ERR_INVALID_CHARS, ansi.substr(i, 1));
      if (character.empty()) character = L"\xFFFD";
      i += 1;
    }
    wide += character;
  }
  return wide;
}

}  // namespace

namespace detail {

Text ConvertUtf8ToAnsi(std::string_view utf8) {
  // Flags 0: each invalid UTF-8 sequence becomes U+FFFD, which code page 936 then lacks.
  const std::wstring wide = ToWide(CP_UTF8, 0, utf8);
  // No best fit: a missing character becomes '?', never an ASCII look-alike that a marker
  // search could match.
  return FromWide(kCodePage936, WC_NO_BEST_FIT_CHARS, wide);
}

std::string ConvertAnsiToUtf8(std::string_view ansi) {
  return FromWide(CP_UTF8, 0, AnsiToWide(ansi));
}

}  // namespace detail
}  // namespace qorvex
