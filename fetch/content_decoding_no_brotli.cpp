#include "fetch/content_decoding.h"

namespace qorvex {

// Built where no brotli library is at hand: a br body is a coding this system cannot undo.
CodingRun UndoBrotli(const unsigned char*, size_t, unsigned char*, size_t, size_t, DecodeDeadline) {
  return CodingRun::Failed(DecodeStatus::Unknown, "unknown coding 'br'");
}

}  // namespace qorvex
