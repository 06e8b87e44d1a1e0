#include <brotli/decode.h>

#include "fetch/content_decoding.h"

namespace qorvex {

Decoded DecodeBrotli(const ByteBuffer& coded, size_t maxBytes) {
  Decoded result;
  BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (state == nullptr) {
    result.status = DecodeStatus::Corrupt;
    result.reason = "no memory";
    return result;
  }
  const uint8_t* next = coded.data();
  size_t left = coded.size();
  BrotliDecoderResult rc = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
  while (rc == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
    uint8_t block[64 * 1024];
    uint8_t* out = block;
    size_t room = sizeof(block);
    rc = BrotliDecoderDecompressStream(state, &left, &next, &room, &out, nullptr);
    const size_t produced = sizeof(block) - room;
    if (produced > maxBytes - result.body.size()) {
      BrotliDecoderDestroyInstance(state);
      result.status = DecodeStatus::TooLarge;
      result.reason = "br body over the size limit";
      result.body.clear();
      return result;
    }
    result.body.insert(result.body.end(), block, block + produced);
  }
  BrotliDecoderDestroyInstance(state);
  if (rc == BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT) {
    result.status = DecodeStatus::Cut;
    result.reason = "br body cut short";
  } else if (rc != BROTLI_DECODER_RESULT_SUCCESS) {
    result.status = DecodeStatus::Corrupt;
    result.reason = "not br data";
  }
  if (result.status != DecodeStatus::Ok) result.body.clear();
  return result;
}

}  // namespace qorvex
