// A site that starts refusing the harvest: its verification pages, 403s and 429s are failures
// that never reach a row, a streak of them pauses the run, and what they left is fetched once the
// site answers again.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>

#include "collect/engine.h"
#include "tests/collect/engine_fixture.h"
#include "tests/support/fakes.h"

namespace qorvex {
namespace {

using namespace std::chrono_literals;
using namespace testing::pages;

const std::string kRefusingQuestion = "站点可能已拦截采集（连续 5 页不是正常页面）。等待后继续？";
const std::string kExportQuestion = "采集信息已完成\r\n是否导出";

FetchOutcome Refusal(int status, const std::string& body) {
  FetchOutcome outcome = testing::Page(body);
  outcome.status = status;
  if (status >= 400) {
    outcome.failure = FetchFailure::HttpStatus;
    outcome.reason = "HTTP status " + std::to_string(status);
  }
  return outcome;
}

// Contact pages of companies 1..count; the site answers the first `answered` contact requests,
// refuses the next `refused` ones (0: until Answer()) with `refusal`, then answers again.
class RefusingSite {
 public:
  RefusingSite(int count, int answered, int refused, FetchOutcome refusal)
      : answered_(answered), refused_(refused), refusal_(std::move(refusal)) {
    for (const Company& c : Companies(1, count))
      directory_.Put(c.ContactUrl(), ContactPage("联系" + std::to_string(c.n)));
  }
  Fetcher AsFetcher() {
    return [this, pages = directory_.AsFetcher()](const Text& url, const Text& verb, int limit) {
      if (url.find("/contact") != std::string::npos && refusing_.load()) {
        const int k = ++contactRequests_;
        if (k > answered_ && (refused_ == 0 || k <= answered_ + refused_)) return refusal_;
      }
      return pages(url, verb, limit);
    };
  }
  void Answer() { refusing_ = false; }

 private:
  const int answered_;
  const int refused_;
  const FetchOutcome refusal_;
  FakeDirectory directory_;
  std::atomic<bool> refusing_{true};
  std::atomic<int> contactRequests_{0};
};

// Rows for companies 1..count, as a search leaves them.
void AppendCompanies(ResultTable& table, int count) {
  for (const Company& company : Companies(1, count))
    table.AppendCompany(company.Key(), company.Name());
}

int RowsWithContact(const ResultTable& table) {
  int n = 0;
  for (int32_t i = 0; i < table.RowCount(); ++i)
    n += !table.GetCell(i, kColumnContact).empty();
  return n;
}

TEST(EngineRefusalTest, RefusedPagesNeverReachARowAndAStreakOfThemStopsTheRunWhenTheUserSaysNo) {
  struct Case {
    const char* name;
    FetchOutcome refusal;
    FetchFailure countedAs;
  } cases[] = {
      {"a verification page", Refusal(200, "<html><h1>访问验证</h1>请输入验证码</html>"),
       FetchFailure::UnexpectedPage},
      {"403", Refusal(403, "<html>访问被拒绝</html>"), FetchFailure::HttpStatus},
      {"429", Refusal(429, "<html>请求过于频繁</html>"), FetchFailure::HttpStatus},
  };
  for (const Case& c : cases) {
    constexpr int kCompanies = 40;
    RefusingSite site(kCompanies, 10, 0, c.refusal);
    FakeFrontEnd frontEnd;
    frontEnd.SetBox(EditBox::Threads, "4");
    // A required contact person would blank every row whose page came without one.
    frontEnd.SetTicked(CheckBox::RequireContact, true);
    ResultTable table;
    AppendCompanies(table, kCompanies);
    Engine engine(table, frontEnd, TestConfig(), site.AsFetcher());
    engine.SetBlockPause(BlockPauseSettings{5, 10ms, 20ms});
    engine.StartDetailCollection();
    ASSERT_TRUE(engine.WaitForQuiet(20s)) << c.name;

    const auto questions = frontEnd.Questions();
    ASSERT_EQ(questions.size(), 1u) << c.name;  // stopped: no export question
    EXPECT_EQ(questions[0].question, Question::SiteRefusing) << c.name;
    EXPECT_EQ(AnsiToUtf8(questions[0].text), kRefusingQuestion) << c.name;
    EXPECT_EQ(questions[0].owner, Owner::MainWindow) << c.name;
    EXPECT_TRUE(engine.Idle()) << c.name;
    // Nothing blanked, nothing written from a refusal.
    EXPECT_EQ(table.RowCount(), kCompanies) << c.name;
    EXPECT_EQ(RowsWithContact(table), 10) << c.name;
    EXPECT_EQ(engine.Counters().validCount, 10) << c.name;
    EXPECT_EQ(engine.Counters().filteredCount, 0) << c.name;
    const FailureCounts failed = engine.Failures().Counts();
    EXPECT_GT(failed.Of(c.countedAs), 0) << c.name;
    EXPECT_EQ(failed.Total(), failed.Of(c.countedAs)) << c.name;

    // Once the site answers, the next collection fetches the rest.
    site.Answer();
    engine.StartDetailCollection();
    ASSERT_TRUE(engine.WaitForQuiet(20s)) << c.name;
    EXPECT_EQ(AnsiToUtf8(frontEnd.Questions().back().text), kExportQuestion) << c.name;
    ASSERT_EQ(table.RowCount(), kCompanies) << c.name;
    for (int32_t i = 0; i < kCompanies; ++i) {
      EXPECT_EQ(AnsiToUtf8(table.GetCell(i, kColumnContact)), "联系" + std::to_string(i + 1))
          << c.name;
    }
  }
}

TEST(EngineRefusalTest, AfterAYesTheRunWaitsForTheSiteAndTheNextCollectionCompletesIt) {
  constexpr int kCompanies = 20;
  // One worker, so the pages come in order: 1-6 answered, 7-10 refused and given up, 11 refused
  // as the fifth in a row, then tried until the site answers again after 12 refusals.
  RefusingSite site(kCompanies, 6, 12, Refusal(200, "<html>请输入验证码</html>"));
  FakeFrontEnd frontEnd;
  frontEnd.SetBox(EditBox::Threads, "1");
  frontEnd.AddAnswer(true);
  ResultTable table;
  AppendCompanies(table, kCompanies);
  Engine engine(table, frontEnd, TestConfig(), site.AsFetcher());
  engine.SetBlockPause(BlockPauseSettings{5, 5ms, 20ms});
  engine.StartDetailCollection();
  ASSERT_TRUE(Eventually([&] { return frontEnd.Questions().size() == 2; }));
  ASSERT_TRUE(engine.WaitForQuiet(20s));

  const auto questions = frontEnd.Questions();
  EXPECT_EQ(questions[0].question, Question::SiteRefusing);
  EXPECT_EQ(AnsiToUtf8(questions[1].text), kExportQuestion);  // the run completed by itself
  EXPECT_EQ(engine.Counters().validCount, kCompanies - 4);
  // The page refused during the pause was fetched again; the four before it were given up.
  const FailureCounts failed = engine.Failures().Counts();
  EXPECT_EQ(failed.Total(), 4);
  EXPECT_EQ(failed.Of(FetchFailure::UnexpectedPage), 4);
  for (int32_t i = 0; i < kCompanies; ++i) {
    const bool givenUp = i >= 6 && i < 10;
    EXPECT_EQ(AnsiToUtf8(table.GetCell(i, kColumnContact)),
              givenUp ? std::string() : "联系" + std::to_string(i + 1))
        << i;
  }

  engine.StartDetailCollection();
  ASSERT_TRUE(engine.WaitForQuiet(20s));
  EXPECT_EQ(frontEnd.Questions().size(), 3u);
  for (int32_t i = 0; i < kCompanies; ++i)
    EXPECT_EQ(AnsiToUtf8(table.GetCell(i, kColumnContact)), "联系" + std::to_string(i + 1));
}

}  // namespace
}  // namespace qorvex
