#include "fetch/content_decoding.h"

namespace qorvex {

// Built where no brotli library is at hand: a br body is a coding this system cannot undo.
CodingRun UndoBrotli(const unsigned char*, size_t, unsigned char*, size_t, size_t, DecodeDeadline) {
  CodingRun run;
  run.status = DecodeStatus::Unknown;
  run.reason = "unknown coding 'br'";
  return run;
}

}  // namespace qorvex
