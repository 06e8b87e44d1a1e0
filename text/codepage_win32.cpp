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

// The bytes that one replacement stands for at i, as Unicode recommends (the maximal subpart):
// a lead byte and the continuation bytes that fit it so far. complete says whether they form a
// whole, valid character.
size_t Utf8Subpart(std::string_view text, size_t i, bool& complete) {
  const auto lead = static_cast<unsigned char>(text[i]);
  complete = lead < 0x80;
  if (complete) return 1;
  size_t needed = 0;
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    needed = 1;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    needed = 2;
    if (lead == 0xE0) low = 0xA0;   // no overlong forms
    if (lead == 0xED) high = 0x9F;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    needed = 3;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;  // nothing past U+10FFFF
  } else {
    return 1;
  }
  size_t length = 1;
  while (length <= needed && i + length < text.size()) {
    const auto next = static_cast<unsigned char>(text[i + length]);
    if (next < low || next > high) break;
    low = 0x80;
    high = 0xBF;
    ++length;
  }
  complete = length == needed + 1;
  return length;
}

// UTF-8 to UTF-16. Windows and Wine differ on how many U+FFFD an invalid sequence gives, so a
// text that the strict conversion refuses gets one U+FFFD per maximal subpart, as ICU does, and
// its valid stretches go through the platform's conversion.
std::wstring Utf8ToWide(std::string_view utf8) {
  std::wstring wide = ToWide(CP_UTF8, MB_ERR_INVALID_CHARS, utf8);
  if (!wide.empty()) return wide;
  size_t runStart = 0;
  size_t i = 0;
  const auto flush = [&](size_t end) {
    if (end > runStart) wide += ToWide(CP_UTF8, 0, utf8.substr(runStart, end - runStart));
  };
  while (i < utf8.size()) {
    bool complete = false;
    const size_t length = Utf8Subpart(utf8, i, complete);
    if (!complete) {
      flush(i);
      wide += L'\xFFFD';
      runStart = i + length;
    }
    i += length;
  }
  flush(utf8.size());
  return wide;
}

// A character beyond U+FFFF is two UTF-16 units, which the code page conversion would turn
// into two '?'. Code page 936 has none of them, so each becomes one unit it lacks.
void MergeSurrogatePairs(std::wstring& wide) {
  size_t out = 0;
  for (size_t i = 0; i < wide.size(); ++i) {
    const wchar_t unit = wide[i];
    if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < wide.size() && wide[i + 1] >= 0xDC00 &&
        wide[i + 1] <= 0xDFFF) {
      wide[out++] = L'\xFFFD';
      ++i;
    } else {
      wide[out++] = unit;
    }
  }
  wide.resize(out);
}

}  // namespace

namespace detail {

Text ConvertUtf8ToAnsi(std::string_view utf8) {
  std::wstring wide = Utf8ToWide(utf8);
  MergeSurrogatePairs(wide);
  // No best fit: a missing character becomes '?', never an ASCII look-alike that a marker
  // search could match.
  return FromWide(kCodePage936, WC_NO_BEST_FIT_CHARS, wide);
}

std::string ConvertAnsiToUtf8(std::string_view ansi) {
  return FromWide(CP_UTF8, 0, AnsiToWide(ansi));
}

}  // namespace detail
}  // namespace qorvex
