// Why a fetch gave no page: the failure kind, status and body of real fetches against a
// scripted loopback server.
#include <curl/curl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "fetch/fetch.h"
#include "fetch/fetch_internal.h"
#include "tests/support/raw_server.h"

namespace qorvex {
namespace {

using testing::RawRequest;
using testing::RawServer;
using testing::Reply;

std::string AsString(const ByteBuffer& bytes) {
  return std::string(bytes.begin(), bytes.end());
}

// One scripted reply and everything a caller can see of the fetch that receives it.
struct OutcomeCase {
  const char* name;
  std::string reply;  // sent for every request
  const char* verb;
  FetchFailure failure;
  // Stays 0 when no HTTP status was read, as with a reply that is not HTTP or a verb that is
  // refused; a body failure keeps the status already received.
  int status;
  std::string body;
  // Not the same as having a failure: a 404 fails with HttpStatus yet counts as fetched, since the
  // server gave its answer about the page.
  bool unfetched;
};

// No directory page comes near a few megabytes; a body over 8 MiB is cut.
constexpr size_t kCap = 8u << 20;

// With no length in the headers, the excess can only be noticed while the body arrives;
// AnnouncedTooLarge covers the check made on the header.
std::string OverTheCap() {
  // No length announced: the body runs until the connection closes, past the cap.
  return "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + std::string(kCap + 1, 'x');
}

// The cap is inclusive: 8388608 bytes pass as a page and one more fails. AnnouncedTooLarge sends a
// single body byte, so its TooLarge must come from the announced length. CutShort delivers 9 of
// 100 bytes, and those 9 are dropped, not handed on as a page.
const OutcomeCase kOutcomeCases[] = {
    {"Ok", Reply("200 OK", "", "page"), "", FetchFailure::None, 200, "page", false},
    // Every address redirects again, so the fetch ends at the redirect bound.
    {"RedirectLoop", Reply("302 Found", "Location: /next\r\n", ""), "", FetchFailure::Other, 302,
     "", true},
    {"NotFoundIsAReply", Reply("404 Not Found", "", "gone"), "", FetchFailure::HttpStatus, 404,
     "gone", false},
    {"TooManyRequests", Reply("429 Too Many Requests", "", "slow down"), "",
     FetchFailure::HttpStatus, 429, "slow down", true},
    {"ServerError", Reply("500 Internal Server Error", "", "oops"), "", FetchFailure::HttpStatus,
     500, "oops", true},
    {"Unavailable", Reply("503 Service Unavailable", "", ""), "", FetchFailure::HttpStatus, 503, "",
     true},
    {"CutShort", "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nonly this", "",
     FetchFailure::Connect, 200, "", true},
    {"AnnouncedTooLarge",
     "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(kCap + 1) + "\r\n\r\nx", "",
     FetchFailure::TooLarge, 200, "", true},
    {"GrewTooLarge", OverTheCap(), "", FetchFailure::TooLarge, 200, "", true},
    {"AtTheCap", Reply("200 OK", "", std::string(kCap, 'y')), "", FetchFailure::None, 200,
     std::string(kCap, 'y'), false},
    {"NotHttp", "hello there\r\n\r\n", "", FetchFailure::Other, 0, "", true},
    {"UnsupportedVerb", Reply("200 OK", "", "page"), "PUT", FetchFailure::Other, 0, "", true},
};

// The parameterized cases run as Replies/Outcome, apart from the plain Outcome tests below, so a
// filter of Outcome.* misses them.
class Outcome : public ::testing::TestWithParam<OutcomeCase> {};

TEST_P(Outcome, KindStatusAndBody) {
  const OutcomeCase& c = GetParam();
  // The same reply answers each request, which lets the redirect row loop and lets the second
  // fetch below see what the first one saw.
  RawServer server([&c](const RawRequest&) { return c.reply; });
  const FetchOutcome outcome = TimedFetchOutcome(server.Url("/"), c.verb, 20);
  EXPECT_EQ(outcome.failure, c.failure) << outcome.reason;
  EXPECT_EQ(outcome.status, c.status);
  EXPECT_EQ(AsString(outcome.body), c.body);
  EXPECT_EQ(outcome.Unfetched(), c.unfetched);
  // A reason is present exactly when there is a failure, HTTP error statuses included.
  EXPECT_EQ(outcome.reason.empty(), c.failure == FetchFailure::None) << outcome.reason;
  // TimedFetch gives the same body for the same fetch.
  EXPECT_EQ(AsString(TimedFetch(server.Url("/"), c.verb, "", "", "", "", "", 20)), c.body);
}

INSTANTIATE_TEST_SUITE_P(Replies, Outcome, ::testing::ValuesIn(kOutcomeCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Outcome, RefusedConnection) {
  int closedPort = 0;
  {
    // This server exists only to obtain a port number. It is destroyed at the end of the block,
    // before the fetch, so that nothing listens there and the connection is refused.
    RawServer gone([](const RawRequest&) { return std::nullopt; });
    closedPort = gone.Port();
  }
  const FetchOutcome outcome =
      TimedFetchOutcome("http://127.0.0.1:" + std::to_string(closedPort) + "/", "", 20);
  EXPECT_EQ(outcome.failure, FetchFailure::Connect);
  EXPECT_EQ(outcome.status, 0);
  EXPECT_TRUE(outcome.body.empty());
  EXPECT_TRUE(outcome.Unfetched());
  EXPECT_THAT(outcome.reason, ::testing::StartsWith("connection failed"));
  EXPECT_EQ(outcome.cause, FetchCause::Refused) << outcome.reason;
}

// What lay behind a failure, where the transfer can tell; a reply, even an error status, has no
// cause of its own.
TEST(Outcome, CauseOfAFailedTransfer) {
  // An empty reply string closes the connection without an answer, which differs from the
  // std::nullopt used in SilentServerIsATimeout, where the client is left waiting.
  const struct {
    const char* name;
    std::string reply;
    FetchCause cause;
  } cases[] = {
      {"cut short", "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nonly this",
       FetchCause::Interrupted},
      {"closed without a reply", "", FetchCause::Interrupted},
      {"error status", Reply("503 Service Unavailable", "", ""), FetchCause::Unknown},
      {"page", Reply("200 OK", "", "page"), FetchCause::Unknown},
  };
  for (const auto& c : cases) {
    RawServer server([&c](const RawRequest&) { return c.reply; });
    const FetchOutcome outcome = TimedFetchOutcome(server.Url("/"), "", 20);
    EXPECT_EQ(outcome.cause, c.cause) << c.name << ": " << outcome.reason;
  }
  // Codes a loopback server cannot bring about.
  EXPECT_EQ(CauseOfTransfer(CURLE_COULDNT_RESOLVE_HOST, 0), FetchCause::HostNotFound);
  EXPECT_EQ(CauseOfTransfer(CURLE_COULDNT_RESOLVE_PROXY, 0), FetchCause::ProxyNotFound);
  // The curl code alone does not say why a connection failed: with 0 beside it the cause is
  // Unknown, while the live fetch in RefusedConnection expects Refused.
  EXPECT_EQ(CauseOfTransfer(CURLE_COULDNT_CONNECT, 0), FetchCause::Unknown);  // unreachable
  EXPECT_EQ(CauseOfTransfer(CURLE_SSL_CONNECT_ERROR, 0), FetchCause::SecureConnection);
  // A timeout has its own failure kind, FetchFailure::Timeout, and adds no cause.
  EXPECT_EQ(CauseOfTransfer(CURLE_OPERATION_TIMEDOUT, 0), FetchCause::Unknown);
}

TEST(Outcome, SilentServerIsATimeout) {
  RawServer server([](const RawRequest&) { return std::nullopt; });
  // Starts non-empty so that the last check proves the fetch clears the caller's text even when no
  // header arrives.
  Text rawHeaders = "old";
  FetchExtras extras;
  extras.rawHeadersOut = &rawHeaders;
  // The short limit of 1 keeps the test quick, since the fetch has to use up all of it.
  const FetchOutcome outcome = TimedFetchOutcome(server.Url("/"), "", 1, extras);
  EXPECT_EQ(outcome.failure, FetchFailure::Timeout);
  EXPECT_EQ(outcome.status, 0);
  EXPECT_TRUE(outcome.Unfetched());
  EXPECT_EQ(rawHeaders, "");
}

// Sets the outcome by hand, without a server, to pin the edges: 499 is still an answer and 500 is
// not. Among the 4xx rows only 429 counts as unfetched; 408 does not.
TEST(Outcome, UnfetchedFollowsTheStatus) {
  struct Row {
    int status;
    bool unfetched;
  };
  for (const Row row :
       {Row{400, false}, Row{403, false}, Row{404, false}, Row{408, false}, Row{429, true},
        Row{499, false}, Row{500, true}, Row{503, true}, Row{599, true}}) {
    FetchOutcome outcome;
    outcome.failure = FetchFailure::HttpStatus;
    outcome.status = row.status;
    EXPECT_EQ(outcome.Unfetched(), row.unfetched) << row.status;
  }
}

}  // namespace
}  // namespace qorvex
