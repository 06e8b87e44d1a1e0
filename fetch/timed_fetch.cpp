#include <algorithm>
#include <chrono>

#include "fetch/fetch.h"
#include "fetch/fetch_internal.h"

namespace qorvex {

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

  // The transfer loop carries the exchange; this thread waits for it at most the limit, and
  // an exchange still under way then is left to the loop, which ends it.
  FetchRecord record;
  record.WriteText("Quillon");
  for (const Text* field : {&url, &verb, &extras.proxy, &extras.user, &extras.password,
                            &extras.headers, &extras.body}) {
    record.WriteText(*field);
  }
  TransferReport report;
  try {
    HttpTransaction(&record, nullptr, static_cast<long>(limit.count()), &report, extras.caFile);
  } catch (...) {
    // Out of memory on a huge page: no reply, as for any failed transfer, rather than ending
    // the process and every row collected with it.
    record.Clear();
    report.failure = FetchFailure::Other;
    report.reason = "out of memory";
  }

  record.Rewind();
  const Text marker = record.ReadText();
  Text rawHeaders = record.ReadText();
  ByteBuffer reply = record.ReadBytes();
  if (extras.rawHeadersOut != nullptr) *extras.rawHeadersOut = std::move(rawHeaders);
  outcome.failure = report.failure;
  outcome.status = report.status;
  outcome.reason = std::move(report.reason);
  outcome.cause = report.cause;
  if (marker == "Quillon_OK") {
    outcome.body = std::move(reply);
  } else if (outcome.failure == FetchFailure::None || outcome.failure == FetchFailure::HttpStatus) {
    // No reply in the record means no page, whatever the transfer thought of it.
    outcome.failure = FetchFailure::Other;
  }
  return outcome;
}

}  // namespace qorvex
