// Retries, their waits and the shared request rate of a run's fetch function.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <optional>
#include <thread>

#include "fetch/fetch.h"
#include "fetch/fetch_internal.h"
#include "tests/support/raw_server.h"

namespace qorvex {
namespace {

using testing::RawRequest;
using testing::RawServer;
using testing::Reply;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Reads the steady clock, which does not jump when the system time is set, so the bounds in the
// tests measure real elapsed time.
double SecondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Copies by length rather than up to a terminator, so a zero byte in a body would still count in a
// comparison.
std::string AsString(const ByteBuffer& bytes) {
  return std::string(bytes.begin(), bytes.end());
}

// An HTTP date as servers write it.
std::string HttpDate(std::time_t when) {
  // A date in this format takes 29 characters and a terminator, so the result fits with room to
  // spare.
  char text[64];
  // The tests run on one thread, so the shared result of gmtime is safe (Windows has no gmtime_r).
  const std::tm parts = *std::gmtime(&when);
  // The zone is fixed text in the format, so the parts have to be UTC already; local time here
  // would shift the date by the zone's offset.
  std::strftime(text, sizeof(text), "%a, %d %b %Y %H:%M:%S GMT", &parts);
  return text;
}

// RetryDelay is given the current time and the jitter as arguments, so the rows need neither a
// clock nor a random number and can be compared to the exact millisecond.
TEST(RetryDelay, BackoffRetryAfterAndTheCap) {
  // The date rows are built from this same value, so a header of kNow + 12 has to come out as
  // exactly 12000 ms.
  constexpr int64_t kNow = 1700000000;
  struct Row {
    const char* name;
    // Counts from 0, the wait before the first retry.
    int retryIndex;
    std::string headers;
    // Runs from 0, which gives half of the backoff, to 1, which gives all of it.
    double jitter;
    milliseconds expected;
  };
  // The full backoff is 500 ms doubled per retry: index 3 gives 500 * 8 = 4000 ms, or 2000 ms with
  // no jitter, and index 20 stops at the 30 s cap. Retry-After has a higher cap of its own, 60 s,
  // and counts only when it is longer than the backoff: at index 3 without jitter, "1" gives 1000
  // ms and loses to 2000.
  const Row rows[] = {
      {"first retry, most jitter", 0, "HTTP/1.1 503 x\r\n", 1.0, milliseconds(500)},
      {"first retry, least jitter", 0, "", 0.0, milliseconds(250)},
      {"doubles", 3, "", 1.0, milliseconds(4000)},
      {"backoff capped", 20, "", 1.0, milliseconds(30000)},
      {"seconds", 0, "HTTP/1.1 503 x\r\nRetry-After: 7\r\n", 1.0, milliseconds(7000)},
      {"name in any case", 0, "retry-after:  2 \r\n", 0.0, milliseconds(2000)},
      {"seconds capped", 0, "Retry-After: 3600\r\n", 1.0, milliseconds(60000)},
      {"huge number capped", 0, "Retry-After: 99999999999999999999\r\n", 1.0, milliseconds(60000)},
      {"date", 0, "Retry-After: " + HttpDate(kNow + 12) + "\r\n", 1.0, milliseconds(12000)},
      {"date capped", 0, "Retry-After: " + HttpDate(kNow + 86400) + "\r\n", 1.0,
       milliseconds(60000)},
      // A server may lengthen the wait, never shorten it below the backoff.
      {"date passed keeps the backoff", 0, "Retry-After: " + HttpDate(kNow - 5) + "\r\n", 1.0,
       milliseconds(500)},
      {"zero keeps the backoff", 2, "Retry-After: 0\r\n", 1.0, milliseconds(2000)},
      {"shorter than the backoff keeps it", 3, "Retry-After: 1\r\n", 0.0, milliseconds(2000)},
      {"unreadable falls back to backoff", 1, "Retry-After: soon\r\n", 1.0, milliseconds(1000)},
      {"negative falls back to backoff", 1, "Retry-After: -3\r\n", 1.0, milliseconds(1000)},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(RetryDelay(row.retryIndex, row.headers, kNow, row.jitter), row.expected) << row.name;
  }
}

// A server that answers from a script, one reply per request, then 200 "done".
RawServer::Handler Script(std::vector<std::string> replies) {
  // The counter sits behind a shared pointer because an atomic cannot be copied while a handler
  // may be; copies of the handler then go on counting together. It also lets the lambda, whose
  // captures are const, advance it.
  auto next = std::make_shared<std::atomic<size_t>>(0);
  return [replies = std::move(replies), next](const RawRequest&) -> std::optional<std::string> {
    // Taking the index and advancing it is one atomic step, so two requests handled at once cannot
    // get the same reply.
    const size_t i = next->fetch_add(1);
    return i < replies.size() ? replies[i] : Reply("200 OK", "", "done");
  };
}

// The script's second reply would be "done", so a retry made by mistake shows up in the body as
// well as in the request count.
TEST(PoliteFetch, NoRetriesAsksOnceAndKeepsTheBody) {
  RawServer server(Script({Reply("503 Service Unavailable", "", "busy")}));
  const FetchOutcome outcome = MakeFetcher({}, {})(server.Url("/"), "GET", 10);
  EXPECT_EQ(outcome.status, 503);
  EXPECT_EQ(AsString(outcome.body), "busy");
  EXPECT_EQ(server.Requests().size(), 1u);
}

TEST(PoliteFetch, RetriesOnlyPassingFailures) {
  struct Row {
    const char* name;
    std::string reply;
    // Compared as a minimum, so the body is what shows that an answer was not retried.
    size_t requests;  // with two retries allowed
    std::string body;
  };
  // The Retry-After of 0 does not remove the wait: a retried row still spends the first backoff,
  // 250 to 500 ms.
  const Row rows[] = {
      {"503 then success", Reply("503 Service Unavailable", "Retry-After: 0\r\n", ""), 2, "done"},
      {"408 then success", Reply("408 Request Timeout", "Retry-After: 0\r\n", ""), 2, "done"},
      {"cut short then success", "HTTP/1.1 200 OK\r\nContent-Length: 50\r\n\r\nhalf", 2, "done"},
      {"404 is an answer", Reply("404 Not Found", "", "gone"), 1, "gone"},
      {"501 is an answer", Reply("501 Not Implemented", "", "no"), 1, "no"},
  };
  FetchSettings settings;
  settings.retries = 2;
  for (const Row& row : rows) {
    // A new server for each row starts the script at its first reply and keeps the request count
    // to that row.
    RawServer server(Script({row.reply}));
    const FetchOutcome outcome = MakeFetcher(settings, {})(server.Url("/"), "GET", 10);
    EXPECT_GE(server.Requests().size(), row.requests) << row.name;
    // A 404 that was retried would come back as "done" instead of "gone", which the minimum above
    // would let through.
    EXPECT_EQ(AsString(outcome.body), row.body) << row.name;
  }
}

TEST(PoliteFetch, LastTryKeepsTheServerErrorBody) {
  const std::string error = Reply("500 Internal Server Error", "Retry-After: 0\r\n", "broken");
  // Three errors cover the first try and both retries. A fourth request would be answered with
  // "done", so one try too many changes the body too.
  RawServer server(Script({error, error, error}));
  FetchSettings settings;
  settings.retries = 2;
  const FetchOutcome outcome = MakeFetcher(settings, {})(server.Url("/"), "GET", 10);
  EXPECT_EQ(server.Requests().size(), 3u);
  // An error status is reported as a failure, yet the status and the body of the last reply are
  // still handed to the caller.
  EXPECT_EQ(outcome.failure, FetchFailure::HttpStatus);
  EXPECT_EQ(outcome.status, 500);
  EXPECT_EQ(AsString(outcome.body), "broken");
}

TEST(PoliteFetch, HonoursRetryAfterInSecondsAndAsADate) {
  for (const bool asDate : {false, true}) {
    // A date has whole seconds, so two seconds ahead waits between one and two.
    const std::string header =
        "Retry-After: " + (asDate ? HttpDate(std::time(nullptr) + 2) : std::string("1")) + "\r\n";
    RawServer server(Script({Reply("429 Too Many Requests", header, "")}));
    FetchSettings settings;
    settings.retries = 1;
    const auto start = Clock::now();
    const FetchOutcome outcome = MakeFetcher(settings, {})(server.Url("/"), "GET", 10);
    const double waited = SecondsSince(start);
    EXPECT_EQ(AsString(outcome.body), "done") << header;
    // The first backoff is at most 0.5 s, so a wait of 0.9 s can only come from the header. The
    // date case also stays above it: at 10.9 s the clock reads 10, the date says 12, and 1.1 s
    // remain.
    EXPECT_GE(waited, 0.9) << header;
    EXPECT_LT(waited, 8.0) << header;
  }
}

TEST(PoliteFetch, AStopCutsTheWaitShort) {
  // A wait well within the page's time (four tries of 10 s), so only the stop can end it early.
  RawServer server(Script({Reply("503 Service Unavailable", "Retry-After: 20\r\n", "later")}));
  FetchSettings settings;
  settings.retries = 3;
  // Set by the stopper thread while the fetch polls it through the callback, hence atomic.
  std::atomic<bool> stop{false};
  std::thread stopper([&stop] {
    std::this_thread::sleep_for(milliseconds(300));
    stop.store(true);
  });
  const auto start = Clock::now();
  const FetchOutcome outcome =
      MakeFetcher(settings, [&stop] { return stop.load(); })(server.Url("/"), "GET", 10);
  const double waited = SecondsSince(start);
  // Joined before the checks, because the thread uses stop by reference and a std::thread
  // destroyed while joinable ends the process.
  stopper.join();
  // Well above the 300 ms of the stopper and far below the 20 s the server asked for.
  EXPECT_LT(waited, 2.0);
  EXPECT_EQ(server.Requests().size(), 1u);
  // The stop came after a try had been answered, so that answer is the result, not an empty
  // outcome.
  EXPECT_EQ(outcome.status, 503);
  EXPECT_EQ(AsString(outcome.body), "later");
}

TEST(PoliteFetch, RateIsSharedByEveryCaller) {
  RawServer server([](const RawRequest&) { return Reply("200 OK", "", "x"); });
  FetchSettings settings;
  settings.maxRate = 20;  // one request every 50 ms
  // The threads have to share this one function, as the test is about callers of the same fetcher.
  const FetchFunction fetch = MakeFetcher(settings, {});
  constexpr int kThreads = 4;
  constexpr int kEach = 4;
  std::atomic<int> good{0};
  // Taken before the first thread starts, so the time covers all the gaps: 15 * 0.05 = 0.75 s,
  // checked with 10 ms to spare.
  const auto start = Clock::now();
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kEach; ++i) {
        // The threads only count their successes; the check is made once, after they have been
        // joined.
        if (AsString(fetch(server.Url("/"), "GET", 10).body) == "x") good.fetch_add(1);
      }
    });
  }
  for (std::thread& thread : threads)
    thread.join();
  EXPECT_EQ(good.load(), kThreads * kEach);
  // Sixteen requests, fifteen gaps of 50 ms between them.
  EXPECT_GE(SecondsSince(start), 0.74);
}

TEST(PoliteFetch, AStopEndsARateWait) {
  RawServer server([](const RawRequest&) { return Reply("200 OK", "", "x"); });
  FetchSettings settings;
  settings.maxRate = 0.01;  // the second request would wait 100 s
  std::atomic<bool> stop{false};
  const FetchFunction fetch = MakeFetcher(settings, [&stop] { return stop.load(); });
  // The first request goes out at once and uses up the slot, which is what makes the next one
  // wait.
  EXPECT_EQ(AsString(fetch(server.Url("/"), "GET", 10).body), "x");
  std::thread stopper([&stop] {
    std::this_thread::sleep_for(milliseconds(200));
    stop.store(true);
  });
  const auto start = Clock::now();
  const FetchOutcome second = fetch(server.Url("/"), "GET", 10);
  stopper.join();
  // Also far below the 10 s limit of the call, so neither the limit nor the rate can explain the
  // return.
  EXPECT_LT(SecondsSince(start), 2.0);
  // Unlike a stop between two tries, this one comes before anything was sent, so there is no reply
  // to hand back.
  EXPECT_TRUE(second.Unfetched());
  EXPECT_EQ(server.Requests().size(), 1u);
}

// Retry-After 0 on every reply: the tries still keep the backoff's pace.
TEST(PoliteFetch, RetryAfterZeroKeepsTheBackoff) {
  RawServer server([](const RawRequest&) {
    return Reply("503 Service Unavailable", "Retry-After: 0\r\n", "busy");
  });
  FetchSettings settings;
  settings.retries = 3;
  const auto start = Clock::now();
  const FetchOutcome outcome = MakeFetcher(settings, {})(server.Url("/"), "GET", 10);
  const double seconds = SecondsSince(start);
  std::printf("[ figures  ] %zu requests in %.0f ms\n", server.Requests().size(), seconds * 1000);
  // The first try and three retries.
  EXPECT_EQ(server.Requests().size(), 4u);
  EXPECT_EQ(outcome.status, 503);
  // The shortest backoffs of three retries: 0.25 + 0.5 + 1 s.
  EXPECT_GE(seconds, 1.75);
}

// The most time one page takes is (retries + 1) times the limit, tries and waits included.
TEST(PoliteFetch, APageKeepsToItsTimeWithEveryTryAndWait) {
  struct Row {
    const char* name;
    std::optional<std::string> reply;  // nullopt: the server never answers
    int retries;
    // One more than the retries, times the 1 s limit passed below: (3 + 1) * 1 = 4 and (1 + 1) * 1
    // = 2.
    double atMostSeconds;
    // The waits use up the same time as the tries, so not all four tries of the stalled row need
    // to fit. In the other row the wait, even when capped at 60 s, is longer than the page's 2 s,
    // so one request is enough.
    size_t requests;  // at least
  };
  const Row rows[] = {
      {"stalled, three retries of 1 s", std::nullopt, 3, 4.0, 2},
      {"Retry-After beyond the page's time", Reply("503 x", "Retry-After: 3600\r\n", ""), 1, 2.0,
       1},
  };
  for (const Row& row : rows) {
    RawServer server([&row](const RawRequest&) { return row.reply; });
    FetchSettings settings;
    settings.retries = row.retries;
    const auto start = Clock::now();
    const FetchOutcome outcome = MakeFetcher(settings, {})(server.Url("/"), "GET", 1);
    const double seconds = SecondsSince(start);
    std::printf("[ figures  ] %s: %.1f s, %zu requests\n", row.name, seconds,
                server.Requests().size());
    EXPECT_TRUE(outcome.Unfetched()) << row.name;
    // The half second allows for thread start and a loaded machine.
    EXPECT_LE(seconds, row.atMostSeconds + 0.5) << row.name;
    EXPECT_GE(server.Requests().size(), row.requests) << row.name;
  }
}

// Callers released by a stop give their reserved slots back: the next run starts at once.
TEST(PoliteFetch, AStopGivesBackTheSlotsItReserved) {
  RawServer server([](const RawRequest&) { return Reply("200 OK", "", "x"); });
  FetchSettings settings;
  settings.maxRate = 0.5;  // one request every 2 s
  std::atomic<bool> stop{false};
  const FetchFunction fetch = MakeFetcher(settings, [&stop] { return stop.load(); });
  EXPECT_EQ(AsString(fetch(server.Url("/"), "GET", 10).body), "x");
  std::vector<std::thread> waiting;
  // Each caller waits for a slot 2 s after the one before it. If the slots stayed reserved after
  // the stop, the ninth caller would have to wait about 18 s.
  for (int i = 0; i < 8; ++i)
    waiting.emplace_back([&] { fetch(server.Url("/"), "GET", 10); });
  // Gives the threads time to reach their wait, while the first free slot is still nearly 2 s
  // away.
  std::this_thread::sleep_for(milliseconds(200));
  stop.store(true);
  for (std::thread& thread : waiting)
    thread.join();
  // Cleared only after the joins; a caller still waiting would otherwise miss the stop and send
  // its request.
  stop.store(false);
  const auto start = Clock::now();
  EXPECT_EQ(AsString(fetch(server.Url("/"), "GET", 10).body), "x");
  const double seconds = SecondsSince(start);
  std::printf("[ figures  ] first request after the stop waited %.1f s\n", seconds);
  // At most the one interval after the request that was made.
  EXPECT_LT(seconds, 2.5);
  // The request before the stop and the one after it; the eight released callers sent nothing.
  EXPECT_EQ(server.Requests().size(), 2u);
}

// A rate too low for the limiter to hold is taken as the lowest it holds, not as no limit.
TEST(PoliteFetch, ATinyRateStillLimits) {
  RawServer server([](const RawRequest&) { return Reply("200 OK", "", "x"); });
  FetchSettings settings;
  // One request in 1e12 seconds is 1e21 ns, more than a signed 64-bit count can hold (about
  // 9.2e18).
  settings.maxRate = 1e-12;
  std::atomic<bool> stop{false};
  const FetchFunction fetch = MakeFetcher(settings, [&stop] { return stop.load(); });
  EXPECT_EQ(AsString(fetch(server.Url("/"), "GET", 10).body), "x");
  std::thread stopper([&stop] {
    std::this_thread::sleep_for(milliseconds(300));
    stop.store(true);
  });
  const FetchOutcome second = fetch(server.Url("/"), "GET", 10);
  stopper.join();
  // Had the rate been read as no limit, this fetch would have come back with "x" long before the
  // stop.
  EXPECT_TRUE(second.Unfetched());
  EXPECT_EQ(server.Requests().size(), 1u);
}

}  // namespace
}  // namespace qorvex
