// Bodies in the HTTP content codings (gzip, deflate, br), made for the tests' servers.
#pragma once

#include <string>

namespace qorvex::testing {

/// zlib's levels: 1 is fastest, 9 smallest, -1 zlib's default.
inline constexpr int kFastest = 1;
inline constexpr int kSmallest = 9;
inline constexpr int kDefaultLevel = -1;

/// windowBits as zlib takes them: 31 writes the gzip format, 15 the zlib format that HTTP calls
/// deflate, -15 raw deflate data without a wrapper.
std::string Zlib(const std::string& data, int windowBits, int level = kSmallest);
inline std::string Gzip(const std::string& data, int level = kSmallest) {
  return Zlib(data, 31, level);
}
/// zlib-wrapped deflate data, as HTTP's "deflate" coding means.
inline std::string Deflate(const std::string& data, int level = kSmallest) {
  return Zlib(data, 15, level);
}
std::string Brotli(const std::string& data);

}  // namespace qorvex::testing
