// Replies in a content coding nobody asked for: a request without Accept-Encoding allows any
// coding, and some servers and proxies use one. The body is decoded; the request is unchanged.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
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
  const char* header = "Content-Encoding";
};

class UnaskedCoding : public ::testing::TestWithParam<CodingCase> {};

TEST_P(UnaskedCoding, BodyIsDecodedAndTheRequestUnchanged) {
  const CodingCase& c = GetParam();
  RawServer server([&c](const RawRequest&) {
    return Reply("200 OK", std::string(c.header) + ": " + c.coding + "\r\n", c.coded);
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
                                           CodingCase{"br", "br", Brotli(Page())},
                                           // A transfer coding nobody asked for.
                                           CodingCase{"transfer_gzip", "gzip", Zlib(Page(), 31),
                                                      "Transfer-Encoding"}),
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

// What follows a complete gzip member: another whole member is more of the page; bytes that are
// no member (junk, padding, a member that does not check out) are left out, as a browser leaves
// them; a member that is good as far as it goes but ends early is a cut body.
TEST(DecodeContent, WhatFollowsACompleteGzipMember) {
  const std::string page = Page();
  const std::string first = page.substr(0, 1000);
  const std::string gzip = Zlib(first, 31);
  const std::string second = Zlib(page.substr(1000), 31);
  std::string badCrc = second;
  badCrc[badCrc.size() - 8] ^= 0x55;
  const struct {
    const char* name;
    std::string coded;
    DecodeStatus status;
    std::string body;
  } rows[] = {
      {"three members", Zlib(page.substr(0, 10), 31) + Zlib(page.substr(10, 990), 31) + second,
       DecodeStatus::Ok, page},
      {"junk that starts like a member", gzip + "\x1f\x8bjunk after the page", DecodeStatus::Ok,
       first},
      {"a member header over bad data",
       gzip + std::string("\x1f\x8b\x08\0\0\0\0\0\0\x03", 10) + std::string(40, '\0'),
       DecodeStatus::Ok, first},
      {"a member whose check fails", gzip + badCrc, DecodeStatus::Ok, first},
      {"junk, then a whole member", gzip + "\x1f\x8b!" + second, DecodeStatus::Ok, first},
      {"junk too short for zlib to judge", gzip + "\x1f\x8b!", DecodeStatus::Ok, first},
      {"a member's start and no more", gzip + "\x1f\x8b\x08", DecodeStatus::Cut, ""},
      {"a newline", gzip + "\n", DecodeStatus::Ok, first},
      {"a good member cut short", gzip + second.substr(0, second.size() / 2), DecodeStatus::Cut,
       ""},
      {"a good member without its trailer", gzip + second.substr(0, second.size() - 4),
       DecodeStatus::Cut, ""},
  };
  for (const auto& row : rows) {
    const Decoded decoded = DecodeContent("gzip", Bytes(row.coded), kMaxBodyBytes);
    EXPECT_EQ(decoded.status, row.status) << row.name << ": " << decoded.reason;
    EXPECT_TRUE(std::string(decoded.body.begin(), decoded.body.end()) == row.body) << row.name;
  }
}

std::string Layers(std::string data, int count) {
  for (int i = 0; i < count; ++i)
    data = Zlib(data, 31, kFastest);
  return data;
}

std::string Repeated(const char* coding, int count) {
  std::string value;
  for (int i = 0; i < count; ++i)
    value += std::string(i == 0 ? "" : ", ") + coding;
  return value;
}

// A chain of codings longer than any server uses is refused as it stands, before any of it is
// undone: a reply naming gzip thousands of times would cost a full pass per name.
TEST(DecodeContent, ALongChainOfCodingsIsRefusedBeforeAnyWork) {
  const std::string page = Page();
  const auto passed = std::chrono::steady_clock::now() - std::chrono::seconds(1);
  const Decoded five = DecodeContent(Repeated("gzip", 5), Bytes(Layers(page, 5)), kMaxBodyBytes);
  EXPECT_EQ(five.status, DecodeStatus::Ok) << five.reason;
  EXPECT_TRUE(std::string(five.body.begin(), five.body.end()) == page);
  const Decoded identities =
      DecodeContent(Repeated("identity", 40) + ", gzip", Bytes(Layers(page, 1)), kMaxBodyBytes);
  EXPECT_EQ(identities.status, DecodeStatus::Ok) << identities.reason;

  const struct {
    const char* name;
    std::string codings;
    std::string coded;
  } rows[] = {
      {"six layers", Repeated("gzip", 6), Layers(page, 6)},
      // Garbage would be Corrupt, and a passed deadline Timeout, had any work begun.
      {"17,000 names over garbage", Repeated("gzip", 17000), "not gzip"},
      {"an unknown name behind good layers", "compress, gzip", Layers("not compress", 1)},
  };
  for (const auto& row : rows) {
    const Decoded decoded = DecodeContent(row.codings, Bytes(row.coded), kMaxBodyBytes, passed);
    EXPECT_EQ(decoded.status, DecodeStatus::Unknown) << row.name << ": " << decoded.reason;
    EXPECT_THAT(decoded.body, IsEmpty()) << row.name;
  }
}

// Decoding stops once the page's time is up, whichever decoder is at work.
TEST(DecodeContent, APassedDeadlineStopsTheWork) {
  std::string page;
  while (page.size() < (1u << 20))
    page += Page();
  const auto passed = std::chrono::steady_clock::now() - std::chrono::seconds(1);
  const struct {
    const char* codings;
    std::string coded;
  } rows[] = {
      {"gzip", Zlib(page, 31)},
      {"deflate", Zlib(page, 15)},
      {"deflate", Zlib(page, -15)},
      {"br", Brotli(page)},
  };
  for (const auto& row : rows) {
    const Decoded late = DecodeContent(row.codings, Bytes(row.coded), kMaxBodyBytes, passed);
    EXPECT_EQ(late.status, DecodeStatus::Timeout) << row.codings << ": " << late.reason;
    EXPECT_THAT(late.body, IsEmpty());
    const Decoded inTime = DecodeContent(row.codings, Bytes(row.coded), kMaxBodyBytes,
                                         std::chrono::steady_clock::time_point::max());
    EXPECT_EQ(inTime.status, DecodeStatus::Ok) << row.codings << ": " << inTime.reason;
    EXPECT_EQ(inTime.body.size(), page.size());
  }
  const Decoded late =
      DecodeReply("gzip, chunked", "", Bytes(Zlib(page, 31)), kMaxBodyBytes, passed);
  EXPECT_EQ(late.status, DecodeStatus::Timeout) << late.reason;
}

// libcurl takes off only a chunked transfer coding; any other one is undone here, before the
// content codings, and counts with them against the bound on codings.
TEST(DecodeReply, TransferCodingsAreUndoneBeforeContentCodings) {
  const std::string page = Page();
  const std::string gzip = Zlib(page, 31);
  const auto none = std::chrono::steady_clock::time_point::max();
  const struct {
    const char* name;
    const char* transfer;
    const char* content;
    std::string coded;
    DecodeStatus status;
  } rows[] = {
      {"gzip then chunked", "gzip, chunked", "", gzip, DecodeStatus::Ok},
      {"x-gzip alone, any case", "X-Gzip", "", gzip, DecodeStatus::Ok},
      {"only chunked", "chunked", "gzip", gzip, DecodeStatus::Ok},
      {"nothing at all", "", "", page, DecodeStatus::Ok},
      {"identity", "identity", "", page, DecodeStatus::Ok},
      {"transfer over content", "gzip", "deflate", Zlib(Zlib(page, 15), 31), DecodeStatus::Ok},
      {"deflate over br", "deflate, chunked", "br", Zlib(Brotli(page), 15), DecodeStatus::Ok},
      {"five in all", "gzip, gzip", "gzip, gzip, gzip", Layers(page, 5), DecodeStatus::Ok},
      {"six in all", "gzip, gzip, gzip", "gzip, gzip, gzip", Layers(page, 6),
       DecodeStatus::Unknown},
      {"unknown transfer coding", "compress, chunked", "", gzip, DecodeStatus::Unknown},
      {"chunked not last", "chunked, gzip", "", gzip, DecodeStatus::Unknown},
      {"transfer coding cut", "gzip", "", gzip.substr(0, gzip.size() / 2), DecodeStatus::Cut},
      {"transfer coding not gzip", "gzip", "", page, DecodeStatus::Corrupt},
  };
  for (const auto& row : rows) {
    const Decoded decoded =
        DecodeReply(row.transfer, row.content, Bytes(row.coded), kMaxBodyBytes, none);
    EXPECT_EQ(decoded.status, row.status) << row.name << ": " << decoded.reason;
    if (row.status == DecodeStatus::Ok) {
      EXPECT_TRUE(std::string(decoded.body.begin(), decoded.body.end()) == page) << row.name;
    } else {
      EXPECT_THAT(decoded.body, IsEmpty()) << row.name;
    }
  }
  EXPECT_EQ(DecodeReply("gzip", "", Bytes(gzip), 100, none).status, DecodeStatus::TooLarge);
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
