#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <vector>

#include "fetch/detached_thread.h"
#include "fetch/fetch.h"
#include "fetch/fetch_internal.h"

namespace qorvex {
namespace {

using Clock = std::chrono::steady_clock;

struct IdleHandle {
  std::string key;
  CURL* easy = nullptr;
  curl_socket_t socket = CURL_SOCKET_BAD;
  Clock::time_point since;
};

// Handles resting between transfers, oldest first. A handle here belongs to no thread; taking
// it out under the mutex hands it to exactly one. Never destroyed, so a late transfer at exit
// still finds it.
std::mutex gPoolMutex;
std::deque<IdleHandle>* const gIdle = new std::deque<IdleHandle>;
// Wakes the expiry thread when the pool changes; it sleeps until the oldest handle is due and
// ends when the pool is empty, so an empty pool costs no thread at all.
std::condition_variable* const gPoolChanged = new std::condition_variable;
bool gExpiryRunning = false;               // guarded by gPoolMutex
Clock::duration gIdleLimit = kMaxIdleAge;  // guarded by gPoolMutex

void CleanUp(const std::vector<CURL*>& handles) {
  // Outside the lock: closing a TLS connection sends its farewell over the network.
  for (CURL* easy : handles)
    curl_easy_cleanup(easy);
}

void ExpireIdleHandles() {
  std::unique_lock lock(gPoolMutex);
  while (!gIdle->empty()) {
    std::vector<CURL*> expired;
    const Clock::time_point now = Clock::now();
    while (!gIdle->empty() && now - gIdle->front().since >= gIdleLimit) {
      expired.push_back(gIdle->front().easy);
      gIdle->pop_front();
    }
    if (!expired.empty()) {
      lock.unlock();
      CleanUp(expired);
      ReturnFreedMemory();
      lock.lock();
      continue;
    }
    gPoolChanged->wait_until(lock, gIdle->front().since + gIdleLimit);
  }
  gExpiryRunning = false;
  gPoolChanged->notify_all();
}

// Called with gPoolMutex held after a handle was added.
void EnsureExpiryRunning() {
  if (gExpiryRunning) return;
  // Without a thread the handles still expire when the next transfer looks at the pool.
  gExpiryRunning = StartDetachedThread(ExpireIdleHandles);
}

}  // namespace

CURL* TakeHandle(const std::string& key, bool* reusable) {
  std::vector<CURL*> dropped;
  CURL* found = nullptr;
  bool sameKey = false;
  {
    std::lock_guard lock(gPoolMutex);
    const Clock::time_point now = Clock::now();
    while (!gIdle->empty() && now - gIdle->front().since >= gIdleLimit) {
      dropped.push_back(gIdle->front().easy);
      gIdle->pop_front();
    }
    // The most recently used handle for the same place holds the warmest connection. Every
    // handle for the same place that is passed over for having heard something goes, so none
    // of them can be taken below as a handle of "another" place and reused unchecked.
    for (size_t i = gIdle->size(); i-- > 0;) {
      if ((*gIdle)[i].key != key) continue;
      const IdleHandle idle = (*gIdle)[i];
      gIdle->erase(gIdle->begin() + static_cast<std::ptrdiff_t>(i));
      if (Silent(idle.socket)) {
        found = idle.easy;
        sameKey = true;
        break;
      }
      dropped.push_back(idle.easy);
    }
    // Otherwise the oldest handle of another place: its connection goes, the handle stays, so
    // the handles in existence never outnumber the transfers that ran at one time.
    if (found == nullptr && !gIdle->empty()) {
      found = gIdle->front().easy;
      gIdle->pop_front();
    }
    gPoolChanged->notify_all();
  }
  CleanUp(dropped);
  if (reusable != nullptr) *reusable = sameKey;
  if (found == nullptr) return curl_easy_init();
  curl_easy_reset(found);  // keeps the open connection, clears every option
  return found;
}

void GiveBackHandle(const std::string& key, CURL* easy, curl_socket_t socket) {
  std::vector<CURL*> surplus;
  {
    std::lock_guard lock(gPoolMutex);
    gIdle->push_back({key, easy, socket, Clock::now()});
    while (gIdle->size() > kMaxIdleHandles) {
      surplus.push_back(gIdle->front().easy);
      gIdle->pop_front();
    }
    EnsureExpiryRunning();
    gPoolChanged->notify_all();
  }
  CleanUp(surplus);
}

int IdleHandles() {
  std::lock_guard lock(gPoolMutex);
  return static_cast<int>(gIdle->size());
}

void SetIdleLimit(std::chrono::milliseconds limit) {
  std::lock_guard lock(gPoolMutex);
  gIdleLimit = limit;
  gPoolChanged->notify_all();
}

bool IdleExpiryRunning() {
  std::lock_guard lock(gPoolMutex);
  return gExpiryRunning;
}

void CloseIdleConnections() {
  std::vector<CURL*> all;
  {
    std::unique_lock lock(gPoolMutex);
    for (const IdleHandle& idle : *gIdle)
      all.push_back(idle.easy);
    gIdle->clear();
    gPoolChanged->notify_all();
  }
  CleanUp(all);
  if (!all.empty()) ReturnFreedMemory();
  // The expiry thread sees the empty pool and ends; waiting for that (briefly) leaves the
  // process with the threads it had before the first connection rested.
  std::unique_lock lock(gPoolMutex);
  gPoolChanged->wait_for(lock, std::chrono::seconds(2),
                         [] { return !gExpiryRunning || !gIdle->empty(); });
}

}  // namespace qorvex
