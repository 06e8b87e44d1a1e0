// Undoing a reply's transfer and content codings (gzip, deflate, br) with the end of every coded
// stream checked, so a body that was cut short is never taken for a whole page.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <utility>

#include "text/text.h"

namespace qorvex {

enum class DecodeStatus {
  Ok,
  Cut,       // a coded stream ended before its own end mark: the body was cut short
  Corrupt,   // not data of the coding it claims
  TooLarge,  // the decoded body went over the bound
  Unknown,   // a coding this system cannot undo, or more codings than it undoes
  Timeout,   // the deadline passed before the decoding was done
};

struct Decoded {
  DecodeStatus status = DecodeStatus::Ok;
  ByteBuffer body;
  std::string reason;  // empty when status is Ok
};

using DecodeDeadline = std::chrono::steady_clock::time_point;
/// No deadline.
inline constexpr DecodeDeadline kNoDecodeDeadline = DecodeDeadline::max();
/// Whether a decoding has run out of its time.
inline bool DeadlinePassed(DecodeDeadline deadline) {
  return deadline != kNoDecodeDeadline && std::chrono::steady_clock::now() >= deadline;
}

/// The most codings one reply may stack, transfer and content codings together. A server uses
/// one, seldom two (a proxy compressing what the origin had already compressed); each coding
/// costs a full pass over the body, so a reply naming thousands of them is refused as it stands.
inline constexpr size_t kMaxCodings = 5;

/// Undoes the codings of a Transfer-Encoding value other than chunked (which libcurl has taken
/// off), then those of a Content-Encoding value. Each value is comma-separated and applied in
/// order, so undone in reverse; identity and an empty value leave the body as it is, and an
/// empty body is an empty page whatever it names. More than kMaxCodings, an unknown coding or
/// chunked anywhere but last fail before any work. Decoding
/// stops with Timeout once the deadline has passed. The result never holds more than maxBytes,
/// and neither does any coding's output on the way.
Decoded DecodeReply(std::string_view transferEncoding, std::string_view contentEncoding,
                    ByteBuffer body, size_t maxBytes, DecodeDeadline deadline);

/// DecodeReply for a reply without a transfer coding of its own.
Decoded DecodeContent(std::string_view contentEncoding, ByteBuffer coded, size_t maxBytes,
                      DecodeDeadline deadline = kNoDecodeDeadline);

/// What one coding back end did with one coded stream.
struct CodingRun {
  DecodeStatus status = DecodeStatus::Ok;
  size_t produced = 0;  // decoded bytes
  size_t used = 0;      // coded bytes up to the end of the stream (what follows it is not read)
  std::string reason;   // empty when status is Ok

  /// A run that ended in failure, with nothing decoded.
  static CodingRun Failed(DecodeStatus status, std::string reason) {
    CodingRun run;
    run.status = status;
    run.reason = std::move(reason);
    return run;
  }
};

/// The br back end: undoes one complete br stream of coded[0, size) into out, which has room for
/// `room` bytes; with out null it only counts the decoded bytes against maxBytes, the bound on
/// the body that also bounds what the decoder may hold.
CodingRun UndoBrotli(const unsigned char* coded, size_t size, unsigned char* out, size_t room,
                     size_t maxBytes, DecodeDeadline deadline);

}  // namespace qorvex
