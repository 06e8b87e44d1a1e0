#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "fetch/detached_thread.h"
#include "fetch/fetch.h"
#include "fetch/fetch_internal.h"

namespace qorvex {
namespace {

// libcurl's own deadline comes a little after ours, so an abandoned transfer that somehow
// missed the cancel flag still ends.
constexpr long kBackstopMarginMs = 5000;

std::atomic<int> gRunningTransfers{0};

// Owned jointly by the caller and its transfer thread, so a caller that gave up can return at
// once while the transfer finishes into memory that is still alive.
struct TransferState {
  FetchRecord record;
  TransferReport report;
  std::atomic<bool> abandoned{false};
  std::mutex mutex;
  std::condition_variable ended;
  bool done = false;  // guarded by mutex; after it is set the thread no longer touches record
};

}  // namespace

int RunningTransfers() {
  return gRunningTransfers.load();
}

bool EndAllTransfers(std::chrono::milliseconds bound) {
  CancelAllTransfers();
  const auto deadline = std::chrono::steady_clock::now() + bound;
  while (gRunningTransfers.load() > 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  CloseIdleConnections();
  return gRunningTransfers.load() == 0;
}

ByteBuffer TimedFetch(const Text& url, const Text& verb, const Text& proxy, const Text& user,
                      const Text& password, const Text& headers, const Text& body,
                      int timeoutSeconds, Text* rawHeadersOut) {
  return TimedFetchOutcome(url, verb, timeoutSeconds,
                           FetchExtras{proxy, user, password, headers, body, rawHeadersOut, {}})
      .body;
}

FetchOutcome TimedFetchOutcome(const Text& url, const Text& verb, int timeoutSeconds,
                               const FetchExtras& extras) {
  // 0 and negative both mean the default: a negative limit would be a wait without end.
  const int limitSeconds = timeoutSeconds > 0 ? timeoutSeconds : kDefaultLimitSeconds;
  return TimedFetchWithin(url, verb, std::chrono::seconds(limitSeconds), extras);
}

FetchOutcome TimedFetchWithin(const Text& url, const Text& verb, std::chrono::milliseconds limit,
                              const FetchExtras& extras) {
  FetchGlobalInit();
  FetchOutcome outcome;
  limit = std::max(limit, std::chrono::milliseconds(1));
  const auto deadline = std::chrono::steady_clock::now() + limit;

  auto state = std::make_shared<TransferState>();
  state->record.WriteText("Quillon");
  for (const Text* field : {&url, &verb, &extras.proxy, &extras.user, &extras.password,
                            &extras.headers, &extras.body}) {
    state->record.WriteText(*field);
  }

  const long backstopMs = static_cast<long>(limit.count()) + kBackstopMarginMs;
  gRunningTransfers.fetch_add(1);
  const bool started = StartDetachedThread([state, backstopMs, caFile = extras.caFile]() mutable {
    try {
      HttpTransaction(&state->record, &state->abandoned, backstopMs, &state->report, caFile);
    } catch (...) {
      // Out of memory on a huge page: no reply, as for any failed transfer, rather than
      // ending the process and every row collected with it.
      state->record.Clear();
    }
    {
      std::lock_guard<std::mutex> lock(state->mutex);
      state->done = true;
    }
    state->ended.notify_all();
    state.reset();
    gRunningTransfers.fetch_sub(1);
  });
  if (!started) {
    gRunningTransfers.fetch_sub(1);
    if (extras.rawHeadersOut != nullptr) extras.rawHeadersOut->clear();
    outcome.failure = FetchFailure::Other;
    outcome.reason = "no thread for the transfer";
    return outcome;
  }

  {
    std::unique_lock<std::mutex> lock(state->mutex);
    if (!state->ended.wait_until(lock, deadline, [&state] { return state->done; })) {
      state->abandoned.store(true);
      if (extras.rawHeadersOut != nullptr) extras.rawHeadersOut->clear();
      outcome.failure = FetchFailure::Timeout;
      outcome.reason = "time limit reached";
      return outcome;
    }
  }

  // The transfer has ended: the record and the report are ours alone now.
  state->record.Rewind();
  const Text marker = state->record.ReadText();
  Text rawHeaders = state->record.ReadText();
  ByteBuffer reply = state->record.ReadBytes();
  if (extras.rawHeadersOut != nullptr) *extras.rawHeadersOut = std::move(rawHeaders);
  outcome.failure = state->report.failure;
  outcome.status = state->report.status;
  outcome.reason = std::move(state->report.reason);
  outcome.cause = state->report.cause;
  if (marker == "Quillon_OK") {
    outcome.body = std::move(reply);
  } else if (outcome.failure == FetchFailure::None || outcome.failure == FetchFailure::HttpStatus) {
    // No reply in the record means no page, whatever the transfer thought of it.
    outcome.failure = FetchFailure::Other;
  }
  return outcome;
}

}  // namespace qorvex
