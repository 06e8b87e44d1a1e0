#include <algorithm>
#include <cmath>
#include <ctime>
#include <mutex>
#include <random>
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
// next free slot and waits for it.
class TokenBucket {
 public:
  explicit TokenBucket(double perSecond)
      : interval_(std::chrono::duration_cast<Clock::duration>(
            std::chrono::duration<double>(1.0 / perSecond))) {}

  bool Take(const std::function<bool()>& stopped) {
    Clock::time_point slot;
    {
      std::lock_guard lock(mutex_);
      slot = std::max(Clock::now(), next_);
      next_ = slot + interval_;
    }
    return WaitUntil(slot, stopped);
  }

 private:
  const Clock::duration interval_;
  std::mutex mutex_;
  Clock::time_point next_{};  // guarded by mutex_
};

double Jitter() {
  thread_local std::mt19937 generator{std::random_device{}()};
  return std::uniform_real_distribution<double>(0.0, 1.0)(generator);
}

std::string_view Trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
    text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r'))
    text.remove_suffix(1);
  return text;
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
      if (same) return std::string(Trim(line.substr(kName.size())));
    }
    if (end == std::string_view::npos) break;
    headerBlock.remove_prefix(end + 1);
  }
  return {};
}

}  // namespace

std::chrono::milliseconds RetryDelay(int retryIndex, std::string_view headerBlock, int64_t now,
                                     double jitter) {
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
      return std::min(std::chrono::milliseconds(seconds * 1000), kLongestRetryAfter);
    }
  }
  const int doublings = std::clamp(retryIndex, 0, 16);
  const auto full = std::min(kFirstBackoff * (int64_t{1} << doublings), kLongestBackoff);
  const double share = 0.5 + 0.5 * std::clamp(jitter, 0.0, 1.0);
  return std::chrono::milliseconds(static_cast<int64_t>(std::llround(full.count() * share)));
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
    FetchOutcome outcome;
    for (int attempt = 0;; ++attempt) {
      if (bucket && !bucket->Take(stopped)) {
        if (attempt == 0) {
          outcome.failure = FetchFailure::Other;
          outcome.reason = "stopped before the request";
        }
        return outcome;
      }
      Text headerBlock;
      FetchExtras extras;
      extras.proxy = settings.proxy;
      extras.caFile = settings.caFile;
      extras.rawHeadersOut = &headerBlock;
      outcome = TimedFetchOutcome(url, verb, timeoutSeconds, extras);
      if (attempt >= settings.retries || !Retryable(outcome)) return outcome;
      const auto delay =
          RetryDelay(attempt, headerBlock, static_cast<int64_t>(std::time(nullptr)), Jitter());
      if (!WaitUntil(Clock::now() + delay, stopped)) return outcome;
    }
  };
}

}  // namespace qorvex
