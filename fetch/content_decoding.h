// Undoing a reply's content codings (gzip, deflate, br) with the end of every coded stream
// checked, so a body that was cut short is never taken for a whole page.
#pragma once

#include <string>
#include <string_view>

#include "text/text.h"

namespace qorvex {

enum class DecodeStatus {
  Ok,
  Cut,       // a coded stream ended before its own end mark: the body was cut short
  Corrupt,   // not data of the coding it claims
  TooLarge,  // the decoded body went over the bound
  Unknown,   // a coding this system cannot undo
};

struct Decoded {
  DecodeStatus status = DecodeStatus::Ok;
  ByteBuffer body;
  std::string reason;  // empty when status is Ok
};

/// Undoes the codings of a Content-Encoding value (comma-separated, applied in order, so undone
/// in reverse); identity and an empty value leave the body as it is. The result never holds
/// more than maxBytes.
Decoded DecodeContent(std::string_view contentEncoding, ByteBuffer coded, size_t maxBytes);

/// One coding back end: the decoded bytes of one complete br stream.
Decoded DecodeBrotli(const ByteBuffer& coded, size_t maxBytes);

}  // namespace qorvex
