#include "fetch/content_decoding.h"

#include <zlib.h>

#include <algorithm>
#include <vector>

#include "fetch/fetch_internal.h"

namespace qorvex {
namespace {

Decoded Fail(DecodeStatus status, std::string reason) {
  Decoded result;
  result.status = status;
  result.reason = std::move(reason);
  return result;
}

// windowBits: 15 + 16 for gzip, 15 for zlib-wrapped deflate, -15 for raw deflate.
Decoded Inflate(const ByteBuffer& coded, size_t maxBytes, int windowBits, const char* name) {
  z_stream stream{};
  if (inflateInit2(&stream, windowBits) != Z_OK) return Fail(DecodeStatus::Corrupt, "no memory");
  Decoded result;
  unsigned char block[64 * 1024];
  stream.next_in = const_cast<Bytef*>(coded.data());
  size_t left = coded.size();
  bool ended = false;
  for (;;) {
    const uInt piece = static_cast<uInt>(std::min<size_t>(left, 1u << 30));
    stream.avail_in = piece;
    stream.next_out = block;
    stream.avail_out = sizeof(block);
    const int rc = inflate(&stream, Z_NO_FLUSH);
    left -= piece - stream.avail_in;
    const size_t produced = sizeof(block) - stream.avail_out;
    if (produced > maxBytes - result.body.size()) {
      inflateEnd(&stream);
      return Fail(DecodeStatus::TooLarge, std::string(name) + " body over the size limit");
    }
    result.body.insert(result.body.end(), block, block + produced);
    if (rc == Z_STREAM_END) {
      // A gzip body may hold several members one after another.
      if (windowBits > 15 && left >= 2 && stream.next_in[0] == 0x1f && stream.next_in[1] == 0x8b) {
        inflateReset(&stream);
        continue;
      }
      ended = true;
      break;
    }
    if (rc == Z_BUF_ERROR && left == 0 && produced == 0) break;  // input used up, no end mark
    if (rc != Z_OK && rc != Z_BUF_ERROR) {
      inflateEnd(&stream);
      return Fail(DecodeStatus::Corrupt, std::string("not ") + name + " data");
    }
  }
  inflateEnd(&stream);
  if (!ended) return Fail(DecodeStatus::Cut, std::string(name) + " body cut short");
  return result;
}

Decoded DecodeOne(const std::string& coding, const ByteBuffer& coded, size_t maxBytes) {
  if (coding == "gzip" || coding == "x-gzip") return Inflate(coded, maxBytes, 15 + 16, "gzip");
  if (coding == "deflate") {
    // "deflate" is zlib-wrapped by the standard; some servers send the raw stream instead.
    const bool wrapped =
        coded.size() >= 2 && (coded[0] & 0x0f) == 8 && ((coded[0] << 8) | coded[1]) % 31 == 0;
    return Inflate(coded, maxBytes, wrapped ? 15 : -15, "deflate");
  }
  if (coding == "br") return DecodeBrotli(coded, maxBytes);
  return Fail(DecodeStatus::Unknown, "unknown content coding '" + coding + "'");
}

}  // namespace

Decoded DecodeContent(std::string_view contentEncoding, ByteBuffer coded, size_t maxBytes) {
  std::vector<std::string> codings;
  while (!contentEncoding.empty()) {
    const size_t comma = contentEncoding.find(',');
    const std::string coding = ToLower(TrimHeaderValue(contentEncoding.substr(0, comma)));
    if (!coding.empty() && coding != "identity") codings.push_back(coding);
    if (comma == std::string_view::npos) break;
    contentEncoding.remove_prefix(comma + 1);
  }
  Decoded result;
  result.body = std::move(coded);
  // An empty body is an empty page whatever coding it claims (a 204, or a 404 with no text).
  if (result.body.empty()) return result;
  for (auto it = codings.rbegin(); it != codings.rend(); ++it) {
    Decoded step = DecodeOne(*it, result.body, maxBytes);
    if (step.status != DecodeStatus::Ok) return step;
    result.body = std::move(step.body);
  }
  if (result.body.size() > maxBytes)
    return Fail(DecodeStatus::TooLarge, "body over the size limit");
  return result;
}

}  // namespace qorvex
