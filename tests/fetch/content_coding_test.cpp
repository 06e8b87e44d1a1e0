// Replies in a content coding nobody asked for: a request without Accept-Encoding allows any
// coding, and some servers and proxies use one. The body is decoded; the request is unchanged.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "fetch/content_decoding.h"
#include "fetch/fetch.h"
#include "fetch/fetch_internal.h"
#include "tests/support/content_codings.h"
#include "tests/support/raw_server.h"

namespace qorvex {
namespace {

using ::testing::IsEmpty;
// The raw server and the codings' encoders.
using namespace testing;

std::string Page() {
  std::string page = "<html><body><ul>";
  for (int i = 0; i < 200; ++i)
    page += "<li><a href=\"http://127.0.0.1/qv" + std::to_string(i) + "\">公司</a></li>";
  return page + "</ul></body></html>";
}

struct CodingCase {
  const char* name;
  const char* coding;
  std::string coded;
};

class UnaskedCoding : public ::testing::TestWithParam<CodingCase> {};

TEST_P(UnaskedCoding, BodyIsDecodedAndTheRequestUnchanged) {
  const CodingCase& c = GetParam();
  RawServer server([&c](const RawRequest&) {
    return Reply("200 OK", std::string("Content-Encoding: ") + c.coding + "\r\n", c.coded);
  });
  const FetchOutcome outcome = TimedFetchOutcome(server.Url("/"), "GET", 10);
  EXPECT_EQ(outcome.failure, FetchFailure::None) << outcome.reason;
  EXPECT_TRUE(std::string(outcome.body.begin(), outcome.body.end()) == Page()) << c.name;
  const auto requests = server.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_THAT(requests[0].Lines("Accept-Encoding"), IsEmpty());
  EXPECT_THAT(requests[0].Lines("TE"), IsEmpty());
}

INSTANTIATE_TEST_SUITE_P(Codings, UnaskedCoding,
                         ::testing::Values(CodingCase{"gzip", "gzip", Zlib(Page(), 31)},
                                           CodingCase{"deflate", "deflate", Zlib(Page(), 15)},
                                           CodingCase{"br", "br", Brotli(Page())}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(UnaskedCodingLimits, ABombIsCutAtTheCapAndGarbageFails) {
  // 16 MiB of zeros packs into a few kilobytes; the cap counts decoded bytes.
  const std::string bomb = Zlib(std::string(16u << 20, '\0'), 31);
  RawServer bombServer(
      [&bomb](const RawRequest&) { return Reply("200 OK", "Content-Encoding: gzip\r\n", bomb); });
  const FetchOutcome cut = TimedFetchOutcome(bombServer.Url("/"), "GET", 10);
  EXPECT_EQ(cut.failure, FetchFailure::TooLarge) << cut.reason;
  EXPECT_THAT(cut.body, IsEmpty());

  RawServer garbageServer([](const RawRequest&) {
    return Reply("200 OK", "Content-Encoding: gzip\r\n", "this is not gzip at all");
  });
  const FetchOutcome garbage = TimedFetchOutcome(garbageServer.Url("/"), "GET", 10);
  EXPECT_TRUE(garbage.Unfetched()) << garbage.reason;
  EXPECT_THAT(garbage.body, IsEmpty());
}

TEST(UnaskedCodingLimits, ACallersOwnAcceptEncodingLineGoesOutAsWritten) {
  RawServer server([](const RawRequest&) { return Reply("200 OK", "", "plain"); });
  EXPECT_EQ(
      BytesToText(TimedFetch(server.Url("/"), "", "", "", "", "Accept-Encoding: gzip\r\n", "", 10)),
      "plain");
  const auto requests = server.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_THAT(requests[0].Lines("Accept-Encoding"),
              ::testing::ElementsAre("Accept-Encoding: gzip"));
}

ByteBuffer Bytes(const std::string& text) {
  return ByteBuffer(text.begin(), text.end());
}

// Each coded stream must reach its own end: a body cut anywhere short of it is no page.
TEST(DecodeContent, EveryStreamMustEnd) {
  const std::string page = Page();
  const std::string gzip = Zlib(page, 31);
  const std::string deflate = Zlib(page, 15);
  const std::string raw = Zlib(page, -15);
  const std::string br = Brotli(page);
  const struct {
    const char* name;
    const char* codings;
    std::string coded;
    DecodeStatus status;
  } rows[] = {
      {"gzip whole", "gzip", gzip, DecodeStatus::Ok},
      {"x-gzip, any case", "X-Gzip", gzip, DecodeStatus::Ok},
      {"deflate whole", "deflate", deflate, DecodeStatus::Ok},
      {"raw deflate whole", "deflate", raw, DecodeStatus::Ok},
      {"br whole", "br", br, DecodeStatus::Ok},
      {"two codings, undone in reverse", "deflate, gzip", Zlib(deflate, 31), DecodeStatus::Ok},
      {"identity beside gzip", "identity, gzip", gzip, DecodeStatus::Ok},
      {"two gzip members", "gzip", Zlib(page.substr(0, 100), 31) + Zlib(page.substr(100), 31),
       DecodeStatus::Ok},
      {"gzip cut", "gzip", gzip.substr(0, gzip.size() - 1), DecodeStatus::Cut},
      {"gzip without its trailer", "gzip", gzip.substr(0, gzip.size() - 8), DecodeStatus::Cut},
      {"deflate cut", "deflate", deflate.substr(0, deflate.size() / 2), DecodeStatus::Cut},
      {"raw deflate cut", "deflate", raw.substr(0, raw.size() / 2), DecodeStatus::Cut},
      {"br cut", "br", br.substr(0, br.size() - 1), DecodeStatus::Cut},
      {"outer coding whole, inner cut", "deflate, gzip",
       Zlib(deflate.substr(0, deflate.size() / 2), 31), DecodeStatus::Cut},
      {"not gzip", "gzip", "plain text", DecodeStatus::Corrupt},
      {"unknown coding", "compress", gzip, DecodeStatus::Unknown},
  };
  for (const auto& row : rows) {
    const Decoded decoded = DecodeContent(row.codings, Bytes(row.coded), kMaxBodyBytes);
    EXPECT_EQ(decoded.status, row.status) << row.name << ": " << decoded.reason;
    if (row.status == DecodeStatus::Ok) {
      EXPECT_TRUE(std::string(decoded.body.begin(), decoded.body.end()) == page) << row.name;
    } else {
      EXPECT_THAT(decoded.body, IsEmpty()) << row.name;
    }
  }
  // An empty body is an empty page whatever coding it names; nothing grows past the bound.
  EXPECT_EQ(DecodeContent("gzip", {}, kMaxBodyBytes).status, DecodeStatus::Ok);
  EXPECT_EQ(DecodeContent("gzip", Bytes(gzip), 100).status, DecodeStatus::TooLarge);
  EXPECT_EQ(DecodeContent("br", Bytes(br), 100).status, DecodeStatus::TooLarge);
}

// Through a whole fetch: a cut body fails like a reset, and is worth another try.
TEST(UnaskedCodingLimits, ACutBodyFailsLikeAReset) {
  const std::string gzip = Zlib(Page(), 31);
  RawServer server([&gzip](const RawRequest&) {
    return Reply("200 OK", "Content-Encoding: gzip\r\n", gzip.substr(0, gzip.size() / 2));
  });
  const FetchOutcome outcome = TimedFetchOutcome(server.Url("/"), "", 10);
  EXPECT_EQ(outcome.failure, FetchFailure::Connect) << outcome.reason;
  EXPECT_THAT(outcome.body, IsEmpty());
  EXPECT_TRUE(Retryable(outcome));
}

}  // namespace
}  // namespace qorvex
