#include <curl/curl.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <sstream>

#include "fetch/fetch.h"
#include "fetch/fetch_internal.h"

namespace qorvex {
namespace {

constexpr char kUserAgent[] = "Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.0)";
constexpr char kAcceptLine[] =
    "Accept: image/gif, image/x-xbitmap, image/jpeg, image/pjpeg, application/x-shockwave-flash, "
    "application/vnd.ms-excel, application/vnd.ms-powerpoint, application/msword, */*\r\n";

// The process-wide cookie store (with the name and TLS session caches) that every transfer
// shares. libcurl serialises access through these callbacks, one mutex per kind of data. The
// connection cache is deliberately not shared: libcurl does not make that thread-safe.
// Never destroyed: abandoned transfers may still be using it when the process ends.
std::once_flag gInitOnce;
CURLSH* gShare = nullptr;
std::mutex gShareLocks[CURL_LOCK_DATA_LAST];

void LockShare(CURL*, curl_lock_data data, curl_lock_access, void*) {
  gShareLocks[data].lock();
}

void UnlockShare(CURL*, curl_lock_data data, void*) {
  gShareLocks[data].unlock();
}

struct EasyDeleter {
  void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct ListDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using EasyHandle = std::unique_ptr<CURL, EasyDeleter>;
using HeaderList = std::unique_ptr<curl_slist, ListDeleter>;

// Raised by CancelAllTransfers; a transfer started before the latest raise stops.
std::atomic<uint64_t> gCancelEpoch{0};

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

// The system's trusted certificates followed by the caller's, per CA file; built once and kept
// for the process, since libcurl reads the bytes where they lie.
std::mutex gBundleMutex;
std::map<std::string, std::shared_ptr<const std::string>>* const gBundles =
    new std::map<std::string, std::shared_ptr<const std::string>>;

std::string ReadWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

std::shared_ptr<const std::string> TrustBundle(CURL* easy, const std::string& caFile) {
  std::lock_guard lock(gBundleMutex);
  auto it = gBundles->find(caFile);
  if (it != gBundles->end()) return it->second;
  const std::string own = ReadWholeFile(caFile);
  if (own.find("-----BEGIN CERTIFICATE-----") == std::string::npos) return nullptr;
  char* systemPath = nullptr;
  curl_easy_getinfo(easy, CURLINFO_CAINFO, &systemPath);
  std::string bundle =
      ReadWholeFile(systemPath != nullptr ? systemPath : "/etc/ssl/certs/ca-certificates.crt");
  bundle += "\n";
  bundle += own;
  auto shared = std::make_shared<const std::string>(std::move(bundle));
  gBundles->emplace(caFile, shared);
  return shared;
}

// What the callbacks of one transfer fill in. Only the transfer's own thread touches it.
struct Exchange {
  const std::atomic<bool>* cancel = nullptr;
  uint64_t epoch = 0;  // gCancelEpoch when the transfer started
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

int OnProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  const auto* exchange = static_cast<const Exchange*>(user);
  if (gCancelEpoch.load() != exchange->epoch) return 1;
  return exchange->cancel != nullptr && exchange->cancel->load() ? 1 : 0;
}

bool IsHostName(std::string_view host) {
  if (host.empty()) return false;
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

void Report(TransferReport* report, FetchFailure failure, std::string reason, int status = 0) {
  if (report == nullptr) return;
  report->failure = failure;
  report->status = status;
  report->reason = std::move(reason);
}

}  // namespace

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
    case FetchFailure::Other:
      break;
  }
  return true;
}

void CancelAllTransfers() {
  gCancelEpoch.fetch_add(1);
}

void FetchGlobalInit() {
  std::call_once(gInitOnce, [] {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    // Registered after the TLS library's own exit handler, so it runs before that one.
    std::atexit([] { EndAllTransfers(std::chrono::seconds(3)); });
    gShare = curl_share_init();
    if (gShare == nullptr) return;
    curl_share_setopt(gShare, CURLSHOPT_LOCKFUNC, LockShare);
    curl_share_setopt(gShare, CURLSHOPT_UNLOCKFUNC, UnlockShare);
    curl_share_setopt(gShare, CURLSHOPT_SHARE, CURL_LOCK_DATA_COOKIE);
    curl_share_setopt(gShare, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    curl_share_setopt(gShare, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
  });
}

void ForgetAllCookies() {
  FetchGlobalInit();
  EasyHandle easy(curl_easy_init());
  if (!easy || gShare == nullptr) return;
  curl_easy_setopt(easy.get(), CURLOPT_SHARE, gShare);
  curl_easy_setopt(easy.get(), CURLOPT_COOKIELIST, "ALL");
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
  // A control byte in the URL would end up inside the Referer line and split it.
  if (HasControlBytes(url)) return;
  const UrlParts parts = SplitUrlStart(url);
  const Text host = UrlHost(url, false);
  int port = UrlPort(url);
  if (!IsHostName(host) || port < 0 || port > 65535) return;
  // Port 0 (a colon without digits) asks for the scheme's default port.
  const Text target = ConcatText({parts.secure ? "https://" : "http://", host, port == 0 ? "" : ":",
                                  port == 0 ? "" : IntegerToText(port), UrlPath(url)});

  Text headerText = headers;
  const auto present = [&headerText](std::string_view name) {
    return FindText(headerText, name, 1, true) > 0;
  };
  const bool ownAccept = !present("Accept: ");
  if (ownAccept) headerText += kAcceptLine;
  if (!present("Referer: ")) headerText += ConcatText({"Referer: ", url, "\r\n"});
  if (!present("Accept-Language: ")) headerText += "Accept-Language: zh-cn\r\n";
  if (isPost && !body.empty()) {
    if (!present("Content-Type: ")) {
      headerText += "Content-Type: application/x-www-form-urlencoded\r\n";
    }
    headerText += ConcatText({"Content-Length: ", IntegerToText(TextLength(body)), "\r\n"});
  }

  // The proxy serves plain HTTP only; "" also keeps proxy settings of the environment out.
  const bool useProxy = !IsBlank(proxy) && !parts.secure;
  // Transfers to the same place through the same route share kept-alive connections.
  const std::string poolKey = ConcatText(
      {target.substr(0, target.find('/', 8)), "|", useProxy ? proxy : Text(), "|", caFile});

  Report(report, FetchFailure::Other, "out of resources");
  FetchGlobalInit();
  EasyHandle easy(TakeHandle(poolKey));
  if (!easy) return;

  // libcurl adds headers of its own unless a line of the same name is in the list; a name
  // with nothing after the colon suppresses one without sending anything.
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
  if (!ownAccept) listOk = add("Accept:") && listOk;
  // Decoding is switched on below, which would announce the codings; the request stays as it
  // was, and a reply coded all the same (a request without the line allows any) is decoded.
  if (!present("Accept-Encoding: ")) listOk = add("Accept-Encoding:") && listOk;
  listOk = add("Expect:") && listOk;
  if (isPost && body.empty()) listOk = add("Content-Type:") && add("Content-Length:") && listOk;
  if (!listOk) return;

  Exchange exchange;
  exchange.cancel = cancel;
  CURL* h = easy.get();
  curl_easy_setopt(h, CURLOPT_URL, target.c_str());
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  if (gShare != nullptr) curl_easy_setopt(h, CURLOPT_SHARE, gShare);
  curl_easy_setopt(h, CURLOPT_COOKIEFILE, "");
  curl_easy_setopt(h, CURLOPT_USERAGENT, kUserAgent);
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, list.get());
  curl_easy_setopt(h, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, kMaxRedirects);
  curl_easy_setopt(h, CURLOPT_PATH_AS_IS, 1L);
  curl_easy_setopt(h, CURLOPT_PROXY, useProxy ? proxy.c_str() : "");
  curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "");
  // One connection per handle; the pool bounds the handles.
  curl_easy_setopt(h, CURLOPT_MAXCONNECTS, 1L);
  curl_easy_setopt(h, CURLOPT_MAXAGE_CONN, static_cast<long>(kMaxIdleAge.count()));
  std::shared_ptr<const std::string> bundle;
  if (!caFile.empty()) {
    bundle = TrustBundle(h, caFile);
    if (bundle == nullptr) {
      Report(report, FetchFailure::Other, "CA file unreadable: " + caFile);
      return;
    }
    // The bundle is kept for the process, so libcurl may read it where it lies.
    curl_blob blob{const_cast<char*>(bundle->data()), bundle->size(), CURL_BLOB_NOCOPY};
    curl_easy_setopt(h, CURLOPT_CAINFO_BLOB, &blob);
  }
  if (!IsBlank(user)) curl_easy_setopt(h, CURLOPT_USERNAME, user.c_str());
  if (!IsBlank(password)) curl_easy_setopt(h, CURLOPT_PASSWORD, password.c_str());
  if (!IsBlank(user) || !IsBlank(password)) {
    // Credentials answer a challenge; they are not sent before the server asks.
    curl_easy_setopt(h, CURLOPT_HTTPAUTH, CURLAUTH_BASIC | CURLAUTH_DIGEST | CURLAUTH_NTLM);
  }
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, OnBody);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &exchange);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, OnHeader);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &exchange);
  curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, OnProgress);
  curl_easy_setopt(h, CURLOPT_XFERINFODATA, &exchange);
  exchange.epoch = gCancelEpoch.load();
  curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(kMaxBodyBytes));
  if (maxMilliseconds > 0) curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, maxMilliseconds);
  if (isPost) {
    curl_easy_setopt(h, CURLOPT_POST, 1L);
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.c_str());
  }
  // The verb goes out as written, lower case included.
  if (!verb.empty() && verb != upperVerb) curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, verb.c_str());

  char detail[CURL_ERROR_SIZE] = "";
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, detail);

  // A transfer that did not complete (no connection, cut short, over a size bound, cancelled)
  // leaves no reply, so a broken page is never taken for a whole one.
  const CURLcode code = curl_easy_perform(h);
  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  const FetchFailure failure = ClassifyTransfer(code, static_cast<int>(status), exchange.overBound);
  Report(report, failure, ReasonFor(failure, code, static_cast<int>(status), detail),
         static_cast<int>(status));
  if (code == CURLE_ABORTED_BY_CALLBACK && gCancelEpoch.load() != exchange.epoch) {
    Report(report, FetchFailure::Other, "stopped with every other transfer");
  }
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, nullptr);  // it lives on this stack only
  if (code != CURLE_OK) return;  // the handle and its connection are closed, never reused

  record->WriteText("Quillon_OK");
  record->WriteText(exchange.headerBlock);
  record->WriteBytes(exchange.body.Join());

  StoreCookies(h, exchange.headerBlock);
  // A transfer abandoned at the limit may still have ended well; its connection goes anyway.
  const bool abandoned =
      (cancel != nullptr && cancel->load()) || gCancelEpoch.load() != exchange.epoch;
  if (abandoned) return;
  // The cookie file list is kept until the handle ends, and a reset would lose it without
  // freeing it; clearing it leaves the shared store as it is.
  curl_easy_setopt(h, CURLOPT_COOKIEFILE, static_cast<char*>(nullptr));
  curl_easy_reset(h);  // drops every pointer into this call before the handle rests
  GiveBackHandle(poolKey, easy.release());
}

}  // namespace qorvex
