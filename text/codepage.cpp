#include "text/codepage.h"

#include <climits>
#include <cstring>

#include "text/codepage_backend.h"

namespace qorvex {

namespace {

std::string_view Clip(std::string_view text) {
  if (text.size() > static_cast<size_t>(INT32_MAX)) text = text.substr(0, INT32_MAX);
  if (text.empty()) return {};  // its data may be null, which memchr must not see
  const void* zero = std::memchr(text.data(), 0, text.size());
  if (zero != nullptr) text = text.substr(0, static_cast<const char*>(zero) - text.data());
  return text;
}

}  // namespace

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
