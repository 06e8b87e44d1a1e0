// A transfer stuck in name resolution ends with its time limit, not when the resolver answers.
// This program puts its own getaddrinfo in front of the C library's, so that one name takes
// seconds to resolve and every other name resolves as usual.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <netdb.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

#include "fetch/fetch.h"

namespace {

constexpr char kStalledName[] = "stalled.invalid";
constexpr auto kStall = std::chrono::seconds(6);

}  // namespace

extern "C" int getaddrinfo(const char* node, const char* service, const struct addrinfo* hints,
                           struct addrinfo** res) {
  using Real = int (*)(const char*, const char*, const struct addrinfo*, struct addrinfo**);
  static const Real real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "getaddrinfo"));
  if (node != nullptr && std::strcmp(node, kStalledName) == 0) {
    std::this_thread::sleep_for(kStall);
    return EAI_NONAME;
  }
  return real(node, service, hints, res);
}

namespace qorvex {
namespace {

using Clock = std::chrono::steady_clock;

TEST(StalledResolver, TheAbandonedTransferEndsWithTheLimit) {
  FetchGlobalInit();
  const auto start = Clock::now();
  const FetchOutcome outcome =
      TimedFetchOutcome(std::string("http://") + kStalledName + "/", "", 1);
  const double returned = std::chrono::duration<double>(Clock::now() - start).count();
  EXPECT_EQ(outcome.failure, FetchFailure::Timeout) << outcome.reason;
  EXPECT_LT(returned, 2.0);
  while (RunningTransfers() > 0 && Clock::now() - start < kStall + std::chrono::seconds(2))
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  const double ended = std::chrono::duration<double>(Clock::now() - start).count();
  std::printf("[ figures  ] returned after %.1f s, transfer thread ended after %.1f s\n", returned,
              ended);
  // The transfer notices the abandon within about a second of the limit.
  EXPECT_LT(ended, 3.5);
}

}  // namespace
}  // namespace qorvex
