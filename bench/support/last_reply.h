// The program's own fetch, noting when the latest reply came: a bench times what follows it.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>

#include "collect/engine.h"
#include "fetch/fetch.h"

namespace qorvex {

using LastReply = std::atomic<std::chrono::steady_clock::rep>;

inline Fetcher FetcherNotingLastReply(std::shared_ptr<LastReply> lastReply) {
  return [lastReply](const Text& url, const Text& verb, int timeoutSeconds) {
    FetchOutcome outcome = TimedFetchOutcome(url, verb, timeoutSeconds);
    const auto now = std::chrono::steady_clock::now().time_since_epoch().count();
    auto seen = lastReply->load();
    while (seen < now && !lastReply->compare_exchange_weak(seen, now)) {
    }
    return outcome;
  };
}

}  // namespace qorvex
