#include <curl/curl.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <new>
#include <optional>

#include "fetch/content_decoding.h"
#include "fetch/curl_share.h"
#include "fetch/fetch.h"
#include "fetch/fetch_internal.h"
#include "fetch/transfer_loop.h"
#include "fetch/trust_bundle.h"

namespace qorvex {
namespace {

constexpr char kUserAgent[] = "Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.0)";
constexpr char kAcceptLine[] =
    "Accept: image/gif, image/x-xbitmap, image/jpeg, image/pjpeg, application/x-shockwave-flash, "
    "application/vnd.ms-excel, application/vnd.ms-powerpoint, application/msword, */*\r\n";

struct EasyDeleter {
  void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct ListDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using EasyHandle = std::unique_ptr<CURL, EasyDeleter>;
using HeaderList = std::unique_ptr<curl_slist, ListDeleter>;

// A body collected in fixed blocks, so the memory held follows the bytes received instead of a
// doubling buffer's capacity (an endless body costs the cap, not twice it).
class BodyBlocks {
 public:
  size_t size() const { return size_; }
  void Append(const char* data, size_t length) {
    while (length > 0) {
      if (blocks_.empty() || blocks_.back().size() == kBlockBytes) {
        blocks_.emplace_back();
        blocks_.back().reserve(kBlockBytes);
      }
      ByteBuffer& last = blocks_.back();
      const size_t piece = std::min(length, kBlockBytes - last.size());
      last.insert(last.end(), data, data + piece);
      data += piece;
      length -= piece;
      size_ += piece;
    }
  }
  /// The whole body in one buffer; the blocks are released on the way.
  ByteBuffer Join() {
    ByteBuffer whole;
    whole.reserve(size_);
    for (ByteBuffer& block : blocks_) {
      whole.insert(whole.end(), block.begin(), block.end());
      ByteBuffer().swap(block);
    }
    blocks_.clear();
    size_ = 0;
    return whole;
  }

 private:
  static constexpr size_t kBlockBytes = 64 * 1024;
  std::vector<ByteBuffer> blocks_;
  size_t size_ = 0;
};

// What the callbacks of one transfer fill in, and what its handle points at. The transfer loop
// holds it until it is done with the handle, so an abandoned transfer never writes into freed
// memory; the fetch reads it only once the loop has handed the handle back.
struct Exchange {
  std::shared_ptr<curl_slist> headers;
  char detail[CURL_ERROR_SIZE] = "";
  BodyBlocks body;
  Text headerBlock;  // the latest reply's status line and header lines
  bool blockEnded = false;
  size_t headerBytes = 0;  // over the whole exchange, so endless interim replies stay bounded
  bool overBound = false;  // the body or the header text went over its bound
};

size_t OnBody(char* data, size_t size, size_t count, void* user) {
  auto* exchange = static_cast<Exchange*>(user);
  const size_t length = size * count;
  if (length > kMaxBodyBytes - exchange->body.size()) {
    exchange->overBound = true;
    return 0;  // fails the transfer
  }
  // Out of memory fails this transfer like any broken read; it must not end the process.
  try {
    exchange->body.Append(data, length);
  } catch (const std::bad_alloc&) {
    return 0;
  }
  return length;
}

size_t OnHeader(char* data, size_t size, size_t count, void* user) {
  auto* exchange = static_cast<Exchange*>(user);
  const size_t length = size * count;
  exchange->headerBytes += length;
  if (exchange->headerBytes > kMaxHeaderBytes) {
    exchange->overBound = true;
    return 0;
  }
  if (std::memchr(data, 0, length) != nullptr) return 0;  // would cut the text short
  std::string_view line(data, length);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
    line.remove_suffix(1);
  // Each reply of a redirect chain (and each interim reply) starts a fresh block.
  if (line.starts_with("HTTP/")) {
    exchange->headerBlock.clear();
    exchange->blockEnded = false;
  }
  if (exchange->blockEnded) return length;  // trailers after a chunked body
  if (line.empty()) {
    exchange->blockEnded = true;
    return length;
  }
  try {
    exchange->headerBlock.append(line);
    exchange->headerBlock.append("\r\n");
  } catch (const std::bad_alloc&) {
    return 0;  // an exception must not cross libcurl's C frames
  }
  return length;
}

bool IsHostName(std::string_view host) {
  if (host.empty()) return false;
  // An IPv6 address in brackets.
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
    for (unsigned char c : host.substr(1, host.size() - 2)) {
      const bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || c == ':' || c == '.';
      if (!ok) return false;
    }
    return true;
  }
  for (unsigned char c : host) {
    const bool ok =
        (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

bool HasControlBytes(std::string_view text) {
  for (unsigned char c : text) {
    if (c < 0x20 || c == 0x7F) return true;
  }
  return false;
}

// Hands every cookie of the final reply to the store once more, for the host and path the
// reply came from. The lines match what the store made of the same header itself, so they
// replace those entries instead of adding second copies.
void StoreCookies(CURL* easy, const Text& headerBlock) {
  if (FindText(headerBlock, "Set-Cookie: ", 1, true) < 0) return;
  char* effective = nullptr;
  curl_easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &effective);
  if (effective == nullptr) return;
  const Text host = UrlHost(effective, false);
  const Text path = UrlPath(effective);
  const int64_t now = static_cast<int64_t>(std::time(nullptr));
  for (Text line : SplitText(headerBlock, "\n")) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (FindText(line, "Set-Cookie: ", 1, true) < 0) continue;
    const Text entry = CookieListLine(line, host, path, now);
    if (!entry.empty()) curl_easy_setopt(easy, CURLOPT_COOKIELIST, entry.c_str());
  }
}

std::string ReasonFor(FetchFailure failure, int curlCode, int status, const char* detail) {
  switch (failure) {
    case FetchFailure::None:
      return {};
    case FetchFailure::Timeout:
      return "time limit reached";
    case FetchFailure::HttpStatus:
      return "HTTP status " + std::to_string(status);
    case FetchFailure::TooLarge:
      return "reply over the size limit";
    case FetchFailure::UnexpectedPage:
      return "not the page asked for";
    case FetchFailure::Connect:
    case FetchFailure::Other:
      break;
  }
  std::string text = failure == FetchFailure::Connect ? "connection failed: " : "";
  text += detail != nullptr && detail[0] != '\0'
              ? detail
              : curl_easy_strerror(static_cast<CURLcode>(curlCode));
  return text;
}

void Report(TransferReport* report, FetchFailure failure, std::string reason, int status = 0,
            FetchCause cause = FetchCause::Unknown) {
  if (report == nullptr) return;
  report->failure = failure;
  report->status = status;
  report->reason = std::move(reason);
  report->cause = cause;
}

// The values of every header line of that name in a header block, joined by commas.
std::string HeaderValues(std::string_view block, std::string_view name) {
  std::string joined;
  while (!block.empty()) {
    const size_t end = block.find('\n');
    std::string_view line = block.substr(0, end);
    if (line.size() > name.size() && line[name.size()] == ':' &&
        FindText(line.substr(0, name.size()), name, 1, true) == 1) {
      line.remove_prefix(name.size() + 1);
      while (!line.empty() && (line.front() == ' ' || line.front() == '\t'))
        line.remove_prefix(1);
      while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t'))
        line.remove_suffix(1);
      if (!joined.empty()) joined += ",";
      joined += line;
    }
    if (end == std::string_view::npos) break;
    block.remove_prefix(end + 1);
  }
  return joined;
}

// The address a transfer is made to: scheme, host, port unless 0, path. Empty when the URL
// cannot be used (a control byte, a host that is not a name or an address, a port out of range).
Text TransferTarget(const Text& url) {
  // A control byte in the URL would end up inside the Referer line and split it.
  if (HasControlBytes(url)) return {};
  const UrlParts parts = SplitUrlStart(url);
  const Text host = UrlHost(url, false);
  const int port = UrlPort(url);
  if (!IsHostName(host) || port < 0 || port > 65535) return {};
  // Port 0 (a colon without digits) asks for the scheme's default port.
  return ConcatText({parts.secure ? "https://" : "http://", host, port == 0 ? "" : ":",
                     port == 0 ? "" : IntegerToText(port), UrlPath(url)});
}

// The URL without the user information before an '@' in its authority: such a part names no
// host, and its credentials are not sent along.
Text WithoutUserInfo(const Text& url) {
  const UrlParts parts = SplitUrlStart(url);
  const size_t start = static_cast<size_t>(parts.hostStart - 1);
  const size_t authorityEnd = url.find_first_of("/?#", start);
  const size_t at = url.rfind('@', authorityEnd == Text::npos ? Text::npos : authorityEnd - 1);
  if (at == Text::npos || at < start) return url;
  return url.substr(0, start) + url.substr(at + 1);
}

// Where a redirect leads, as a transfer target; empty for any scheme but http and https.
Text NextHopUrl(std::string_view location) {
  const size_t colon = location.find("://");
  if (colon == std::string_view::npos) return {};
  const Text scheme = ToLower(location.substr(0, colon));
  if (scheme != "http" && scheme != "https") return {};
  return TransferTarget(WithoutUserInfo(ConcatText({scheme, location.substr(colon)})));
}

// Host and port of a transfer target, the port as used ("a" and "a:80" are the same place).
Text Origin(const Text& target) {
  return ConcatText({UrlHost(target, false), ":", IntegerToText(UrlPort(target))});
}

// What every hop of one transaction shares.
struct HopPlan {
  const Text* headers = nullptr;  // the caller's own lines
  bool ownAccept = false;
  bool ownReferer = false;
  bool ownLanguage = false;
  bool ownContentType = false;
  Text referer;      // the caller's URL, unchanged
  Text firstHost;    // the host the caller named
  Text firstOrigin;  // and its port
  const Text* proxy = nullptr;
  const Text* user = nullptr;
  const Text* password = nullptr;
  const std::string* caFile = nullptr;
  const std::atomic<bool>* cancel = nullptr;
  Text verb;
  bool post = false;
  Text body;
  std::optional<std::chrono::steady_clock::time_point> deadline;
  uint64_t epoch = 0;  // CancelEpoch() when the transaction started
};

struct HopResult {
  FetchFailure failure = FetchFailure::Other;
  int status = 0;
  std::string reason;
  FetchCause cause = FetchCause::Unknown;
  Text location;  // where a redirect leads; empty for a final reply
  Text headerBlock;
  ByteBuffer body;
  size_t headerBytes = 0;  // over the hops so far
};

bool Abandoned(const HopPlan& plan) {
  return (plan.cancel != nullptr && plan.cancel->load()) || CancelEpoch() != plan.epoch;
}

// Signs that a kept-alive connection was already dead or out of step when the request went
// out: it closed, reset, or answered with bytes that are no reply at all.
bool StaleConnectionSign(CURLcode code) {
  switch (code) {
    case CURLE_GOT_NOTHING:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_UNSUPPORTED_PROTOCOL:  // "HTTP/0.9": stray bytes where a status line belongs
      return true;
    default:
      return false;
  }
}

// Sets up one request on a fresh handle; the transfer loop performs it.
CURLcode ConfigureHop(CURL* h, const HopPlan& plan, const Text& hopUrl, bool useProxy,
                      bool sameOrigin, Exchange& exchange) {
  curl_easy_setopt(h, CURLOPT_URL, hopUrl.c_str());
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  // An abandoned transfer still waiting for the resolver leaves that lookup to finish on its
  // own instead of waiting for it, so the loop never stops for it.
  curl_easy_setopt(h, CURLOPT_QUICK_EXIT, 1L);
  if (SharedStore() != nullptr) curl_easy_setopt(h, CURLOPT_SHARE, SharedStore());
  curl_easy_setopt(h, CURLOPT_COOKIEFILE, "");
  curl_easy_setopt(h, CURLOPT_USERAGENT, kUserAgent);
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, exchange.headers.get());
  curl_easy_setopt(h, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  // Redirects are followed hop by hop here, so each hop gets its own route and headers.
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(h, CURLOPT_PATH_AS_IS, 1L);
  curl_easy_setopt(h, CURLOPT_PROXY, useProxy ? plan.proxy->c_str() : "");
  // Bodies arrive as sent and are decoded here, where the end of each coded stream is checked.
  curl_easy_setopt(h, CURLOPT_HTTP_CONTENT_DECODING, 0L);
  curl_easy_setopt(h, CURLOPT_MAXAGE_CONN, static_cast<long>(kMaxIdleAge.count()));
  if (!plan.caFile->empty()) {
    const std::shared_ptr<const std::string> bundle = TrustBundle(h, *plan.caFile);
    if (bundle == nullptr) return CURLE_SSL_CACERT_BADFILE;
    // The bundle is kept for the process, so libcurl may read it where it lies.
    curl_blob blob{const_cast<char*>(bundle->data()), bundle->size(), CURL_BLOB_NOCOPY};
    curl_easy_setopt(h, CURLOPT_CAINFO_BLOB, &blob);
  }
  // Credentials belong to the host and port the caller named.
  if (sameOrigin) {
    if (!IsBlank(*plan.user)) curl_easy_setopt(h, CURLOPT_USERNAME, plan.user->c_str());
    if (!IsBlank(*plan.password)) curl_easy_setopt(h, CURLOPT_PASSWORD, plan.password->c_str());
    if (!IsBlank(*plan.user) || !IsBlank(*plan.password)) {
      // Credentials answer a challenge; they are not sent before the server asks.
      curl_easy_setopt(h, CURLOPT_HTTPAUTH, CURLAUTH_BASIC | CURLAUTH_DIGEST | CURLAUTH_NTLM);
    }
  }
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, OnBody);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &exchange);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, OnHeader);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &exchange);
  curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(kMaxBodyBytes));
  if (plan.deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        *plan.deadline - std::chrono::steady_clock::now());
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, std::max<long>(1, static_cast<long>(left.count())));
  }
  if (plan.post) {
    curl_easy_setopt(h, CURLOPT_POST, 1L);
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(plan.body.size()));
    // Copied: an abandoned transfer may still be sending after the fetch returned.
    curl_easy_setopt(h, CURLOPT_COPYPOSTFIELDS, plan.body.c_str());
  }
  // The verb goes out as written, lower case included.
  if (!plan.verb.empty() && plan.verb != ToUpper(plan.verb)) {
    curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, plan.verb.c_str());
  }
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, exchange.detail);
  return CURLE_OK;
}

// The header lines of one hop as libcurl takes them; null when out of memory. libcurl adds
// headers of its own unless a line of the same name is in the list; a name with nothing after
// the colon suppresses one without sending anything.
std::shared_ptr<curl_slist> HopHeaders(const HopPlan& plan, bool sameHost, bool sameOrigin) {
  Text headerText;
  for (Text line : SplitText(*plan.headers, "\n")) {
    if (!sameHost && FindText(line, "Referer:", 1, true) == 1) continue;
    // What identifies the caller to its site goes to that site only.
    if (!sameOrigin &&
        (FindText(line, "Authorization:", 1, true) == 1 || FindText(line, "Cookie:", 1, true) == 1))
      continue;
    if (!line.empty()) headerText += ConcatText({line, "\n"});
  }
  if (plan.ownAccept) headerText += kAcceptLine;
  if (plan.ownReferer && sameHost) headerText += ConcatText({"Referer: ", plan.referer, "\r\n"});
  if (plan.ownLanguage) headerText += "Accept-Language: zh-cn\r\n";
  if (plan.post && !plan.body.empty()) {
    if (plan.ownContentType) headerText += "Content-Type: application/x-www-form-urlencoded\r\n";
    headerText += ConcatText({"Content-Length: ", IntegerToText(TextLength(plan.body)), "\r\n"});
  }
  HeaderList list;
  const auto add = [&list](const std::string& line) {
    curl_slist* grown = curl_slist_append(list.get(), line.c_str());
    if (grown == nullptr) return false;
    list.release();
    list.reset(grown);
    return true;
  };
  bool listOk = true;
  for (Text line : SplitText(headerText, "\n")) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty()) listOk = add(line) && listOk;
  }
  if (!plan.ownAccept) listOk = add("Accept:") && listOk;
  if (FindText(*plan.headers, "Accept-Encoding: ", 1, true) < 0) {
    listOk = add("Accept-Encoding:") && listOk;
  }
  listOk = add("Expect:") && listOk;
  if (plan.post && plan.body.empty()) {
    listOk = add("Content-Type:") && add("Content-Length:") && listOk;
  }
  if (!listOk) return nullptr;
  return std::shared_ptr<curl_slist>(list.release(), ListDeleter());
}

// One request and its reply, on a kept-alive connection when a silent one is at hand, carried by
// the transfer loop. The connection rests for a later request only when its reply ended cleanly
// and exactly.
HopResult RunHop(const HopPlan& plan, const Text& hopUrl, size_t headerBytesBefore) {
  HopResult result;
  result.headerBytes = headerBytesBefore;
  const UrlParts parts = SplitUrlStart(hopUrl);
  const bool sameHost = UrlHost(hopUrl, false) == plan.firstHost;
  const bool sameOrigin = Origin(hopUrl) == plan.firstOrigin;
  // The proxy serves http:// pages only, on every hop; "" also keeps proxy settings of the
  // environment out.
  const bool useProxy = !IsBlank(*plan.proxy) && !parts.secure;

  result.reason = "out of resources";
  const std::shared_ptr<curl_slist> headers = HopHeaders(plan, sameHost, sameOrigin);
  if (headers == nullptr) return result;

  EasyHandle easy;
  std::shared_ptr<Exchange> exchange;
  CURLcode code = CURLE_OK;
  long status = 0;
  // A request that a kept-alive connection could not carry goes once more on a fresh one,
  // whatever the retry setting: a connection that was not silent when offered (no request went
  // out), a GET that failed before any byte of its reply came (the request never reached a live
  // server), and a 408 on it (the server timed the idle connection out as the request came: that
  // reply belongs to no request).
  for (int attempt = 0; attempt < 2; ++attempt) {
    easy.reset(curl_easy_init());
    exchange = std::make_shared<Exchange>();
    if (!easy || !exchange) return result;
    exchange->headers = headers;
    exchange->headerBytes = headerBytesBefore;
    code = ConfigureHop(easy.get(), plan, hopUrl, useProxy, sameOrigin, *exchange);
    if (code != CURLE_OK) break;
    if (attempt > 0) curl_easy_setopt(easy.get(), CURLOPT_FRESH_CONNECT, 1L);
    const LoopEnd end = RunOnLoop(easy.get(), exchange, plan.cancel, plan.epoch, plan.deadline);
    if (end.timedOut) {
      easy.release();  // the loop frees it
      result.failure = FetchFailure::Timeout;
      result.reason = "time limit reached";
      return result;
    }
    code = end.code;
    status = 0;
    curl_easy_getinfo(easy.get(), CURLINFO_RESPONSE_CODE, &status);
    const bool stale = end.rejectedConnection ||
                       (end.reused && code != CURLE_OK && !plan.post &&
                        exchange->headerBytes == headerBytesBefore && StaleConnectionSign(code)) ||
                       (end.reused && code == CURLE_OK && status == 408);
    if (!stale || end.stopped || Abandoned(plan)) break;
  }
  CURL* h = easy.get();
  result.status = static_cast<int>(status);
  result.headerBytes = exchange->headerBytes;
  if (code == CURLE_SSL_CACERT_BADFILE && !plan.caFile->empty() &&
      TrustBundle(h, *plan.caFile) == nullptr) {
    result.failure = FetchFailure::Other;
    result.reason = "CA file unreadable: " + *plan.caFile;
    return result;
  }
  result.failure = ClassifyTransfer(code, result.status, exchange->overBound);
  result.reason = ReasonFor(result.failure, code, result.status, exchange->detail);
  if (result.failure != FetchFailure::None) {
    long osError = 0;
    curl_easy_getinfo(h, CURLINFO_OS_ERRNO, &osError);
    result.cause = CauseOfTransfer(code, osError);
  }
  if (code == CURLE_ABORTED_BY_CALLBACK && CancelEpoch() != plan.epoch) {
    result.failure = FetchFailure::Other;
    result.reason = "stopped with every other transfer";
    result.cause = FetchCause::Unknown;
  }
  // A transfer that did not complete (no connection, cut short, over a size bound, cancelled)
  // leaves no reply, so a broken page is never taken for a whole one; its connection was closed.
  if (code != CURLE_OK) return result;

  StoreCookies(h, exchange->headerBlock);
  char* location = nullptr;
  curl_easy_getinfo(h, CURLINFO_REDIRECT_URL, &location);
  const bool redirect =
      location != nullptr && location[0] != '\0' &&
      (status == 301 || status == 302 || status == 303 || status == 307 || status == 308);
  if (redirect) result.location = location;

  result.headerBlock = exchange->headerBlock;
  ByteBuffer body = exchange->body.Join();
  if (!redirect) {
    // Decoding is bounded by the page's time limit like the transfer itself.
    Decoded decoded =
        DecodeReply(HeaderValues(result.headerBlock, "Transfer-Encoding"),
                    HeaderValues(result.headerBlock, "Content-Encoding"), std::move(body),
                    kMaxBodyBytes, plan.deadline.value_or(kNoDecodeDeadline));
    switch (decoded.status) {
      case DecodeStatus::Ok:
        body = std::move(decoded.body);
        break;
      case DecodeStatus::Cut:
        // Cut like a reset connection, and tried again like one.
        result.failure = FetchFailure::Connect;
        result.reason = "connection failed: " + decoded.reason;
        return result;
      case DecodeStatus::TooLarge:
        result.failure = FetchFailure::TooLarge;
        result.reason = "reply over the size limit";
        return result;
      case DecodeStatus::Timeout:
        result.failure = FetchFailure::Timeout;
        result.reason = "time limit reached";
        return result;
      case DecodeStatus::Corrupt:
      case DecodeStatus::Unknown:
        result.failure = FetchFailure::Other;
        result.reason = decoded.reason;
        return result;
    }
  }
  result.body = std::move(body);
  return result;
}

}  // namespace

FetchCause CauseOfTransfer(int curlCode, long osError) {
  switch (static_cast<CURLcode>(curlCode)) {
    case CURLE_COULDNT_RESOLVE_HOST:
      return FetchCause::HostNotFound;
    case CURLE_COULDNT_RESOLVE_PROXY:
      return FetchCause::ProxyNotFound;
    case CURLE_COULDNT_CONNECT:
      // The same code for a refusal and an address that cannot be reached; the system's own
      // error tells the refusal apart.
      return RefusedConnection(osError) ? FetchCause::Refused : FetchCause::Unknown;
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
      return FetchCause::Untrusted;
    case CURLE_SSL_CONNECT_ERROR:
      return FetchCause::SecureConnection;
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE:
      return FetchCause::Interrupted;
    default:
      return FetchCause::Unknown;
  }
}

FetchFailure ClassifyTransfer(int curlCode, int status, bool overBound) {
  switch (static_cast<CURLcode>(curlCode)) {
    case CURLE_OK:
      return status >= 400 ? FetchFailure::HttpStatus : FetchFailure::None;
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE:
    case CURLE_SSL_CONNECT_ERROR:
      return FetchFailure::Connect;
    case CURLE_OPERATION_TIMEDOUT:
    case CURLE_ABORTED_BY_CALLBACK:  // only the time limit's abandoning cancels a transfer
      return FetchFailure::Timeout;
    case CURLE_FILESIZE_EXCEEDED:
      return FetchFailure::TooLarge;
    case CURLE_WRITE_ERROR:
      return overBound ? FetchFailure::TooLarge : FetchFailure::Other;
    default:
      return FetchFailure::Other;
  }
}

bool FetchOutcome::Unfetched() const {
  switch (failure) {
    case FetchFailure::None:
      return false;
    case FetchFailure::HttpStatus:
      return status == 429 || status >= 500;
    case FetchFailure::Connect:
    case FetchFailure::Timeout:
    case FetchFailure::TooLarge:
    case FetchFailure::UnexpectedPage:
    case FetchFailure::Other:
      break;
  }
  return true;
}

void HttpTransaction(FetchRecord* record, const std::atomic<bool>* cancel) {
  HttpTransaction(record, cancel, 0);
}

void HttpTransaction(FetchRecord* record, const std::atomic<bool>* cancel, long maxMilliseconds) {
  HttpTransaction(record, cancel, maxMilliseconds, nullptr);
}

void HttpTransaction(FetchRecord* record, const std::atomic<bool>* cancel, long maxMilliseconds,
                     TransferReport* report, const std::string& caFile) {
  Report(report, FetchFailure::Other, "no request");
  if (record == nullptr) return;
  record->Rewind();
  if (record->ReadText() != "Quillon") {
    record->Rewind();
    return;
  }
  const Text url = record->ReadText();
  const Text verb = record->ReadText();
  const Text proxy = record->ReadText();
  const Text user = record->ReadText();
  const Text password = record->ReadText();
  const Text headers = record->ReadText();
  const Text body = record->ReadText();
  record->Clear();

  const Text upperVerb = ToUpper(verb);
  const bool isPost = upperVerb == "POST";
  if (!isPost && !upperVerb.empty() && upperVerb != "GET") {
    Report(report, FetchFailure::Other, "unsupported verb");
    return;
  }

  Report(report, FetchFailure::Other, "unusable URL");
  const Text target = TransferTarget(url);
  if (target.empty()) return;
  const Text host = UrlHost(url, false);

  // The default lines are decided once, against the caller's own lines; the Referer line goes
  // only to the host the caller named, so a redirect elsewhere does not carry the page address
  // (and the keyword in it) along.
  const auto present = [](const Text& text, std::string_view name) {
    return FindText(text, name, 1, true) > 0;
  };
  Text headerText = headers;
  const bool ownAccept = !present(headerText, "Accept: ");
  if (ownAccept) headerText += kAcceptLine;
  const bool ownReferer = !present(headerText, "Referer: ");
  if (ownReferer) headerText += ConcatText({"Referer: ", url, "\r\n"});
  const bool ownLanguage = !present(headerText, "Accept-Language: ");
  if (ownLanguage) headerText += "Accept-Language: zh-cn\r\n";
  const bool ownContentType = !present(headerText, "Content-Type: ");

  // Everything a hop needs besides its URL; one hop per reply of a redirect chain.
  HopPlan plan;
  plan.headers = &headers;
  plan.ownAccept = ownAccept;
  plan.ownReferer = ownReferer;
  plan.ownLanguage = ownLanguage;
  plan.ownContentType = ownContentType;
  plan.referer = url;
  plan.firstHost = host;
  plan.firstOrigin = Origin(target);
  plan.proxy = &proxy;
  plan.user = &user;
  plan.password = &password;
  plan.caFile = &caFile;
  plan.cancel = cancel;
  plan.verb = verb;
  plan.post = isPost;
  plan.body = body;
  if (maxMilliseconds > 0) {
    plan.deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(maxMilliseconds);
  }

  FetchGlobalInit();
  plan.epoch = CancelEpoch();
  Text hopUrl = target;
  size_t headerBytes = 0;
  for (int hop = 0;; ++hop) {
    HopResult result = RunHop(plan, hopUrl, headerBytes);
    headerBytes = result.headerBytes;
    if (result.failure != FetchFailure::None && result.failure != FetchFailure::HttpStatus) {
      Report(report, result.failure, std::move(result.reason), result.status, result.cause);
      return;
    }
    if (!result.location.empty()) {
      if (hop >= kMaxRedirects) {
        Report(report, FetchFailure::Other, "too many redirects", result.status);
        return;
      }
      Text next = NextHopUrl(result.location);
      if (next.empty()) {
        Report(report, FetchFailure::Other, "redirect to an unusable address", result.status);
        return;
      }
      // As browsers do: 303, and 301 or 302 after a POST, go on as a GET without the body.
      if (result.status == 303 || (plan.post && (result.status == 301 || result.status == 302))) {
        plan.post = false;
        plan.verb.clear();
        plan.body.clear();
      }
      hopUrl = std::move(next);
      continue;
    }
    Report(report, result.failure, std::move(result.reason), result.status);
    record->WriteText("Quillon_OK");
    record->WriteText(result.headerBlock);
    record->WriteBytes(result.body);
    return;
  }
}

}  // namespace qorvex
