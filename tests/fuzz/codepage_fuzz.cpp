// UTF-8 to code page 936 and back on arbitrary bytes: a conversion never loses what follows an
// invalid byte, text that went through code page 936 once comes back unchanged, and the UTF-8
// side is always valid UTF-8.
#include "tests/fuzz/fuzz_support.h"
#include "text/codepage.h"
#include "text/text.h"

namespace qorvex::fuzz {
namespace {

bool IsValidUtf8(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    size_t extra = 0;
    unsigned min = 0;
    if (c < 0x80) {
      ++i;
      continue;
    } else if (c >= 0xC2 && c <= 0xDF) {
      extra = 1;
      min = 0x80;
    } else if (c >= 0xE0 && c <= 0xEF) {
      extra = 2;
      min = 0x800;
    } else if (c >= 0xF0 && c <= 0xF4) {
      extra = 3;
      min = 0x10000;
    } else {
      return false;
    }
    if (s.size() - i <= extra) return false;
    unsigned cp = c & (0x3F >> extra);
    for (size_t k = 1; k <= extra; ++k) {
      const auto t = static_cast<unsigned char>(s[i + k]);
      if ((t & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (t & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += extra + 1;
  }
  return true;
}

// A tail that no decoder can take as part of an earlier character: it opens with a control
// byte, which is neither a UTF-8 continuation byte nor a code page 936 trail byte.
constexpr std::string_view kTail = "\x01tail-END";

}  // namespace

void FuzzOne(Input& in) {
  const std::string bytes = in.RestAsText();

  // The site's side: arbitrary bytes taken as UTF-8.
  const Text ansi = Utf8ToAnsi(bytes);
  FUZZ_CHECK(ansi.find('\0') == std::string::npos);
  FUZZ_CHECK(ansi.empty() == bytes.empty());
  const Text ansiWithTail = Utf8ToAnsi(ConcatText({bytes, kTail}));
  FUZZ_CHECK(ansiWithTail.size() >= kTail.size());
  FUZZ_CHECK(ansiWithTail.substr(ansiWithTail.size() - kTail.size()) == kTail);
  // Once in code page 936, the text survives the way out and back in.
  const std::string utf8 = AnsiToUtf8(ansi);
  FUZZ_CHECK(IsValidUtf8(utf8));
  FUZZ_CHECK(Utf8ToAnsi(utf8) == ansi);
  if (IsValidUtf8(bytes) && Utf8ToAnsi(bytes).find('?') == std::string::npos) {
    FUZZ_CHECK(utf8 == bytes);
  }

  // The system's side: arbitrary bytes taken as code page 936.
  const std::string fromAnsi = AnsiToUtf8(bytes);
  FUZZ_CHECK(IsValidUtf8(fromAnsi));
  FUZZ_CHECK(fromAnsi.empty() == bytes.empty());
  const std::string fromAnsiWithTail = AnsiToUtf8(ConcatText({bytes, kTail}));
  FUZZ_CHECK(fromAnsiWithTail.size() >= kTail.size());
  FUZZ_CHECK(fromAnsiWithTail.substr(fromAnsiWithTail.size() - kTail.size()) == kTail);
}

}  // namespace qorvex::fuzz
