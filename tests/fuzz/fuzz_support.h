// Helpers shared by the fuzz targets: slicing the fuzzer's bytes into arguments, the literal
// character walk the text operations are defined by, and a property check that stops the run
// with a message the fuzzer keeps next to the input.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace qorvex::fuzz {

/// Reports a broken property and aborts, so the fuzzer records the input as a crash.
[[noreturn]] inline void Fail(const char* file, int line, const char* what) {
  std::fprintf(stderr, "%s:%d: property broken: %s\n", file, line, what);
  std::abort();
}

#define FUZZ_CHECK(cond)                                          \
  do {                                                            \
    if (!(cond)) ::qorvex::fuzz::Fail(__FILE__, __LINE__, #cond); \
  } while (0)

/// Takes arguments off the front of the fuzzer's bytes; running dry gives zeros and empties.
class Input {
 public:
  Input(const uint8_t* data, size_t size) : rest_(reinterpret_cast<const char*>(data), size) {}

  uint8_t Byte() {
    if (rest_.empty()) return 0;
    const auto b = static_cast<uint8_t>(rest_.front());
    rest_.remove_prefix(1);
    return b;
  }
  bool Flag() { return (Byte() & 1) != 0; }
  /// A small signed number for positions and counts, -8..247.
  int SmallInt() { return static_cast<int>(Byte()) - 8; }
  /// A 32-bit number, little-endian.
  int32_t Int32() {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i)
      v |= static_cast<uint32_t>(Byte()) << (8 * i);
    return static_cast<int32_t>(v);
  }
  /// Bytes up to the next zero byte (which is consumed), or the rest.
  std::string Field() {
    const size_t zero = rest_.find('\0');
    std::string out(rest_.substr(0, zero));
    rest_.remove_prefix(zero == std::string_view::npos ? rest_.size() : zero + 1);
    return out;
  }
  /// Everything left, cut at the first zero byte as a Text would be.
  std::string RestAsText() {
    std::string out(rest_.substr(0, rest_.find('\0')));
    rest_ = {};
    return out;
  }
  std::string_view Rest() const { return rest_; }

 private:
  std::string_view rest_;
};

inline bool IsLead(char c) {
  return static_cast<unsigned char>(c) >= 0x80;
}

/// The width of the character that starts at byte i of a walk.
inline size_t CharWidth(std::string_view text, size_t i) {
  return IsLead(text[i]) ? 2 : 1;
}

/// True when byte offset `at` is a stop of the character walk that begins at offset `from`.
inline bool IsStop(std::string_view text, size_t from, size_t at) {
  size_t i = from;
  while (i < at)
    i += CharWidth(text, i);
  return i == at;
}

inline unsigned char Fold(unsigned char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c + 32) : c;
}

/// The sought bytes stand at offset i (case folded for ASCII letters when ignoreCase).
inline bool MatchesAt(std::string_view text, size_t i, std::string_view sought, bool ignoreCase) {
  if (i > text.size() || text.size() - i < sought.size()) return false;
  for (size_t k = 0; k < sought.size(); ++k) {
    const auto a = static_cast<unsigned char>(text[i + k]);
    const auto b = static_cast<unsigned char>(sought[k]);
    if (ignoreCase ? Fold(a) != Fold(b) : a != b) return false;
  }
  return true;
}

/// The property run over one input: each target defines it, and fuzz_main.cpp hands it the
/// fuzzer's bytes.
void FuzzOne(Input& in);

}  // namespace qorvex::fuzz
