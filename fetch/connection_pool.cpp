#include <chrono>
#include <deque>
#include <mutex>
#include <vector>

#include "fetch/fetch.h"
#include "fetch/fetch_internal.h"

namespace qorvex {
namespace {

using Clock = std::chrono::steady_clock;

struct IdleHandle {
  std::string key;
  CURL* easy = nullptr;
  Clock::time_point since;
};

// Handles resting between transfers, oldest first. A handle here belongs to no thread; taking
// it out under the mutex hands it to exactly one. Never destroyed, so a late transfer at exit
// still finds it.
std::mutex gPoolMutex;
std::deque<IdleHandle>* const gIdle = new std::deque<IdleHandle>;

void CleanUp(const std::vector<CURL*>& handles) {
  // Outside the lock: closing a TLS connection sends its farewell over the network.
  for (CURL* easy : handles)
    curl_easy_cleanup(easy);
}

}  // namespace

CURL* TakeHandle(const std::string& key) {
  std::vector<CURL*> expired;
  CURL* found = nullptr;
  {
    std::lock_guard lock(gPoolMutex);
    const Clock::time_point now = Clock::now();
    while (!gIdle->empty() && now - gIdle->front().since > kMaxIdleAge) {
      expired.push_back(gIdle->front().easy);
      gIdle->pop_front();
    }
    // The most recently used handle for the same place holds the warmest connection.
    for (auto it = gIdle->rbegin(); it != gIdle->rend(); ++it) {
      if (it->key == key) {
        found = it->easy;
        gIdle->erase(std::next(it).base());
        break;
      }
    }
    // Otherwise the oldest handle of another place: its connection goes, the handle stays, so
    // the handles in existence never outnumber the transfers that ran at one time.
    if (found == nullptr && !gIdle->empty()) {
      found = gIdle->front().easy;
      gIdle->pop_front();
    }
  }
  CleanUp(expired);
  if (found == nullptr) return curl_easy_init();
  curl_easy_reset(found);  // keeps the open connection, clears every option
  return found;
}

void GiveBackHandle(const std::string& key, CURL* easy) {
  std::vector<CURL*> surplus;
  {
    std::lock_guard lock(gPoolMutex);
    gIdle->push_back({key, easy, Clock::now()});
    while (gIdle->size() > kMaxIdleHandles) {
      surplus.push_back(gIdle->front().easy);
      gIdle->pop_front();
    }
  }
  CleanUp(surplus);
}

int IdleHandles() {
  std::lock_guard lock(gPoolMutex);
  return static_cast<int>(gIdle->size());
}

void CloseIdleConnections() {
  std::vector<CURL*> all;
  {
    std::lock_guard lock(gPoolMutex);
    for (const IdleHandle& idle : *gIdle)
      all.push_back(idle.easy);
    gIdle->clear();
  }
  CleanUp(all);
}

}  // namespace qorvex
