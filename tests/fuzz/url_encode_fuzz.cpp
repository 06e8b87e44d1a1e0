// UrlEncode on arbitrary bytes: only '%', '-', '.', digits and ASCII letters come out, every
// escape is two upper-case hex digits, and decoding gives back exactly the bytes encoded.
#include "tests/fuzz/fuzz_support.h"
#include "text/codepage.h"
#include "text/text.h"

namespace qorvex::fuzz {
namespace {

bool IsSafe(unsigned char c) {
  return c == '-' || c == '.' || (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') ||
         (c >= 'a' && c <= 'z');
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;  // lower case is not what the encoder writes
}

void Check(std::string_view text, bool keepSafe, bool toUtf8) {
  const Text encoded = UrlEncode(text, keepSafe, toUtf8);
  const std::string expected = toUtf8 ? AnsiToUtf8(text) : std::string(text);
  std::string decoded;
  for (size_t i = 0; i < encoded.size();) {
    const auto c = static_cast<unsigned char>(encoded[i]);
    if (c == '%') {
      FUZZ_CHECK(i + 2 < encoded.size());
      const int hi = HexValue(encoded[i + 1]);
      const int lo = HexValue(encoded[i + 2]);
      FUZZ_CHECK(hi >= 0 && lo >= 0);
      const auto byte = static_cast<unsigned char>(hi * 16 + lo);
      // A safe byte is written as itself when safe bytes are kept.
      FUZZ_CHECK(!keepSafe || !IsSafe(byte));
      decoded.push_back(static_cast<char>(byte));
      i += 3;
    } else {
      FUZZ_CHECK(keepSafe && IsSafe(c));
      decoded.push_back(static_cast<char>(c));
      ++i;
    }
  }
  FUZZ_CHECK(decoded == expected);
}

}  // namespace

void FuzzOne(Input& in) {
  const std::string text = in.RestAsText();
  Check(text, true, true);
  Check(text, true, false);
  Check(text, false, true);
  Check(text, false, false);
}

}  // namespace qorvex::fuzz
