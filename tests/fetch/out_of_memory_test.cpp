// A transfer whose memory runs out on a huge page fails like any other fetch: an empty result
// for the caller, and the process, with every row it holds, goes on.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <optional>
#include <string>

#include "fetch/fetch.h"
#include "tests/support/raw_server.h"

namespace {

// While set, any allocation at least this large fails as it would on an exhausted heap, except
// on the test server's threads.
std::atomic<size_t> gFailFrom{0};
thread_local bool tExempt = false;

void* Allocate(size_t size) {
  const size_t failFrom = gFailFrom.load();
  if (failFrom != 0 && size >= failFrom && !tExempt) throw std::bad_alloc();
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}

}  // namespace

// The global allocation functions, replaced by malloc and free. Once GCC inlines the replaced
// delete into a new-expression's clean-up it takes that pair for a mismatch, which it is not.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(size_t size) {
  return Allocate(size);
}
void* operator new[](size_t size) {
  return Allocate(size);
}
void operator delete(void* p) noexcept {
  std::free(p);
}
void operator delete[](void* p) noexcept {
  std::free(p);
}
void operator delete(void* p, size_t) noexcept {
  std::free(p);
}
void operator delete[](void* p, size_t) noexcept {
  std::free(p);
}
#pragma GCC diagnostic pop

namespace qorvex {
namespace {

using testing::RawRequest;
using testing::RawServer;
using testing::Reply;

TEST(OutOfMemory, AHugePageFailsItsFetchOnly) {
  const std::string huge(3 * 1024 * 1024, 'x');
  RawServer server([&](const RawRequest& request) {
    tExempt = true;
    const bool small = request.requestLine.find("/small") != std::string::npos;
    return std::optional<std::string>(Reply("200 OK", "", small ? std::string("small") : huge));
  });
  // The body's 64 KiB blocks (every body needs one, so the small page fails too), or the one
  // buffer the whole body is joined into at the end (only the huge page needs that much).
  for (const size_t failFrom : {size_t{64 * 1024}, size_t{1024 * 1024}}) {
    SCOPED_TRACE(failFrom);
    gFailFrom.store(failFrom);
    const FetchOutcome failed = TimedFetchOutcome(server.Url("/huge"), "GET", 10);
    const FetchOutcome small = TimedFetchOutcome(server.Url("/small"), "GET", 10);
    gFailFrom.store(0);
    EXPECT_TRUE(failed.body.empty());
    EXPECT_NE(failed.failure, FetchFailure::None);
    EXPECT_EQ(std::string(small.body.begin(), small.body.end()),
              failFrom > 64 * 1024 ? "small" : "");
  }
  const FetchOutcome again = TimedFetchOutcome(server.Url("/huge"), "GET", 10);
  EXPECT_EQ(again.body.size(), huge.size());
}

}  // namespace
}  // namespace qorvex
