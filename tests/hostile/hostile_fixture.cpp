/*
 * Builds the pages of an invented company directory, times real fetches and compares the process
 * before and after each test. MakeCompanies gives the records that ResultPage and ContactPage turn
 * into UTF-8 HTML, and ExpectedCells turns the same records into the cells a run should store, so
 * served and expected data cannot drift apart. SetUp takes the baseline once the fetch layer is at
 * rest and the server is up; ExpectLevelsRestored settles the layer again and polls until the
 * levels match or time runs out.
 */
#include "tests/hostile/hostile_fixture.h"

#include <algorithm>
#include <cstdio>
#include <thread>

#include "fetch/fetch.h"
#include "text/codepage.h"

namespace qorvex::testing {
void SettleFetchLayer() {
  // A transfer still running after ten seconds is left alone, so a stuck one shows up in the level
  // checks instead of hanging the test.
  const auto deadline = Clock::now() + std::chrono::seconds(10);
  while (RunningTransfers() > 0 && Clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  CloseIdleConnections();
}

std::vector<Company> MakeCompanies(int first, int count) {
  std::vector<Company> companies;
  for (int i = first; i < first + count; ++i) {
    Company c;
    c.id = i;
    const std::string n = std::to_string(i);
    c.key = "qv" + n;
    c.name = "测试" + n + "号机械有限公司";
    c.contact = "联系人" + n;
    // Zeros pad the id to eight digits: id 41 gives "138" + "000000" + "41", eleven digits in all.
    // The min keeps the unsigned subtraction from wrapping for longer ids.
    c.mobile = "138" + std::string(8 - std::min<size_t>(8, n.size()), '0') + n;
    c.phone = "010-6" + n;
    c.fax = "021-5" + n;
    c.email = "co" + n + "@example.cn";
    c.qq = std::to_string(10000 + i);
    c.address = "北京市朝阳区建国路" + n + "号";
    companies.push_back(c);
  }
  return companies;
}

std::string ResultPage(const std::string& pageCountText, const std::string& totalText,
                       const std::vector<Company>& companies, const std::string& hostPort) {
  std::string page =
      "<html><head><meta charset=\"utf-8\"></head><body>\n<div class=\"pages\"><a>1</a>共" +
      pageCountText + "页</div>\n<div>共找到<span class=\"n\">" + totalText +
      "</span>条符合条件的企业</div>\n<div><span>经营类型</span><ul>\n";
  for (const Company& c : companies) {
    page += "<li><a href=\"http://" + hostPort + "/" + c.key + "\" target=\"_blank\">" + c.name +
            "</a><a href=\"/" + c.key + "#p\">更多主营产品</a></li>\n";
  }
  page += "</ul></div><h3>您可能感兴趣的产品</h3></body></html>\n";
  return page;
}

// Mobile, phone and fax stand only in image paths and the QQ number only in a link's query; the
// other fields are plain text.
std::string ContactPage(const Company& c) {
  return "<html><head><meta charset=\"utf-8\"></head><body><ul>\n"
         "<li><font>联系人:</font>" +
         c.contact + "</li>\n<li><img src=\"/img/phone/" + c.mobile +
         ".png\"></li>\n<li><img src=\"/img/tel/" + c.phone +
         ".png\"></li>\n<li><img src=\"/img/fax/" + c.fax + ".png\"></li>\n<li><font>邮件:</font>" +
         c.email + "</li>\n<li><a href=\"http://wpa.qq.com/msgrd?v=3&uin=" + c.qq +
         "&site=qq\">QQ</a></li>\n<li>公司地址：<a target=\"_blank\" href=\"/map\">" + c.address +
         "</a></li>\n</ul></body></html>\n";
}

std::vector<std::string> ExpectedCells(const Company& c, bool withDetails) {
  std::vector<std::string> cells = {c.key, Utf8ToAnsi(c.name)};
  for (const std::string* field :
       {&c.contact, &c.mobile, &c.phone, &c.fax, &c.email, &c.qq, &c.address}) {
    // Without details the seven cells stay in place but empty, so the row has nine cells either
    // way.
    cells.push_back(withDetails ? Utf8ToAnsi(*field) : std::string());
  }
  return cells;
}

Fetcher TimedFetcher::AsFetcher() {
  // The lambda holds its own reference to the log, so a late call can still record after the
  // TimedFetcher is gone.
  return [shared = shared_](const Text& url, const Text& verb, int timeoutSeconds) {
    const auto start = Clock::now();
    FetchOutcome outcome = TimedFetchOutcome(url, verb, timeoutSeconds);
    // Taken before the lock, so waiting for the mutex does not count as fetch time and parallel
    // fetches are not serialised.
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    std::lock_guard lock(shared->mutex);
    shared->calls.emplace_back(url, seconds);
    return outcome;
  };
}

std::vector<std::pair<std::string, double>> TimedFetcher::Calls() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->calls;
}

double TimedFetcher::Slowest() const {
  double slowest = 0;
  // Calls returns a copy, so the loop runs without the lock; with no calls the result is 0.
  for (const auto& [url, seconds] : Calls())
    slowest = std::max(slowest, seconds);
  return slowest;
}

void HostileTest::SetUp() {
  FetchGlobalInit();
  SettleFetchLayer();
  server_ = std::make_unique<HostileServer>();
  before_ = ProcessLevels::Now();
}

void HostileTest::TearDown() {
  // Skipped if the test already made the check or failed fatally. It must precede the reset,
  // because it asks the server for its open connections.
  if (!checked_ && !HasFatalFailure()) ExpectLevelsRestored();
  server_.reset();
}

void HostileTest::ExpectLevelsRestored() {
  checked_ = true;
  SettleFetchLayer();
  const auto deadline = Clock::now() + std::chrono::seconds(5);
  ProcessLevels after = ProcessLevels::Now();
  // Any difference keeps the loop waiting, a drop below the baseline included. Memory is only
  // reported, never compared.
  while (Clock::now() < deadline &&
         (server_->OpenConnections() > 0 || after.threads != before_.threads ||
          after.descriptors != before_.descriptors)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    after = ProcessLevels::Now();
  }
  EXPECT_EQ(server_->OpenConnections(), 0) << "connections the client never closed";
  EXPECT_EQ(after.threads, before_.threads) << "threads before and after the run";
  EXPECT_EQ(after.descriptors, before_.descriptors) << "descriptors before and after the run";
  const std::string figures =
      "threads " + std::to_string(before_.threads) + " -> " + std::to_string(after.threads) +
      ", descriptors " + std::to_string(before_.descriptors) + " -> " +
      std::to_string(after.descriptors) + ", RSS " + std::to_string(before_.rssKb / 1024) + " -> " +
      std::to_string(after.rssKb / 1024) + " MB, peak " + std::to_string(PeakRssKb() / 1024) +
      " MB";
  RecordProperty("levels", figures);
  std::printf("[ levels   ] %s\n", figures.c_str());
}

std::string HostileTest::Url(const std::string& path) const {
  return "http://" + server_->HostPort() + path;
}

SiteConfig HostileTest::Config() const {
  const std::string hostPort = server_->HostPort();
  // The last value has no scheme: it is the text that stands right before the key in ResultPage's
  // absolute links.
  return {"http://" + hostPort + "/scom?kw=", "http://" + hostPort + "/", hostPort + "/"};
}

}  // namespace qorvex::testing
