// Fetching a page: one HTTP exchange with the system's browser identity (HttpTransaction), run
// on a transfer thread of its own under a time limit (TimedFetch).
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "text/text.h"

namespace qorvex {

/// The request and reply record shared by a fetch and its transfer thread: a byte stream of
/// fields. A Text field is its bytes and one zero byte; a ByteBuffer field is a 4-byte
/// little-endian length and its bytes. Reading past the end gives empty fields.
class FetchRecord {
 public:
  void WriteText(std::string_view text);
  void WriteBytes(const ByteBuffer& bytes);
  Text ReadText();
  ByteBuffer ReadBytes();
  /// Back to position 0 for reading.
  void Rewind() { position_ = 0; }
  /// Empties the record.
  void Clear();
  bool Empty() const { return data_.empty(); }

 private:
  std::vector<unsigned char> data_;
  size_t position_ = 0;
};

/// Prepares the HTTP stack (global init, the process-wide cookie store). Front ends call it at
/// start, before any worker thread exists; TimedFetch calls it too, and later calls do nothing.
void FetchGlobalInit();

/// The host of a URL in lower case ("http://" or "https://" skipped), with ":port" when keepPort.
Text UrlHost(std::string_view url, bool keepPort);
/// Path and query, "/" when there is none.
Text UrlPath(std::string_view url);
/// The port: as written, else 80 (443 for https://); 0 when the text after ':' holds no number.
int UrlPort(std::string_view url);

/// One HTTP exchange: reads the request out of the record and leaves the reply in it, or an
/// empty record on failure. Stops early when cancel becomes true.
void HttpTransaction(FetchRecord* record, const std::atomic<bool>* cancel = nullptr);
/// HttpTransaction that also gives up once maxMilliseconds have passed (0: no bound of its own).
void HttpTransaction(FetchRecord* record, const std::atomic<bool>* cancel, long maxMilliseconds);

/// Why a fetch gave no usable page. None: a whole reply arrived (any status below 400).
/// Connect: no connection, or it broke before the whole reply arrived (refused, unknown host,
/// reset, cut short, a compressed body whose stream did not end). Timeout: the time limit ran out.
/// HttpStatus: a whole reply with a status of 400 or more (its body is kept). TooLarge: the body or
/// the header text went over its bound. Other: the request could not be made (verb, URL), a refused
/// certificate, a redirect loop, a reply that is not HTTP.
enum class FetchFailure { None, Connect, Timeout, HttpStatus, TooLarge, Other };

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
  /// The page could not be fetched: no reply, time limit, reset, body over the cap, or a status
  /// of 429 or from 500 up. A 404 is a reply: its body is parsed as any body.
  bool Unfetched() const;
};

/// The request fields that callers rarely give, all empty by default.
struct FetchExtras {
  Text proxy;
  Text user;
  Text password;
  Text headers;
  Text body;
  /// Receives the final reply's header block (empty when none arrived or the limit ran out).
  Text* rawHeadersOut = nullptr;
  /// A PEM file of certificate authorities trusted beside the system's; empty: the system's.
  std::string caFile;
};

/// What is wrong with a file of certificate authorities (PEM), in a few words ("certificate 2
/// is damaged"), or empty when every certificate in it can be loaded.
std::string CaFileProblem(const std::string& path);

/// TimedFetch with the reason kept.
FetchOutcome TimedFetchOutcome(const Text& url, const Text& verb = {}, int timeoutSeconds = 0,
                               const FetchExtras& extras = {});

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

/// Fetches url on a transfer thread of its own and waits at most the limit (timeoutSeconds;
/// 0 or negative means 90 seconds). Returns the reply body, or empty on failure or run-out;
/// an abandoned transfer is cancelled and never touches the caller's data again.
ByteBuffer TimedFetch(const Text& url, const Text& verb = {}, const Text& proxy = {},
                      const Text& user = {}, const Text& password = {}, const Text& headers = {},
                      const Text& body = {}, int timeoutSeconds = 0, Text* rawHeadersOut = nullptr);

/// Transfer threads that have not ended yet (abandoned ones included).
int RunningTransfers();

/// Closes every kept-alive connection that no transfer is using.
void CloseIdleConnections();

/// Stops every transfer under way (they give no page) and waits at most bound for their
/// threads to end, then closes the idle connections; false when some still run. The process
/// does this by itself at exit, so no transfer is left inside the TLS library as it shuts down.
bool EndAllTransfers(std::chrono::milliseconds bound);

}  // namespace qorvex
