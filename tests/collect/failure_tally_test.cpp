/*
 * Checks how failed page fetches are counted, listed and put into words. Tests hand Note an
 * address with a made-up outcome, then read a snapshot from Counts, which FailureLine turns into
 * one line of text. An address that starts with the search prefix also feeds the search counters,
 * and these decide whether the site passes as unreachable. The failed addresses themselves are
 * listed only after KeepFailures. The last tests put a real Engine on top, with a lambda in place
 * of the network, and read the same tally once the engine is quiet.
 */
#include "collect/failure_tally.h"

#include <gtest/gtest.h>

#include <map>
#include <thread>
#include <vector>

#include "collect/engine.h"
#include "tests/support/fakes.h"

namespace qorvex {
namespace {

using testing::Failed;
using testing::FakeFrontEnd;
using testing::Page;
using namespace std::chrono_literals;

const Text kPrefix = "http://dir.test/scom?kw=";

// The reason replaces whatever Failed put there, so passing "" yields a failure with no reason at
// all, which is what the tests of the fallback wording need.
FetchOutcome FailedBecause(FetchFailure failure, std::string reason, int status = 0) {
  FetchOutcome outcome = Failed(failure);
  outcome.reason = std::move(reason);
  outcome.status = status;
  return outcome;
}

TEST(FailureTallyTest, CountsEachKindAndNamesThemMostFrequentFirst) {
  FailureTally tally(kPrefix);
  // With nothing noted the line is empty, not a sentence about 0 pages.
  EXPECT_EQ(FailureLine(tally.Counts()), "");
  EXPECT_FALSE(tally.Counts().SiteUnreachable()) << "nothing was tried";

  // Turned on before the first failure, so the kept list can be compared with the full total
  // further down.
  tally.KeepFailures();
  const Text contact = "http://dir.test/contact1.html";
  // This address begins with the prefix, so it raises searchFetched; the contact page that follows
  // does not.
  tally.Note(kPrefix + "a&area=", Page("<p>summary</p>"));
  tally.Note(contact, Page("<p>contact</p>"));  // a page that arrived is no failure
  for (int i = 0; i < 9; ++i)
    tally.Note(contact, FailedBecause(FetchFailure::Timeout, "timed out"));
  for (int i = 0; i < 3; ++i)
    tally.Note(contact, FailedBecause(FetchFailure::Connect, "connection refused"));
  FailureCounts counts = tally.Counts();
  EXPECT_EQ(counts.Total(), 12);
  EXPECT_EQ(counts.Of(FetchFailure::Timeout), 9);
  EXPECT_EQ(counts.Of(FetchFailure::Connect), 3);
  EXPECT_EQ(counts.searchFetched, 1);
  EXPECT_EQ(counts.searchFailed, 0);
  // Twelve failures do not make the site unreachable, because one search page arrived.
  EXPECT_FALSE(counts.SiteUnreachable());
  EXPECT_EQ(FailureLine(counts), "失败 12 页：超时 9，连接失败 3");

  // More connection failures than time-outs: they come first; equal counts keep a fixed order.
  for (int i = 0; i < 7; ++i)
    tally.Note(contact, FailedBecause(FetchFailure::Connect, "connection refused"));
  // Connection failures now stand at 3 + 7 = 10 and pass the 9 time-outs. Three kinds with one
  // failure each follow, to show the order among equals: 10 + 9 + 1 + 1 + 1 = 22.
  tally.Note(contact, FailedBecause(FetchFailure::HttpStatus, "HTTP 404", 404));
  tally.Note(contact, FailedBecause(FetchFailure::TooLarge, "body over the limit"));
  tally.Note(contact, FailedBecause(FetchFailure::Other, ""));
  EXPECT_EQ(FailureLine(tally.Counts()),
            "失败 22 页：连接失败 10，超时 9，HTTP错误 1，内容过大 1，其他错误 1");

  // The list keeps the order of the notes: 0 to 8 are time-outs, 9 to 18 connection failures, 19
  // the 404, 20 the page over the limit and 21 the failure without a reason.
  const std::vector<FailedFetch> kept = tally.Failures();
  ASSERT_EQ(kept.size(), 22u);
  EXPECT_EQ(kept.front().url, contact);
  EXPECT_EQ(kept.front().reason, "timed out");
  EXPECT_EQ(kept[20].reason, "body over the limit");
  EXPECT_EQ(kept.back().reason, "其他错误") << "a failure without a reason is named by its kind";

  // Clear drops the counts and the kept addresses together.
  tally.Clear();
  EXPECT_EQ(tally.Counts().Total(), 0);
  EXPECT_TRUE(tally.Failures().empty());
}

TEST(FailureTallyTest, SiteIsUnreachableOnlyWhenNoSearchPageArrived) {
  FailureTally tally(kPrefix);
  tally.Note(kPrefix + "a&area=", FailedBecause(FetchFailure::Connect, "connection refused"));
  tally.Note(kPrefix + "a&area=&p=1", FailedBecause(FetchFailure::Timeout, "timed out"));
  FailureCounts counts = tally.Counts();
  EXPECT_TRUE(counts.SiteUnreachable());
  EXPECT_EQ(counts.searchFailed, 2);
  // The first failed search page sets this text and the later time-out leaves it alone. The kind
  // comes first, then the reason in full-width brackets.
  EXPECT_EQ(counts.firstSearchReason, "连接失败（connection refused）");
  EXPECT_TRUE(tally.Failures().empty()) << "addresses are kept only when asked for";

  // A single search page that arrives is enough to change the verdict, even after two that failed.
  tally.Note(kPrefix + "a&area=&p=2", Page("<p>list</p>"));
  EXPECT_FALSE(tally.Counts().SiteUnreachable());
}

// Why the site could not be reached, in words for people first, the technical detail after.
TEST(FailureTallyTest, WhyNamesTheCauseOrTheKindThenTheDetail) {
  // A known cause takes the place of the kind: Connect with Refused reads 连接被拒绝, not 连接失败. With
  // cause Unknown the kind is named, and an empty reason leaves the brackets out.
  const struct {
    FetchFailure failure;
    FetchCause cause;
    const char* reason;
    const char* why;
  } cases[] = {
      {FetchFailure::Connect, FetchCause::Refused, "connection failed: Connection refused",
       "连接被拒绝（connection failed: Connection refused）"},
      {FetchFailure::Connect, FetchCause::HostNotFound, "connection failed: no host",
       "找不到主机（connection failed: no host）"},
      {FetchFailure::Other, FetchCause::Untrusted, "SSL certificate problem",
       "证书不可信（SSL certificate problem）"},
      {FetchFailure::Connect, FetchCause::Interrupted, "Recv failure", "连接中断（Recv failure）"},
      {FetchFailure::Timeout, FetchCause::Unknown, "time limit reached",
       "超时（time limit reached）"},
      {FetchFailure::HttpStatus, FetchCause::Unknown, "HTTP status 414",
       "HTTP错误（HTTP status 414）"},
      {FetchFailure::Other, FetchCause::Unknown, "", "其他错误"},
  };
  for (const auto& c : cases) {
    FetchOutcome outcome = FailedBecause(c.failure, c.reason);
    outcome.cause = c.cause;
    EXPECT_EQ(FailureWhy(outcome), c.why);
    // Each row needs a fresh tally, since firstSearchReason holds on to the first failure and
    // would repeat the first row's text for the others.
    FailureTally tally(kPrefix);
    tally.Note(kPrefix + "a&area=", outcome);
    EXPECT_EQ(tally.Counts().firstSearchReason, c.why);
  }
}

TEST(FailureTallyTest, NoCountIsLostBetweenManyWorkers) {
  FailureTally tally(kPrefix);
  tally.KeepFailures();
  std::vector<std::thread> workers;
  // Twice as many workers as kinds, each starting at another kind: every kind is noted equally.
  const int workerCount = 2 * static_cast<int>(kFailureKinds.size());
  for (int t = 0; t < workerCount; ++t) {
    // t is copied because the loop goes on changing it while the thread runs; tally is shared on
    // purpose and outlives the threads, which are joined below.
    workers.emplace_back([&tally, t]() {
      for (int i = 0; i < 500; ++i) {
        // For any one i, the workers t and t + kinds land on the same kind, so each kind is noted
        // twice per step. Over 500 steps that makes 1000 of each, whatever the number of kinds.
        const FetchFailure kind = kFailureKinds[static_cast<size_t>(t + i) % kFailureKinds.size()];
        tally.Note(kPrefix + std::to_string(i), FailedBecause(kind, "x"));
        tally.Note(kPrefix + std::to_string(i), Page("ok"));
      }
    });
  }
  // Counts are read only after all the workers have ended, so the totals are final.
  for (auto& worker : workers)
    worker.join();
  const FailureCounts counts = tally.Counts();
  const int64_t notes = workerCount * 500;
  EXPECT_EQ(counts.Total(), notes);
  for (FetchFailure kind : kFailureKinds)
    EXPECT_EQ(counts.Of(kind), notes / static_cast<int64_t>(kFailureKinds.size()));
  // Each step notes one failure and one page under a search address, so both search counters must
  // reach the same number.
  EXPECT_EQ(counts.searchFetched, notes);
  EXPECT_EQ(counts.searchFailed, notes);
  EXPECT_EQ(tally.Failures().size(), static_cast<size_t>(notes));
}

// The engine notes every fetch of both runs where it makes it.
TEST(FailureTallyTest, TheEngineNotesTheFetchesOfBothRuns) {
  const Text search = kPrefix + "abc&area=";
  std::string list =
      "<div><a href=\"#\">1</a>共1页</div><p>共找到<span class=\"n\">3</span>条</p>"
      "<th>经营类型</th><ul>";
  for (int n = 1; n <= 3; ++n) {
    list += "<li><a href=\"http://dir.test/qv" + std::to_string(n) + "\" target=\"_blank\">公司" +
            std::to_string(n) + "</a>主营产品：零件</li>";
  }
  list += "</ul>您可能感兴趣的产品";
  // The same list answers the plain search address and its page 1, which gives the two search
  // pages expected below. The three companies lead to three contact pages, of which one arrives
  // and two fail in different ways.
  const std::map<Text, FetchOutcome> site = {
      {search, Page(list)},
      {search + "&p=1", Page(list)},
      {"http://dir.test/contact1.html", Page("<ul><li><font>联系人:</font>王</li></ul>")},
      {"http://dir.test/contact2.html", FailedBecause(FetchFailure::Timeout, "timed out")},
      {"http://dir.test/contact3.html", FailedBecause(FetchFailure::HttpStatus, "HTTP 503", 503)},
  };
  FakeFrontEnd frontEnd;
  frontEnd.SetBox(EditBox::Keyword, "abc");
  // The table, the front end and the site map are declared before the engine that uses them, so
  // they are destroyed after it.
  ResultTable table;
  Engine engine(table, frontEnd, {kPrefix, "http://dir.test/", "dir.test/"},
                [&site](const Text& url, const Text&, int) {
                  // An address that is not in the map fails as Connect, so a wrong or extra
                  // request would show up in the failure line.
                  const auto it = site.find(url);
                  return it == site.end() ? Failed(FetchFailure::Connect) : it->second;
                });
  engine.Failures().KeepFailures();
  engine.StartCompanySearch();
  // Nothing may be read before the engine is quiet; if 20 seconds are not enough, the test stops
  // here.
  ASSERT_TRUE(engine.WaitForQuiet(20s));
  // A company keeps its row even when its contact page could not be fetched.
  ASSERT_EQ(table.RowCount(), 3);

  const FailureCounts counts = engine.Failures().Counts();
  EXPECT_EQ(counts.searchFetched, 2);
  EXPECT_EQ(counts.searchFailed, 0);
  EXPECT_EQ(FailureLine(counts), "失败 2 页：超时 1，HTTP错误 1");
  const std::vector<FailedFetch> failures = engine.Failures().Failures();
  ASSERT_EQ(failures.size(), 2u);
  // Either order is accepted, as the test does not fix which contact page is finished first.
  for (const FailedFetch& failure : failures) {
    EXPECT_TRUE(failure.url == "http://dir.test/contact2.html" ||
                failure.url == "http://dir.test/contact3.html")
        << failure.url;
  }
}

TEST(FailureTallyTest, AnEngineThatCannotReachTheSiteSaysWhy) {
  FakeFrontEnd frontEnd;
  ResultTable table;
  Engine engine(table, frontEnd, {kPrefix, "http://dir.test/", "dir.test/"},
                [](const Text&, const Text&, int) {
                  return FailedBecause(FetchFailure::Connect, "connection refused");
                });
  engine.StartCompanySearch();
  ASSERT_TRUE(engine.WaitForQuiet(20s));
  const FailureCounts counts = engine.Failures().Counts();
  EXPECT_TRUE(counts.SiteUnreachable());
  EXPECT_EQ(counts.firstSearchReason, "连接失败（connection refused）");
  // One failure in total shows that the engine asks for nothing more once the first search page
  // has failed.
  EXPECT_EQ(FailureLine(counts), "失败 1 页：连接失败 1");
}

}  // namespace
}  // namespace qorvex
