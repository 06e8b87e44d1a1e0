#include <algorithm>
#include <cmath>
#include <ctime>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <thread>

#include "fetch/fetch.h"
#include "fetch/fetch_internal.h"

namespace qorvex {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::chrono::milliseconds kFirstBackoff{500};
constexpr std::chrono::milliseconds kLongestBackoff{30000};
constexpr std::chrono::milliseconds kLongestRetryAfter{60000};
// How often a wait looks at the stop.
constexpr std::chrono::milliseconds kStopCheck{20};

// Waits until the time point; false when stopped first.
bool WaitUntil(Clock::time_point until, const std::function<bool()>& stopped) {
  for (;;) {
    if (stopped && stopped()) return false;
    const Clock::time_point now = Clock::now();
    if (now >= until) return true;
    std::this_thread::sleep_for(std::min<Clock::duration>(until - now, kStopCheck));
  }
}

// Requests spaced evenly at the rate, over every thread that asks: each caller reserves the
// next free slot and waits for it. A caller released by a stop gives its slot back, so the
// requests of a later run do not queue behind slots nobody will use.
class TokenBucket {
 public:
  explicit TokenBucket(double perSecond)
      : interval_(std::chrono::duration_cast<Clock::duration>(
            std::chrono::duration<double>(1.0 / std::max(perSecond, kLowestRate)))) {}

  bool Take(const std::function<bool()>& stopped) {
    Clock::time_point slot;
    {
      std::lock_guard lock(mutex_);
      slot = std::max(Clock::now(), next_);
      next_ = slot + interval_;
      waiting_.insert(slot);
    }
    const bool reached = WaitUntil(slot, stopped);
    std::lock_guard lock(mutex_);
    waiting_.erase(waiting_.find(slot));
    if (reached) {
      lastUsed_ = std::max(lastUsed_, slot);
    } else {
      // The next free slot follows the last one still wanted: a slot in use, or one that a
      // caller still waits for.
      Clock::time_point last = lastUsed_;
      if (!waiting_.empty()) last = std::max(last, *waiting_.rbegin());
      next_ = last == Clock::time_point{} ? Clock::time_point{} : last + interval_;
    }
    return reached;
  }

 private:
  const Clock::duration interval_;
  std::mutex mutex_;
  Clock::time_point next_{};                  // guarded by mutex_
  Clock::time_point lastUsed_{};              // guarded by mutex_
  std::multiset<Clock::time_point> waiting_;  // guarded by mutex_
};

double Jitter() {
  thread_local std::mt19937 generator{std::random_device{}()};
  return std::uniform_real_distribution<double>(0.0, 1.0)(generator);
}

// The value of the first Retry-After line, or empty.
std::string RetryAfterValue(std::string_view headerBlock) {
  constexpr std::string_view kName = "retry-after:";
  while (!headerBlock.empty()) {
    const size_t end = headerBlock.find('\n');
    const std::string_view line = headerBlock.substr(0, end);
    if (line.size() >= kName.size()) {
      bool same = true;
      for (size_t i = 0; i < kName.size() && same; ++i) {
        const char c = line[i];
        same = (c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c) == kName[i];
      }
      if (same) return std::string(TrimHeaderValue(line.substr(kName.size())));
    }
    if (end == std::string_view::npos) break;
    headerBlock.remove_prefix(end + 1);
  }
  return {};
}

}  // namespace

std::chrono::milliseconds RetryDelay(int retryIndex, std::string_view headerBlock, int64_t now,
                                     double jitter) {
  const int doublings = std::clamp(retryIndex, 0, 16);
  const auto full = std::min(kFirstBackoff * (int64_t{1} << doublings), kLongestBackoff);
  const double share = 0.5 + 0.5 * std::clamp(jitter, 0.0, 1.0);
  const std::chrono::milliseconds backoff(static_cast<int64_t>(std::llround(full.count() * share)));
  // A server may ask for a longer wait, never for a shorter one: "Retry-After: 0" or a date
  // gone by would otherwise turn the retries into a burst.
  const std::string retryAfter = RetryAfterValue(headerBlock);
  if (!retryAfter.empty()) {
    const bool digits = std::all_of(retryAfter.begin(), retryAfter.end(),
                                    [](unsigned char c) { return c >= '0' && c <= '9'; });
    int64_t seconds = -1;
    if (digits) {
      // More digits than a minute needs would only overflow.
      seconds = retryAfter.size() > 6 ? kLongestRetryAfter.count() / 1000 : std::stoll(retryAfter);
    } else {
      const time_t when = curl_getdate(retryAfter.c_str(), nullptr);
      if (when != -1) seconds = std::max<int64_t>(0, static_cast<int64_t>(when) - now);
    }
    if (seconds >= 0) {
      return std::max(backoff,
                      std::min(std::chrono::milliseconds(seconds * 1000), kLongestRetryAfter));
    }
  }
  return backoff;
}

bool Retryable(const FetchOutcome& outcome) {
  switch (outcome.failure) {
    case FetchFailure::Connect:
    case FetchFailure::Timeout:
      return true;
    case FetchFailure::HttpStatus:
      switch (outcome.status) {
        case 408:
        case 429:
        case 500:
        case 502:
        case 503:
        case 504:
          return true;
        default:
          return false;
      }
    case FetchFailure::None:
    case FetchFailure::TooLarge:
    case FetchFailure::UnexpectedPage:
    case FetchFailure::Other:
      break;
  }
  return false;
}

FetchFunction MakeFetcher(const FetchSettings& settings, std::function<bool()> stopped) {
  std::shared_ptr<TokenBucket> bucket;
  if (settings.maxRate > 0 && std::isfinite(settings.maxRate)) {
    bucket = std::make_shared<TokenBucket>(settings.maxRate);
  }
  return [settings, bucket, stopped = std::move(stopped)](const Text& url, const Text& verb,
                                                          int timeoutSeconds) {
    // One page takes at most (retries + 1) times the time limit from its first request, every
    // try and every wait included: a try gets what is left of that, and a wait that would leave
    // no time for the next try is not begun.
    const std::chrono::milliseconds limit(
        int64_t{timeoutSeconds > 0 ? timeoutSeconds : kDefaultLimitSeconds} * 1000);
    const auto budget = limit * (std::max(settings.retries, 0) + 1);
    std::optional<Clock::time_point> deadline;
    FetchOutcome outcome;
    for (int attempt = 0;; ++attempt) {
      if (bucket && !bucket->Take(stopped)) {
        if (attempt == 0) {
          outcome.failure = FetchFailure::Other;
          outcome.reason = "stopped before the request";
        }
        return outcome;
      }
      const Clock::time_point now = Clock::now();
      if (!deadline) deadline = now + budget;
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - now);
      if (attempt > 0 && left.count() <= 0) return outcome;
      Text headerBlock;
      FetchExtras extras;
      extras.proxy = settings.proxy;
      extras.caFile = settings.caFile;
      extras.rawHeadersOut = &headerBlock;
      outcome = TimedFetchWithin(url, verb, std::min(limit, left), extras);
      if (attempt >= settings.retries || !Retryable(outcome)) return outcome;
      const auto delay =
          RetryDelay(attempt, headerBlock, static_cast<int64_t>(std::time(nullptr)), Jitter());
      if (Clock::now() + delay >= *deadline) return outcome;
      if (!WaitUntil(Clock::now() + delay, stopped)) return outcome;
    }
  };
}

std::string_view TrimHeaderValue(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
    text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r'))
    text.remove_suffix(1);
  return text;
}

}  // namespace qorvex
