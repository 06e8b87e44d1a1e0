#include "fetch/content_decoding.h"

#include <zlib.h>

#include <algorithm>
#include <new>
#include <vector>

#include "fetch/fetch_internal.h"

namespace qorvex {
namespace {

// Work between two looks at the clock: at most this much coded input or decoded output.
constexpr size_t kStep = 64 * 1024;

Decoded Fail(DecodeStatus status, std::string reason) {
  Decoded result;
  result.status = status;
  result.reason = std::move(reason);
  return result;
}

// Whether bytes can begin a gzip member, as far as they go: the magic, the one method there is,
// no flag that has no meaning. zlib takes in method and flags together, so a tail cut right after
// a wrong method byte would otherwise pass for a member cut short.
bool MemberMayStart(const unsigned char* bytes, size_t size) {
  if (size < 2 || bytes[0] != 0x1f || bytes[1] != 0x8b) return false;
  if (size >= 3 && bytes[2] != 8) return false;
  return size < 4 || (bytes[3] & 0xe0) == 0;
}

// One zlib stream (windowBits: 15 + 16 for gzip, 15 for zlib-wrapped deflate, -15 for raw
// deflate) from coded[0, size), into out (room for `limit` bytes) or, with out null, only
// counted against limit.
// A gzip body may hold several members one after another: a following member that is whole is
// more of the body; one that turns out not to be a member is left out with all after it, as a
// browser does with junk after the data; one that is good as far as it goes but ends early
// means the body was cut. Its output is held back until it is known to be whole, which the
// caller's counting pass settles: the pass that writes reads only up to `used`.
CodingRun Inflate(const unsigned char* coded, size_t size, unsigned char* out, size_t limit,
                  DecodeDeadline deadline, int windowBits, const char* name) {
  const bool gzip = windowBits > 15;
  z_stream stream{};
  if (inflateInit2(&stream, windowBits) != Z_OK)
    return CodingRun::Failed(DecodeStatus::Corrupt, "no memory");
  struct End {
    z_stream* stream;
    ~End() { inflateEnd(stream); }
  } end{&stream};
  unsigned char scratch[kStep];
  CodingRun run;
  size_t offset = 0;       // where the member being read starts
  size_t committed = 0;    // output of the whole members before it
  size_t pending = 0;      // output of the member being read
  bool following = false;  // this member came after a whole one
  for (;;) {
    if (DeadlinePassed(deadline))
      return CodingRun::Failed(DecodeStatus::Timeout, std::string(name) + " decoding out of time");
    const size_t read = offset + stream.total_in;
    const size_t inStep = std::min(size - read, kStep);
    const size_t room = out != nullptr ? std::min(limit - committed - pending, kStep) : kStep;
    stream.next_in = const_cast<Bytef*>(coded + read);
    stream.avail_in = static_cast<uInt>(inStep);
    stream.next_out = out != nullptr ? out + committed + pending : scratch;
    stream.avail_out = static_cast<uInt>(room);
    const int rc = inflate(&stream, Z_NO_FLUSH);
    const size_t produced = room - stream.avail_out;
    if (produced > limit - committed - pending) {
      return CodingRun::Failed(DecodeStatus::TooLarge,
                               std::string(name) + " body over the size limit");
    }
    pending += produced;
    if (rc == Z_STREAM_END) {
      committed += pending;
      pending = 0;
      offset += stream.total_in;
      run.used = offset;
      const size_t left = size - offset;
      // Only gzip has members; anything after a stream that is not a member's start is no data.
      if (!gzip || !MemberMayStart(coded + offset, left)) break;
      inflateReset(&stream);
      following = true;
      continue;
    }
    if (rc == Z_OK) continue;
    if (rc == Z_BUF_ERROR) {  // no progress possible without more input or more room
      if (stream.avail_out == 0) {
        // Only the writing pass runs out of room: it has room for what the counting pass found.
        return CodingRun::Failed(DecodeStatus::TooLarge,
                                 std::string(name) + " body over the size limit");
      }
      return CodingRun::Failed(DecodeStatus::Cut, std::string(name) + " body cut short");
    }
    if (following) break;  // not a member after all: the body is the members before it
    return CodingRun::Failed(DecodeStatus::Corrupt, std::string("not ") + name + " data");
  }
  run.produced = committed;
  return run;
}

// Undoes one coding of coded[0, size): into out, which has room for `room` bytes, or with out
// null only counting against maxBytes.
CodingRun UndoOne(const std::string& coding, const ByteBuffer& coded, size_t size,
                  unsigned char* out, size_t room, size_t maxBytes, DecodeDeadline deadline) {
  const size_t limit = out != nullptr ? room : maxBytes;
  if (coding == "gzip" || coding == "x-gzip") {
    return Inflate(coded.data(), size, out, limit, deadline, 15 + 16, "gzip");
  }
  if (coding == "deflate") {
    // "deflate" is zlib-wrapped by the standard; some servers send the raw stream instead.
    const bool wrapped =
        size >= 2 && (coded[0] & 0x0f) == 8 && ((coded[0] << 8) | coded[1]) % 31 == 0;
    return Inflate(coded.data(), size, out, limit, deadline, wrapped ? 15 : -15, "deflate");
  }
  return UndoBrotli(coded.data(), size, out, room, maxBytes, deadline);
}

bool Known(const std::string& coding) {
  return coding == "gzip" || coding == "x-gzip" || coding == "deflate" || coding == "br";
}

// The codings of one header value, with identity left out; past `most` the rest is not read.
std::vector<std::string> Codings(std::string_view value, size_t most) {
  std::vector<std::string> codings;
  while (!value.empty() && codings.size() <= most) {
    const size_t comma = value.find(',');
    std::string coding = ToLower(TrimHeaderValue(value.substr(0, comma)));
    if (!coding.empty() && coding != "identity") codings.push_back(std::move(coding));
    if (comma == std::string_view::npos) break;
    value.remove_prefix(comma + 1);
  }
  return codings;
}

}  // namespace

Decoded DecodeReply(std::string_view transferEncoding, std::string_view contentEncoding,
                    ByteBuffer body, size_t maxBytes, DecodeDeadline deadline) {
  // A reply's codings are undone in the reverse of the order they were applied: the transfer
  // codings came last, after the content ones. libcurl has already taken off a final chunked.
  // One more than the bound may be read here, as chunked may close the value.
  std::vector<std::string> transfer = Codings(transferEncoding, kMaxCodings + 1);
  if (!transfer.empty() && transfer.back() == "chunked") transfer.pop_back();
  std::vector<std::string> order = Codings(contentEncoding, kMaxCodings);
  if (transfer.size() + order.size() > kMaxCodings) {
    return Fail(DecodeStatus::Unknown, "more than " + std::to_string(kMaxCodings) + " codings");
  }
  // An empty body is an empty page whatever coding it claims (a 204, or a 404 with no text).
  if (body.empty()) return Decoded{};
  order.insert(order.end(), transfer.begin(), transfer.end());
  std::reverse(order.begin(), order.end());
  for (const std::string& coding : order) {
    if (coding == "chunked") return Fail(DecodeStatus::Unknown, "chunked is not the last coding");
    if (!Known(coding)) return Fail(DecodeStatus::Unknown, "unknown coding '" + coding + "'");
  }

  // Each coding is undone twice: once only counting, which settles the outcome and the exact size
  // while holding nothing but the decoder's state, then into a buffer of that size. A body that
  // unpacks past the bound thus costs no output at all, and a good one is written once, never
  // copied on growing. The coded input goes as soon as its output is whole.
  for (const std::string& coding : order) {
    const CodingRun counted = UndoOne(coding, body, body.size(), nullptr, 0, maxBytes, deadline);
    if (counted.status != DecodeStatus::Ok) return Fail(counted.status, counted.reason);
    ByteBuffer out;
    try {
      out.resize(counted.produced);
    } catch (const std::bad_alloc&) {
      return Fail(DecodeStatus::TooLarge, "no memory for the decoded body");
    }
    const CodingRun written =
        UndoOne(coding, body, counted.used, out.data(), counted.produced, maxBytes, deadline);
    if (written.status != DecodeStatus::Ok) return Fail(written.status, written.reason);
    if (written.produced != counted.produced) {
      return Fail(DecodeStatus::Corrupt, coding + " decoded to two different bodies");
    }
    body = std::move(out);
  }
  if (body.size() > maxBytes) return Fail(DecodeStatus::TooLarge, "body over the size limit");
  Decoded result;
  result.body = std::move(body);
  return result;
}

Decoded DecodeContent(std::string_view contentEncoding, ByteBuffer coded, size_t maxBytes,
                      DecodeDeadline deadline) {
  return DecodeReply({}, contentEncoding, std::move(coded), maxBytes, deadline);
}

}  // namespace qorvex
