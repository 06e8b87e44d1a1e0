// Pieces of the fetch layer that its tests reach directly; nothing outside fetch/ uses them.
#pragma once

#include <curl/curl.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "fetch/fetch.h"
#include "text/text.h"

namespace qorvex {

/// Where the host of a URL lies (1-based, hostEnd is the first byte after it) and whether the
/// scheme found was "https://".
struct UrlParts {
  int hostStart = 1;
  int hostEnd = 1;
  bool secure = false;
};
UrlParts SplitUrlStart(std::string_view url);

/// The cookie-store line (tab-separated, domain first) for one Set-Cookie header line of a reply
/// from host for requestPath, or empty when the line holds no storable cookie. now is the time
/// in seconds since 1970 that relative lifetimes count from.
Text CookieListLine(std::string_view headerLine, std::string_view host,
                    std::string_view requestPath, int64_t now);

/// A header value without the spaces and tabs around it and the line's closing CR.
std::string_view TrimHeaderValue(std::string_view text);

/// Empties the process-wide cookie store.
void ForgetAllCookies();

/// Whether an idle connection's socket has nothing to read. Anything the server sent while no
/// request was open (stray bytes, a late second reply, the close) would be read as the answer to
/// the next request, so a connection that is not silent is never used again. One twin per
/// platform: socket_posix.cpp or socket_win32.cpp.
bool Silent(curl_socket_t socket);
/// Whether the system's error number of a failed connect (CURLINFO_OS_ERRNO) says that nothing
/// listens at the address. Twins as Silent.
bool RefusedConnection(long osError);

/// Closes a socket of libcurl's, as the system's own close does. Twins as Silent.
int CloseSocket(curl_socket_t socket);
/// The local and the remote port of a connected socket; both stay -1 while it is not connected.
void SocketPorts(curl_socket_t socket, int* localPort, int* remotePort);

/// Connections resting between transfers, ready for a later one.
int IdleHandles();
/// How long a connection may rest before it is closed (kMaxIdleAge unless a test shortens it).
void SetIdleLimit(std::chrono::milliseconds limit);
/// Whether the transfer loop's thread, which also closes resting connections when they are due,
/// is running (it runs only while transfers run or connections rest).
bool IdleExpiryRunning();
/// Most connections kept at rest, and how long one may rest before it is closed.
inline constexpr size_t kMaxIdleHandles = 64;
inline constexpr std::chrono::seconds kMaxIdleAge{30};

/// Hands memory that closed connections freed back to the system, where the C library keeps it.
void ReturnFreedMemory();

/// Asks every transfer under way to stop at its next check (about a second at most).
void CancelAllTransfers();

/// What a transfer found out besides the reply it leaves in the record.
struct TransferReport {
  FetchFailure failure = FetchFailure::Other;
  int status = 0;
  std::string reason;
  FetchCause cause = FetchCause::Unknown;
};

/// HttpTransaction that also says why it left no reply, or which status the reply had.
void HttpTransaction(FetchRecord* record, const std::atomic<bool>* cancel, long maxMilliseconds,
                     TransferReport* report, const std::string& caFile = {});

/// The kind of failure for a finished transfer: curlCode is libcurl's result code, status the
/// final HTTP status (0 when none arrived), overBound whether our own size bounds cut it.
FetchFailure ClassifyTransfer(int curlCode, int status, bool overBound);
/// What lay behind a transfer that libcurl ended with curlCode; osError is the system's error
/// number libcurl kept for it (CURLINFO_OS_ERRNO).
FetchCause CauseOfTransfer(int curlCode, long osError);

/// The wait before retry number retryIndex (0 for the first retry): the reply's Retry-After
/// (seconds, or an HTTP date against now, in seconds since 1970) capped at 60 s when
/// headerBlock has one, else 0.5 s doubling per retry up to 30 s, scaled into its upper half by
/// jitter (0 to 1).
std::chrono::milliseconds RetryDelay(int retryIndex, std::string_view headerBlock, int64_t now,
                                     double jitter);
/// Whether a failed fetch is worth another try.
bool Retryable(const FetchOutcome& outcome);

/// The time limit of a fetch whose caller gives none (0 or a negative number of seconds).
inline constexpr int kDefaultLimitSeconds = 90;

/// TimedFetchOutcome with the limit in milliseconds (at least 1).
FetchOutcome TimedFetchWithin(const Text& url, const Text& verb, std::chrono::milliseconds limit,
                              const FetchExtras& extras = {});

/// Largest reply body accepted (after decoding); a longer one fails the fetch.
inline constexpr size_t kMaxBodyBytes = 8u << 20;
/// Largest amount of reply header text accepted over one exchange, redirects included.
inline constexpr size_t kMaxHeaderBytes = 1u << 20;
/// Redirects followed before the fetch fails.
inline constexpr long kMaxRedirects = 10;

}  // namespace qorvex
