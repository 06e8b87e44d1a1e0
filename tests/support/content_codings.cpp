// Bodies in the HTTP content codings (gzip, deflate, br), made for the tests' servers.
#include "tests/support/content_codings.h"

#include <brotli/encode.h>
#include <zlib.h>

#include <cstdint>

namespace qorvex::testing {

// Compresses a whole body in one call into a buffer sized for the worst case and cuts it to the
// length written, or returns an empty string when zlib's setup or Brotli's compression fails.
std::string Zlib(const std::string& data, int windowBits, int level) {
  z_stream stream{};
  if (deflateInit2(&stream, level, Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    return {};
  }
  std::string out(deflateBound(&stream, data.size()) + 32, '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  stream.avail_in = static_cast<uInt>(data.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  // Z_FINISH with all the input and enough room ends the stream in this one call, so no loop is
  // needed.
  deflate(&stream, Z_FINISH);
  out.resize(stream.total_out);
  deflateEnd(&stream);
  return out;
}

std::string Brotli(const std::string& data) {
  // size is the capacity going in and the written length coming out.
  size_t size = BrotliEncoderMaxCompressedSize(data.size());
  std::string out(size, '\0');
  if (!BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT,
                             data.size(), reinterpret_cast<const uint8_t*>(data.data()), &size,
                             reinterpret_cast<uint8_t*>(out.data()))) {
    return {};
  }
  out.resize(size);
  return out;
}

}  // namespace qorvex::testing
