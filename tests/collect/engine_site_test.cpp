// The engine against the bundled sample site over real HTTP on an ephemeral port.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>

#include "collect/engine.h"
#include "sample-site/sample_site.h"
#include "tests/support/fakes.h"
#include "tests/support/files.h"
#include "tests/support/test_certificates.h"

namespace qorvex {
namespace {

using testing::FakeFrontEnd;
using testing::Gbk;
using namespace std::chrono_literals;

SiteConfig ConfigFor(const SampleSite& site, const std::string& pagePath = "") {
  const std::string hostPort = "127.0.0.1:" + std::to_string(site.Port());
  return {"http://" + hostPort + "/scom?kw=", "http://" + hostPort + "/" + pagePath,
          hostPort + "/"};
}

// What a row should hold for a company, without its 序 field, as a CSV line would show it.
std::string ExpectedLine(const SampleCompany& c) {
  const std::string fields[] = {c.key, c.name,  c.contact, c.mobile, c.phone,
                                c.fax, c.email, c.qq,      c.address};
  std::string line;
  for (size_t i = 0; i < std::size(fields); ++i) {
    if (i) line += ",";
    line += i < 2 ? Gbk(fields[i]) : RemoveAllSpaces(Gbk(fields[i]));
  }
  return line;
}

TEST(EngineSiteTest, SearchDetailsAndExportAgainstTheSampleSite) {
  SampleSiteOptions options;
  options.port = 0;
  options.companies = 57;  // three result pages, the last one short
  SampleSite site(options);
  ASSERT_TRUE(site.Start());
  const auto expected = site.Search("", "");
  ASSERT_EQ(expected.size(), 57u);

  FakeFrontEnd frontEnd;
  frontEnd.SetTicked(CheckBox::NumberSwap, false);
  frontEnd.SetTicked(CheckBox::StrongMobile, false);
  frontEnd.AddAnswer(true);
  const testing::TempDir dir("qorvex-site");
  const auto path = dir / "site.csv";
  frontEnd.SetSavePath(path.string());
  ResultTable table;
  {
    Engine engine(table, frontEnd, ConfigFor(site));
    engine.SetTimeoutSeconds(5);
    engine.StartCompanySearch();
    ASSERT_TRUE(engine.WaitForQuiet(30s));
    const CounterValues v = engine.Counters();
    EXPECT_EQ(v.pageCount, 3);
    EXPECT_EQ(v.totalCount, 57);
    EXPECT_EQ(v.processedCount, 57);
    EXPECT_EQ(v.validCount, 57);
    EXPECT_EQ(v.filteredCount, 0);
  }
  ASSERT_EQ(frontEnd.Questions().size(), 1u);

  const std::string csv = testing::ReadFile(path);
  std::vector<std::string> lines;
  for (size_t at = 0; at < csv.size();) {
    const size_t end = csv.find("\r\n", at);
    ASSERT_NE(end, std::string::npos);
    lines.push_back(csv.substr(at, end - at));
    at = end + 2;
  }
  ASSERT_EQ(lines.size(), 58u);
  EXPECT_EQ(lines[0], Gbk("序,ID,公司名,联系人,手机,电话,传真,邮箱,QQ,地址"));
  std::multiset<std::string> got;
  for (size_t i = 1; i < lines.size(); ++i) {
    const size_t comma = lines[i].find(',');
    EXPECT_EQ(lines[i].substr(0, comma), std::to_string(i));
    got.insert(lines[i].substr(comma + 1));
  }
  std::multiset<std::string> want;
  for (const SampleCompany* c : expected)
    want.insert(ExpectedLine(*c));
  EXPECT_EQ(got, want);
}

TEST(EngineSiteTest, StopMidRunEndsPromptly) {
  SampleSiteOptions options;
  options.port = 0;
  options.companies = 400;
  options.latencyMs = 30;
  SampleSite site(options);
  ASSERT_TRUE(site.Start());
  FakeFrontEnd frontEnd;
  frontEnd.SetBox(EditBox::Threads, "2");
  ResultTable table;
  Engine engine(table, frontEnd, ConfigFor(site));
  engine.StartCompanySearch();
  for (int i = 0; i < 2500 && table.RowCount() < 20; ++i)
    std::this_thread::sleep_for(2ms);
  ASSERT_GE(table.RowCount(), 20);
  engine.StopRun();
  ASSERT_TRUE(engine.WaitForQuiet(10s));
  EXPECT_TRUE(engine.Idle());
  EXPECT_LT(engine.Counters().processedCount, 400);
  EXPECT_LT(table.RowCount(), 400);
  EXPECT_TRUE(frontEnd.Questions().empty());
  EXPECT_EQ(frontEnd.Panel(8), Gbk("状态:未开始"));
}

// One contact page never answers while the run lasts: the run gives up on it when its time limit
// passes, fills the other rows and leaves that one empty. The limit is the timeout box's default,
// long enough for a normal page on a loaded machine under a sanitizer or Wine; the slow page
// holds its reply until the test is over, so however long the run takes, it cannot arrive in
// time. That the run ends at all shows that nothing waited for it.
TEST(EngineSiteTest, ASlowContactPageRunsOutOfTimeAndLeavesItsRowEmpty) {
  SampleSiteOptions options;
  options.port = 0;
  options.companies = 3;
  SampleSite site(options);
  struct Latch {
    std::mutex m;
    std::condition_variable cv;
    bool open = false;
    void Open() {
      {
        std::lock_guard lock(m);
        open = true;
      }
      cv.notify_all();
    }
  };
  auto latch = std::make_shared<Latch>();
  // Opened however the test leaves, before the site stops: its serving thread waits for the
  // slow page's handler.
  struct OpenAtEnd {
    std::shared_ptr<Latch> latch;
    ~OpenAtEnd() { latch->Open(); }
  } openAtEnd{latch};
  const int slowId = site.Companies()[1].id;
  site.Server().Get(R"(/slow/contact(\d+)\.html)",
                    [&site, latch, slowId](const httplib::Request& req, httplib::Response& res) {
                      const int id = std::stoi(req.matches[1]);
                      if (id == slowId) {
                        std::unique_lock lock(latch->m);
                        latch->cv.wait(lock, [&] { return latch->open; });
                      }
                      const SampleCompany* c = site.FindCompany(id);
                      if (!c) return;
                      res.set_content(
                          RenderContactPage(*c, "127.0.0.1:" + std::to_string(site.Port())),
                          "text/html; charset=utf-8");
                    });
  ASSERT_TRUE(site.Start());

  FakeFrontEnd frontEnd;
  frontEnd.SetTicked(CheckBox::ExportPrompt, false);
  ResultTable table;
  for (const SampleCompany& c : site.Companies())
    table.AppendCompany(Gbk(c.key), Gbk(c.name));
  {
    Engine engine(table, frontEnd, ConfigFor(site, "slow/"));
    engine.SetTimeoutSeconds(10);
    engine.StartDetailCollection();
    // Only a guard against a hung run: the slow page is still held when the run ends.
    ASSERT_TRUE(engine.WaitForQuiet(120s));
    EXPECT_EQ(engine.Counters().processedCount, 3);
    EXPECT_EQ(engine.Counters().validCount, 3);
    EXPECT_TRUE(engine.Idle());
    // The slow page is the run's only failure, and it failed by running out of time.
    const FailureCounts failures = engine.Failures().Counts();
    EXPECT_EQ(failures.Total(), 1);
    EXPECT_EQ(failures.Of(FetchFailure::Timeout), 1);
  }
  for (int i = 0; i < 3; ++i) {
    const SampleCompany& c = site.Companies()[i];
    const RowCells row = table.RowSnapshot(i);
    if (c.id == slowId) {
      for (int col = kColumnContact; col < kColumnCount; ++col)
        EXPECT_EQ(row[col], "") << col;
    } else {
      EXPECT_EQ(row[kColumnContact], RemoveAllSpaces(Gbk(c.contact)));
    }
  }
}

// The whole road over HTTPS: a throwaway authority, trusted through the run's CA file beside
// the system's, a search of two result pages chained into every contact page.
TEST(EngineSiteTest, SearchAndDetailsOverHttps) {
  testing::TestCertificates certificates;
  ASSERT_TRUE(certificates.Ok()) << "the openssl tool could not make the certificates";
  SampleSiteOptions options;
  options.port = 0;
  options.companies = 33;
  options.tlsCert = certificates.ServerCert();
  options.tlsKey = certificates.ServerKey();
  SampleSite site(options);
  ASSERT_TRUE(site.Start());
  const std::string hostPort = "127.0.0.1:" + std::to_string(site.Port());
  const SiteConfig config{"https://" + hostPort + "/scom?kw=", "https://" + hostPort + "/",
                          hostPort + "/"};
  FetchSettings settings;
  settings.caFile = certificates.CaFile();

  FakeFrontEnd frontEnd;
  frontEnd.SetTicked(CheckBox::NumberSwap, false);
  frontEnd.SetTicked(CheckBox::StrongMobile, false);
  frontEnd.SetTicked(CheckBox::ExportPrompt, false);
  ResultTable table;
  {
    Engine engine(table, frontEnd, config, {}, settings);
    engine.SetTimeoutSeconds(5);
    engine.StartCompanySearch();
    ASSERT_TRUE(engine.WaitForQuiet(30s));
    EXPECT_EQ(engine.Counters().totalCount, 33);
    EXPECT_EQ(engine.Counters().validCount, 33);
  }
  ASSERT_EQ(table.RowCount(), 33);
  std::map<std::string, const SampleCompany*> byKey;
  for (const SampleCompany& c : site.Companies())
    byKey[c.key] = &c;
  for (int i = 0; i < table.RowCount(); ++i) {
    const RowCells row = table.RowSnapshot(i);
    ASSERT_EQ(byKey.count(row[kColumnId]), 1u) << row[kColumnId];
    const SampleCompany& c = *byKey[row[kColumnId]];
    EXPECT_EQ(row[kColumnName], Gbk(c.name));
    EXPECT_EQ(row[kColumnContact], RemoveAllSpaces(Gbk(c.contact))) << c.key;
    EXPECT_EQ(row[kColumnEmail], RemoveAllSpaces(Gbk(c.email))) << c.key;
  }
  // The fetches shared a few kept-alive connections instead of one each.
  EXPECT_EQ(site.RequestCount(), 1 + 2 + 33);  // the summary page, two result pages, details
  EXPECT_LE(site.ConnectionCount(), 10 + 2);
}

}  // namespace
}  // namespace qorvex
