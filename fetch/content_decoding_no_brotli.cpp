#include "fetch/content_decoding.h"

namespace qorvex {

// Built where no brotli library is at hand: a br body is a coding this system cannot undo.
Decoded DecodeBrotli(const ByteBuffer&, size_t) {
  Decoded result;
  result.status = DecodeStatus::Unknown;
  result.reason = "unknown content coding 'br'";
  return result;
}

}  // namespace qorvex
