// Handmade result and contact pages of a test directory, and a fixture that runs an engine
// against them.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "collect/engine.h"
#include "tests/support/fakes.h"
#include "tests/support/files.h"

namespace qorvex::testing::pages {

using namespace std::chrono_literals;
// What an engine test takes from the fixture besides the pages.
using testing::FakeDirectory;
using testing::FakeFrontEnd;
using testing::Gbk;
using testing::ReadFile;
using testing::TempDir;

// Tests build full request URLs from this: keyword, then "&area=", then "&p=N" for a result page.
// They must match what the engine asks for to the letter.
inline const std::string kPrefix = "http://dir.test/scom?kw=";

inline SiteConfig TestConfig() {
  return {kPrefix, "http://dir.test/", "dir.test/"};
}

// Everything follows from the number: 2 gives key qv2 and contact2.html. The engine works out the
// contact address from the key, so Key and ContactUrl have to change together.
struct Company {
  int n;
  std::string Key() const { return "qv" + std::to_string(n); }
  std::string Name() const { return "公司" + std::to_string(n); }
  std::string ContactUrl() const { return "http://dir.test/contact" + std::to_string(n) + ".html"; }
};

// The announced page count and total are independent of the companies listed, so a test can let a
// page list more than the site claims.
inline std::string SearchPage(int shownPages, int total, const std::vector<Company>& companies) {
  std::string s = "<div><a href=\"#\">1</a>共" + std::to_string(shownPages) +
                  "页</div><p>共找到<span class=\"n\">" + std::to_string(total) +
                  "</span>条</p><th>经营类型</th><ul>";
  for (const Company& c : companies) {
    s += "<li><a href=\"http://dir.test/" + c.Key() + "\" target=\"_blank\">" + c.Name() +
         "</a>主营产品：零件</li>";
  }
  return s + "</ul>您可能感兴趣的产品";
}

// Without a contact person the phone picture still marks this as a contact page, so it counts as
// the company's answer and not as a failed fetch.
inline std::string ContactPage(const std::string& contact,
                               const std::string& mobile = "13800138000") {
  std::string s = "<ul>";
  if (!contact.empty()) s += "<li><font>联系人:</font>" + contact + "</li>";
  return s + "<li><img src=\"/img/phone/" + mobile + ".png\"></li></ul>";
}

inline std::vector<Company> Companies(int first, int count) {
  std::vector<Company> v;
  for (int i = 0; i < count; ++i)
    v.push_back({first + i});
  return v;
}

// Polls for at least ten seconds. The condition runs many times while engine threads work, so it
// must be repeatable and read only what may be read concurrently.
template <class Condition>
bool Eventually(Condition condition) {
  for (int i = 0; i < 5000; ++i) {
    if (condition()) return true;
    std::this_thread::sleep_for(2ms);
  }
  return condition();
}

/// An engine over a fake front end and a fake directory.
class EngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(dir_.path().empty());
    engine_ = std::make_unique<Engine>(table_, frontEnd_, TestConfig(), directory_.AsFetcher());
  }
  // The engine goes before the table and fakes it was built over.
  void TearDown() override { engine_.reset(); }

  // A search for keyword whose result pages hold the given companies.
  void PutSearch(const std::string& keyword, int shownPages, int total,
                 const std::vector<std::vector<Company>>& pages) {
    const std::string url = kPrefix + keyword + "&area=";
    // The address without "&p=" is the summary request, answered with the first page's list; the
    // numbered pages start at 1.
    directory_.Put(
        url, SearchPage(shownPages, total, pages.empty() ? std::vector<Company>{} : pages.front()));
    for (size_t p = 0; p < pages.size(); ++p) {
      directory_.Put(url + "&p=" + std::to_string(p + 1), SearchPage(shownPages, total, pages[p]));
      for (const Company& c : pages[p]) {
        directory_.Put(c.ContactUrl(), ContactPage("联系" + std::to_string(c.n)));
      }
    }
  }
  static std::vector<Company> Companies(int first, int count) {
    std::vector<Company> v;
    for (int i = 0; i < count; ++i)
      v.push_back({first + i});
    return v;
  }
  // A failed ASSERT leaves only this helper, and the calling test carries on.
  void Quiet() { ASSERT_TRUE(engine_->WaitForQuiet(20s)); }
  int CountRequests(const std::string& url) const {
    const auto log = directory_.Requests();
    return static_cast<int>(std::count(log.begin(), log.end(), url));
  }
  // Counts requests, not distinct addresses, so a page fetched twice adds two.
  int CountRequestsContaining(const std::string& part) const {
    int n = 0;
    for (const auto& url : directory_.Requests())
      n += url.find(part) != std::string::npos;
    return n;
  }

  // For the files a test exports.
  TempDir dir_{"qorvex-engine"};
  FakeFrontEnd frontEnd_;
  FakeDirectory directory_;
  ResultTable table_;
  // A test that needs its own fetcher replaces this engine before starting a run.
  std::unique_ptr<Engine> engine_;
};

}  // namespace qorvex::testing::pages
