// Undoing a reply's codings: the first bytes pick the Transfer-Encoding and Content-Encoding
// values and the bound, the rest is the body. Whatever the bytes, the result stays within the
// bound, a failure carries no body, and the pass that counts and the pass that writes agree.
// A gzip body that decodes keeps its page when bytes that are no member follow it.
#include <string>

#include "fetch/content_decoding.h"
#include "tests/fuzz/fuzz_support.h"

namespace qorvex::fuzz {
namespace {

const char* const kNames[] = {"gzip",   "deflate", "br",       "identity",
                              "X-Gzip", "chunked", "compress", ""};

// Up to three names, two bits of count and three bits a name.
std::string Value(Input& in) {
  const unsigned count = in.Byte() % 4;
  std::string value;
  for (unsigned i = 0; i < count; ++i) {
    if (i > 0) value += ", ";
    value += kNames[in.Byte() % 8];
  }
  return value;
}

}  // namespace

void FuzzOne(Input& in) {
  const std::string transfer = Value(in);
  const std::string content = Value(in);
  const size_t maxBytes = 1 + static_cast<size_t>(in.Byte()) * 4096;
  const std::string_view rest = in.Rest();
  const ByteBuffer body(rest.begin(), rest.end());

  const Decoded decoded = DecodeReply(transfer, content, body, maxBytes, kNoDecodeDeadline);
  FUZZ_CHECK(decoded.body.size() <= maxBytes);
  FUZZ_CHECK(decoded.status == DecodeStatus::Ok || decoded.body.empty());
  FUZZ_CHECK((decoded.status == DecodeStatus::Ok) == decoded.reason.empty());
  FUZZ_CHECK(decoded.status != DecodeStatus::Timeout);
  FUZZ_CHECK(decoded.reason.find("two different") == std::string::npos);

  if (transfer.empty() && content == "gzip" && decoded.status == DecodeStatus::Ok &&
      !body.empty()) {
    ByteBuffer junk = body;
    junk.insert(junk.end(), {0x1f, 0x8b, '!'});
    const Decoded again = DecodeContent(content, junk, maxBytes);
    FUZZ_CHECK(again.status == DecodeStatus::Ok);
    FUZZ_CHECK(again.body == decoded.body);
  }
}

}  // namespace qorvex::fuzz
