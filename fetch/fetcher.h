// What the rest of the system needs of fetching: how a run fetches, what one fetch gave, the
// fetch function of a run, and the set-up at start.
#pragma once

#include <functional>
#include <string>

#include "text/text.h"

namespace qorvex {

/// Prepares the HTTP stack (global init, the process-wide cookie store). Front ends call it at
/// start, before any worker thread exists; TimedFetch calls it too, and later calls do nothing.
void FetchGlobalInit();

/// Why a fetch gave no usable page. None: a whole reply arrived (any status below 400).
/// Connect: no connection, or it broke before the whole reply arrived (refused, unknown host,
/// reset, cut short, a compressed body whose stream did not end). Timeout: the time limit ran out.
/// HttpStatus: a whole reply with a status of 400 or more (its body is kept). TooLarge: the body or
/// the header text went over its bound. Other: the request could not be made (verb, URL), a refused
/// certificate, a redirect loop, a reply that is not HTTP. UnexpectedPage: never given by a fetch;
/// the reader of a page gives it when a reply arrived whole but is not the page asked for (a
/// verification or refusal page in its place).
enum class FetchFailure { None, Connect, Timeout, HttpStatus, TooLarge, UnexpectedPage, Other };

/// What lay behind a failed connection or transfer, where the transfer could tell; the words
/// for people belong to the caller. Unknown: only the failure's kind is known.
enum class FetchCause {
  Unknown,
  Refused,           // nothing listens at the address
  HostNotFound,      // the site's name does not resolve
  ProxyNotFound,     // the proxy's name does not resolve
  Untrusted,         // the site's certificate is not trusted
  SecureConnection,  // the secure connection could not be set up
  Interrupted,       // the connection broke while the request or the reply went over it
};

/// One fetch's result: the body TimedFetch would return, plus why it failed, if it did.
struct FetchOutcome {
  ByteBuffer body;  // exactly what TimedFetch returns for the same fetch
  FetchFailure failure = FetchFailure::None;
  int status = 0;      // final HTTP status; 0 when no reply arrived
  std::string reason;  // short UTF-8 technical text ("connection refused")
  FetchCause cause = FetchCause::Unknown;
  /// The page could not be fetched: no reply, time limit, reset, body over the cap, a status of
  /// 429 or from 500 up, or a reply that is not the page asked for. A 404 is a reply: its body is
  /// read as any body.
  bool Unfetched() const;
};

/// What is wrong with a file of certificate authorities (PEM), in a few words ("certificate 2
/// is damaged"), or empty when every certificate in it can be loaded.
std::string CaFileProblem(const std::string& path);

/// The lowest request rate a limit may set: one request in 1000 seconds.
inline constexpr double kLowestRate = 0.001;

/// How a run fetches beyond the single exchange; the same for every fetch of the run.
struct FetchSettings {
  /// "host:port" of an HTTP proxy for http:// pages; empty for a direct connection.
  Text proxy;
  /// A PEM file of certificate authorities trusted beside the system's; empty: the system's.
  std::string caFile;
  /// Further tries after a fetch that failed for a passing reason; 0: every page once.
  int retries = 0;
  /// Most requests per second over the whole run; 0: no limit. A rate below kLowestRate is
  /// taken as kLowestRate.
  double maxRate = 0;

  bool operator==(const FetchSettings&) const = default;
};

/// (url, verb, timeoutSeconds) -> outcome.
using FetchFunction =
    std::function<FetchOutcome(const Text& url, const Text& verb, int timeoutSeconds)>;

/// A fetch function for one run: TimedFetchOutcome with the settings' proxy and CA file; a fetch
/// that failed without a connection, at the time limit, with a cut body, or with status 408,
/// 429, 500, 502, 503 or 504 is tried again up to settings.retries times, after an exponential
/// backoff with jitter, or the reply's Retry-After when that is longer (capped at 60 s). One page
/// takes at most (retries + 1) times its time limit from its first request, tries and waits
/// included. Every request first takes a token from one bucket shared by all callers of the
/// function. Every wait ends as soon as stopped() says so, and the fetch then returns what it
/// has (stopped may be empty); a stopped caller gives back the token it had reserved.
FetchFunction MakeFetcher(const FetchSettings& settings, std::function<bool()> stopped);

}  // namespace qorvex
