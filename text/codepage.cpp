/*
 * Trims text before the platform back end converts it, validates UTF-8 and percent-encodes bytes.
 * Both conversions pass through Clip, so the back end gets only non-empty text without zero bytes
 * whose size fits an int32_t. UrlEncode builds on AnsiToUtf8 or on Clip alone, while IsUtf8
 * advances by the lengths Utf8SequenceAt returns.
 */
#include "text/codepage.h"

#include <climits>
#include <cstring>

#include "text/codepage_backend.h"

namespace qorvex {

namespace {

std::string_view Clip(std::string_view text) {
  // This cut counts bytes, so it can fall inside a character.
  if (text.size() > static_cast<size_t>(INT32_MAX)) text = text.substr(0, INT32_MAX);
  if (text.empty()) return {};  // its data may be null, which memchr must not see
  const void* zero = std::memchr(text.data(), 0, text.size());
  if (zero != nullptr) text = text.substr(0, static_cast<const char*>(zero) - text.data());
  return text;
}

}  // namespace

size_t Utf8SequenceAt(std::string_view text, uint32_t& codePoint) {
  const auto lead = static_cast<unsigned char>(text[0]);
  size_t length = 0;
  uint32_t smallest = 0;
  if (lead < 0x80) {
    codePoint = lead;
    return 1;
  } else if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    smallest = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    smallest = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    smallest = 0x10000;
  } else {
    return 0;
  }
  if (text.size() < length) return 0;
  // The mask keeps the lead's payload bits: for E4 BD A0 it is 0x0F, so value starts at 4 and ends
  // as 0x4F60.
  uint32_t value = lead & (0x7Fu >> length);
  for (size_t k = 1; k < length; ++k) {
    const auto next = static_cast<unsigned char>(text[k]);
    if ((next & 0xC0) != 0x80) return 0;
    value = (value << 6) | (next & 0x3Fu);
  }
  // E0 80 80 passes the byte checks but yields 0, below 0x800, and is refused here as overlong.
  if (value < smallest || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return 0;
  codePoint = value;
  return length;
}

bool IsUtf8(std::string_view text) {
  for (size_t at = 0; at < text.size();) {
    uint32_t codePoint = 0;
    const size_t length = Utf8SequenceAt(text.substr(at), codePoint);
    // A zero length would leave at unchanged and the loop would never end.
    if (length == 0) return false;
    at += length;
  }
  return true;
}

Text Utf8ToAnsi(std::string_view utf8) {
  utf8 = Clip(utf8);
  if (utf8.empty()) return {};
  return detail::ConvertUtf8ToAnsi(utf8);
}

std::string AnsiToUtf8(std::string_view ansi) {
  ansi = Clip(ansi);
  if (ansi.empty()) return {};
  return detail::ConvertAnsiToUtf8(ansi);
}

Text UrlEncode(std::string_view text, bool keepSafeBytes, bool convertToUtf8) {
  const std::string converted = convertToUtf8 ? AnsiToUtf8(text) : std::string(Clip(text));
  static constexpr char kHex[] = "0123456789ABCDEF";
  Text out;
  // Three output characters per byte is the worst case, so the loop never reallocates.
  out.reserve(converted.size() * 3);
  for (const char c : converted) {
    const auto b = static_cast<unsigned char>(c);
    const bool safe = b == '-' || b == '.' || (b >= '0' && b <= '9') || (b >= 'A' && b <= 'Z') ||
                      (b >= 'a' && b <= 'z');
    if (keepSafeBytes && safe) {
      out.push_back(c);
    } else {
      out.push_back('%');
      out.push_back(kHex[b >> 4]);
      out.push_back(kHex[b & 0x0F]);
    }
  }
  return out;
}

}  // namespace qorvex
