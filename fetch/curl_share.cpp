#include "fetch/curl_share.h"

#include <cstdlib>
#include <memory>
#include <mutex>

#include "fetch/fetch.h"
#include "fetch/fetch_internal.h"

namespace qorvex {
namespace {

// libcurl serialises access to the share through these callbacks, one mutex per kind of data.
// Never destroyed: a transfer may still be using the share when the process ends.
std::once_flag gInitOnce;
CURLSH* gShare = nullptr;
std::mutex gShareLocks[CURL_LOCK_DATA_LAST];

void LockShare(CURL*, curl_lock_data data, curl_lock_access, void*) {
  gShareLocks[data].lock();
}

void UnlockShare(CURL*, curl_lock_data data, void*) {
  gShareLocks[data].unlock();
}

}  // namespace

CURLSH* SharedStore() {
  return gShare;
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
  CURL* easy = curl_easy_init();
  if (easy == nullptr) return;
  if (gShare != nullptr) {
    curl_easy_setopt(easy, CURLOPT_SHARE, gShare);
    curl_easy_setopt(easy, CURLOPT_COOKIELIST, "ALL");
  }
  curl_easy_cleanup(easy);
}

}  // namespace qorvex
