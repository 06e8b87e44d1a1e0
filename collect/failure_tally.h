// The fetches of a harvest that gave no page, counted by why they failed, so that a front end
// can say "失败 12 页：超时 9，连接失败 3" instead of passing a dead site off as an empty result.
#pragma once

#include <array>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "fetch/fetcher.h"
#include "text/text.h"

namespace qorvex {

/// One failed fetch: its address and why it failed (both UTF-8).
struct FailedFetch {
  std::string url;
  std::string reason;
};

/// The kinds a failure is counted under, in the order they are named when counts are equal.
inline constexpr std::array<FetchFailure, 6> kFailureKinds = {
    FetchFailure::Timeout,  FetchFailure::Connect,        FetchFailure::HttpStatus,
    FetchFailure::TooLarge, FetchFailure::UnexpectedPage, FetchFailure::Other};

/// A copy of the tally at one moment.
struct FailureCounts {
  /// Failed fetches of each kind, indexed like kFailureKinds.
  std::array<int64_t, kFailureKinds.size()> byKind{};
  /// Fetches of the site's search (summary and result pages) that gave a page, and that failed.
  int64_t searchFetched = 0;
  int64_t searchFailed = 0;
  /// Why the first failed search fetch failed (UTF-8, see FailureWhy); empty when none failed.
  std::string firstSearchReason;

  int64_t Total() const;
  int64_t Of(FetchFailure kind) const;
  /// The search was tried and not one of its pages could be fetched.
  bool SiteUnreachable() const { return searchFetched == 0 && searchFailed > 0; }
};

/// Thread-safe: every worker notes its fetches at once.
class FailureTally {
 public:
  /// The addresses of failed fetches are kept only when asked for, and at most this many.
  static constexpr size_t kMaxKept = 100000;

  /// searchUrlPrefix: fetches whose address begins with it are pages of the search.
  explicit FailureTally(Text searchUrlPrefix = {});

  /// Counts one fetch: a failure of any kind other than None, or a search page that arrived.
  void Note(const Text& url, const FetchOutcome& outcome);
  /// Starts keeping each failed address with its reason (up to kMaxKept).
  void KeepFailures();
  /// Forgets every count and kept failure.
  void Clear();

  FailureCounts Counts() const;
  std::vector<FailedFetch> Failures() const;

 private:
  const Text searchUrlPrefix_;
  mutable std::mutex mutex_;
  FailureCounts counts_;
  bool keep_ = false;
  std::vector<FailedFetch> kept_;
};

/// Names a kind for people: 超时, 连接失败, HTTP错误, 内容过大, 页面异常, 其他错误.
const char* FailureKindName(FetchFailure kind);
/// Names what lay behind a failure for people (连接被拒绝, 找不到主机, 证书不可信, …), or its
/// kind when the transfer could not tell.
const char* FailureCauseName(const FetchOutcome& outcome);
/// FailureCauseName with the technical detail after it: "连接被拒绝（connection failed: …）".
std::string FailureWhy(const FetchOutcome& outcome);

/// "失败 12 页：超时 9，连接失败 3" (UTF-8): the kinds that occurred, most frequent first;
/// empty when nothing failed.
std::string FailureLine(const FailureCounts& counts);

}  // namespace qorvex
