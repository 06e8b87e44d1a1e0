/*
 * Sorts fetch outcomes into per-kind failure counts and turns them into Chinese text for people.
 * Note updates the counts under one mutex, and readers get copies, so FailureLine can format a
 * snapshot without locking. Slot i of byKind belongs to kFailureKinds[i], and counting, lookup and
 * naming all depend on that pairing.
 */
#include "collect/failure_tally.h"

#include <algorithm>
#include <utility>

#include "text/codepage.h"

namespace qorvex {
namespace {

// A kind not listed in kFailureKinds gets the last slot, so Other must stay last in that array.
size_t KindIndex(FetchFailure kind) {
  const auto* at = std::find(kFailureKinds.begin(), kFailureKinds.end(), kind);
  return at == kFailureKinds.end() ? kFailureKinds.size() - 1 : at - kFailureKinds.begin();
}

}  // namespace

int64_t FailureCounts::Total() const {
  int64_t total = 0;
  for (int64_t n : byKind)
    total += n;
  return total;
}

int64_t FailureCounts::Of(FetchFailure kind) const {
  // None is not in kFailureKinds, so without this test KindIndex would return the count for Other.
  return kind == FetchFailure::None ? 0 : byKind[KindIndex(kind)];
}

FailureTally::FailureTally(Text searchUrlPrefix) : searchUrlPrefix_(std::move(searchUrlPrefix)) {}

void FailureTally::Note(const Text& url, const FetchOutcome& outcome) {
  // An empty prefix would match every address, so it is ruled out first and then no fetch counts
  // as a search page.
  const bool searchPage =
      !searchUrlPrefix_.empty() && url.compare(0, searchUrlPrefix_.size(), searchUrlPrefix_) == 0;
  const bool failed = outcome.failure != FetchFailure::None;
  if (!failed && !searchPage) return;
  std::string reason;
  if (failed) {
    reason = outcome.reason.empty() ? FailureKindName(outcome.failure) : outcome.reason;
  }
  std::lock_guard lock(mutex_);
  if (!failed) {
    ++counts_.searchFetched;
    return;
  }
  ++counts_.byKind[KindIndex(outcome.failure)];
  // The post-increment runs only for search pages, and its old value is 0 just once, so later
  // failures leave the first reason in place.
  if (searchPage && counts_.searchFailed++ == 0) counts_.firstSearchReason = FailureWhy(outcome);
  // Past kMaxKept the address is dropped, but the failure has already been counted above.
  if (keep_ && kept_.size() < kMaxKept) kept_.push_back({AnsiToUtf8(url), std::move(reason)});
}

void FailureTally::KeepFailures() {
  std::lock_guard lock(mutex_);
  keep_ = true;
}

void FailureTally::Clear() {
  std::lock_guard lock(mutex_);
  // keep_ is left as it was, so a tally that was keeping addresses goes on doing so.
  counts_ = {};
  kept_.clear();
}

FailureCounts FailureTally::Counts() const {
  std::lock_guard lock(mutex_);
  return counts_;
}

std::vector<FailedFetch> FailureTally::Failures() const {
  std::lock_guard lock(mutex_);
  return kept_;
}

const char* FailureKindName(FetchFailure kind) {
  switch (kind) {
    case FetchFailure::Timeout:
      return "超时";
    case FetchFailure::Connect:
      return "连接失败";
    case FetchFailure::HttpStatus:
      return "HTTP错误";
    case FetchFailure::TooLarge:
      return "内容过大";
    case FetchFailure::UnexpectedPage:
      return "页面异常";
    case FetchFailure::None:
    case FetchFailure::Other:
      break;
  }
  return "其他错误";
}

const char* FailureCauseName(const FetchOutcome& outcome) {
  switch (outcome.cause) {
    case FetchCause::Refused:
      return "连接被拒绝";
    case FetchCause::HostNotFound:
      return "找不到主机";
    case FetchCause::ProxyNotFound:
      return "找不到代理服务器";
    case FetchCause::Untrusted:
      return "证书不可信";
    case FetchCause::SecureConnection:
      return "安全连接失败";
    case FetchCause::Interrupted:
      return "连接中断";
    case FetchCause::Unknown:
      break;
  }
  return FailureKindName(outcome.failure);
}

std::string FailureWhy(const FetchOutcome& outcome) {
  std::string why = FailureCauseName(outcome);
  // A reason equal to the name is not repeated in brackets.
  if (!outcome.reason.empty() && outcome.reason != why) why += "（" + outcome.reason + "）";
  return why;
}

std::string FailureLine(const FailureCounts& counts) {
  const int64_t total = counts.Total();
  if (total == 0) return {};
  std::array<size_t, kFailureKinds.size()> order{};
  for (size_t i = 0; i < order.size(); ++i)
    order[i] = i;
  // Sorts slot numbers, not counts, so each count can still find its name. With Timeout 3, Connect
  // 9 and HttpStatus 3 the order starts 1, 0, 2: stability keeps Timeout ahead of HttpStatus.
  std::stable_sort(order.begin(), order.end(),
                   [&](size_t a, size_t b) { return counts.byKind[a] > counts.byKind[b]; });
  std::string line = "失败 " + std::to_string(total) + " 页：";
  bool first = true;
  for (size_t i : order) {
    if (counts.byKind[i] == 0) continue;
    if (!first) line += "，";
    line += std::string(FailureKindName(kFailureKinds[i])) + " " + std::to_string(counts.byKind[i]);
    first = false;
  }
  return line;
}

}  // namespace qorvex
