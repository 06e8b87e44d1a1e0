// Real fetches and real runs against a server that misbehaves in every way the open web can:
// each case checks the result a fetch or a run must give, that the run completes, that every
// fetch gives up within its limit plus one second, that the companies on the good pages keep
// their exact fields, and that threads and sockets come back to where they were.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <thread>

#include "collect/engine.h"
#include "fetch/fetch.h"
#include "fetch/fetch_internal.h"
#include "tests/hostile/hostile_fixture.h"
#include "tests/support/content_codings.h"
#include "tests/support/fakes.h"
#include "tests/support/test_socket.h"
#include "text/codepage.h"

namespace qorvex::testing {
namespace {

using namespace std::chrono_literals;

constexpr double kGrace = 1.0;  // seconds a fetch may take beyond its limit

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

std::string Headers(const std::string& lines = "") {
  return "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\n" + lines;
}

// The headers of the whole page and its first half, then the given end.
Script HalfThePageThen(const std::string& page, Script::End end) {
  Script s;
  s.steps.push_back({0, Headers("Content-Length: " + std::to_string(page.size()) + "\r\n\r\n") +
                            page.substr(0, page.size() / 2)});
  s.end = end;
  return s;
}

// A misbehaviour, applied to the page the server would otherwise send.
struct Hostile {
  const char* name;
  std::function<Script(const std::string& goodPage, const std::string& path)> make;
  // The page still arrives whole (true), or the fetch fails and gives nothing (false).
  bool delivers;
  // For a page that arrives: what the body holds, from the good page.
  std::function<std::string(const std::string& goodPage)> received = {};
};

// One fetch of url, which the hostile script answers in place of page: it gives up within the
// limit (seconds), with the body the misbehaviour leaves whole or with nothing.
void ExpectTheDefinedResult(const std::string& url, const Hostile& hostile, const std::string& page,
                            int limitSeconds) {
  const auto start = Clock::now();
  const ByteBuffer body = TimedFetch(url, "GET", {}, {}, {}, {}, {}, limitSeconds);
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  EXPECT_LE(seconds, limitSeconds + kGrace);
  if (hostile.delivers) {
    EXPECT_EQ(std::string(body.begin(), body.end()), hostile.received(page));
  } else {
    EXPECT_TRUE(body.empty()) << body.size() << " bytes";
  }
}

void PrintTo(const Hostile& h, std::ostream* os) {
  *os << h.name;
}

// Invalid UTF-8 between the lines of a page and a zero byte after its end.
std::string Mangled(const std::string& page) {
  std::string out;
  for (char c : page) {
    out += c;
    if (c == '\n') out += "\xFF\xFE\xC0\x80\xED\xA0\x80\xE6\x89";
  }
  out += std::string("\0after the zero byte", 20);
  return out;
}

const Hostile kHostile[] = {
    {"AcceptsAndNeverAnswers",
     [](const std::string&, const std::string&) {
       Script s;
       s.end = Script::End::Hold;
       return s;
     },
     false},
    {"HeadersThenStall",
     [](const std::string& page, const std::string&) {
       return HalfThePageThen(page, Script::End::Hold);
     },
     false},
    {"OneBytePerSecond",
     [](const std::string& page, const std::string&) {
       const std::string reply =
           Headers("Content-Length: " + std::to_string(page.size()) + "\r\n\r\n") + page;
       Script s;
       for (char c : reply)
         s.steps.push_back({s.steps.empty() ? 0 : 1000, std::string(1, c)});
       return s;
     },
     false},
    {"EndlessBodyFast",
     [](const std::string&, const std::string&) {
       Script s;
       s.steps.push_back({0, Headers("Connection: close\r\n\r\n")});
       s.end = Script::End::Endless;
       s.endlessChunk = std::string(64 * 1024, 'x');
       return s;
     },
     false},
    {"EndlessBodyPaced",
     [](const std::string&, const std::string&) {
       Script s;
       s.steps.push_back({0, Headers("Transfer-Encoding: chunked\r\n\r\n")});
       s.end = Script::End::Endless;
       s.endlessChunk = "400\r\n" + std::string(0x400, 'y') + "\r\n";
       s.endlessIntervalMs = 20;
       return s;
     },
     false},
    {"HeaderFloodManyLines",
     [](const std::string& page, const std::string&) {
       std::string flood;
       for (int i = 0; i < 80000; ++i)
         flood += "X-Flood-" + std::to_string(i) + ": aaaaaaaa\r\n";
       return Script::Reply("200 OK", flood, page);
     },
     false},
    {"HeaderFloodOneHugeLine",
     [](const std::string& page, const std::string&) {
       return Script::Reply("200 OK", "X-Huge: " + std::string(2 << 20, 'h') + "\r\n", page);
     },
     false},
    {"ResetMidBody",
     [](const std::string& page, const std::string&) {
       return HalfThePageThen(page, Script::End::Reset);
     },
     false},
    {"GarbageInsteadOfHttp",
     [](const std::string& page, const std::string&) {
       Script s;
       s.steps.push_back({0, std::string("\x16\x03\x01\xFF garbage \0\r\n\r\n", 17) + page});
       return s;
     },
     false},
    {"RedirectLoop",
     [](const std::string&, const std::string& path) {
       return Script::Reply("302 Found", "Location: " + path + "\r\n", "");
     },
     false},
    {"MovedToAClosedPort",
     [](const std::string&, const std::string& path) {
       return Script::Reply(
           "301 Moved Permanently",
           "Location: http://127.0.0.1:" + std::to_string(ClosedPort()) + path + "\r\n", "");
     },
     false},
    {"InvalidUtf8AndZeroBytes",
     [](const std::string& page, const std::string&) {
       return Script::Reply("200 OK", "", Mangled(page));
     },
     true, [](const std::string& page) { return Mangled(page); }},
    {"ThousandSetCookieLines",
     [](const std::string& page, const std::string&) {
       std::string cookies;
       for (int i = 0; i < 1000; ++i) {
         cookies +=
             "Set-Cookie: flood" + std::to_string(i) + "=" + std::string(20, 'c') + "; Path=/\r\n";
       }
       return Script::Reply("200 OK", cookies, page);
     },
     true, [](const std::string& page) { return page; }},
    // Nobody asked for it, but a request without Accept-Encoding allows any coding.
    {"UnaskedGzipBody",
     [](const std::string& page, const std::string&) {
       return Script::Reply("200 OK", "Content-Encoding: gzip\r\n", Gzip(page, kFastest));
     },
     true, [](const std::string& page) { return page; }},
};

class HostileFetch : public HostileTest, public ::testing::WithParamInterface<Hostile> {
  void TearDown() override {
    ForgetAllCookies();
    HostileTest::TearDown();
  }
};

TEST_P(HostileFetch, GivesTheDefinedResultWithinTheLimit) {
  const Hostile& hostile = GetParam();
  const std::string page = ContactPage(MakeCompanies(1, 1)[0]);
  server_->SetRouter([=](const std::string& path) { return hostile.make(page, path); });

  ExpectTheDefinedResult(Url("/contact1.html"), hostile, page, kLimitSeconds);
  // The next fetch from the same server still works.
  const std::string good = ContactPage(MakeCompanies(2, 1)[0]);
  server_->SetRouter([=](const std::string&) { return Script::Reply("200 OK", "", good); });
  const ByteBuffer next =
      TimedFetch(Url("/contact2.html"), "GET", {}, {}, {}, {}, {}, kLimitSeconds);
  EXPECT_EQ(std::string(next.begin(), next.end()), good);
}

INSTANTIATE_TEST_SUITE_P(Hostile, HostileFetch, ::testing::ValuesIn(kHostile),
                         [](const auto& info) { return std::string(info.param.name); });

// A directory of 60 companies over three result pages, served well unless a route says
// otherwise, and an engine run over it from the search through detail collection.
class HostileRun : public HostileTest {
 protected:
  using Route = std::function<std::optional<Script>(const std::string& path)>;

  /// hostileRoute must own what it reads (capture by value): the server may still answer a late
  /// request of an abandoned transfer after the test body's locals are gone.
  void ServeDirectory(const std::vector<Company>& companies, const std::string& pageCount,
                      const std::string& total, Route hostileRoute = {}) {
    companies_ = companies;
    const std::string hostPort = server_->HostPort();
    server_->SetRouter([this, hostPort, pageCount, total, hostileRoute](const std::string& path) {
      if (hostileRoute) {
        if (std::optional<Script> script = hostileRoute(path)) return *script;
      }
      if (path.rfind("/scom?kw=x&area=", 0) == 0) {
        const size_t p = path.find("&p=");
        const long long page = p == std::string::npos ? 1 : std::atoll(path.c_str() + p + 3);
        if (page < 1 || (page - 1) * 20 >= static_cast<long long>(companies_.size())) {
          return Delayed(Page("404 Not Found", ""), resultPageDelayMs_);
        }
        const auto first = companies_.begin() + (page - 1) * 20;
        const auto last = companies_.begin() +
                          std::min<long long>(page * 20, static_cast<long long>(companies_.size()));
        return Delayed(Page("200 OK", ResultPage(pageCount, total, {first, last}, hostPort)),
                       resultPageDelayMs_);
      }
      for (const Company& c : companies_) {
        if (path == "/contact" + std::to_string(c.id) + ".html") {
          return Page("200 OK", ContactPage(c));
        }
      }
      return Page("404 Not Found", "");
    });
  }

  // A page of the directory itself: closed after it, or kept open with its length off.
  Script Page(std::string_view status, std::string_view body) const {
    if (!keepOpen_) return Script::Reply(status, "", body);
    Script s = Script::KeptAlive(status, "", body, lengthError_);
    if (lengthError_ < 0) {
      // The bytes beyond the length follow a moment later, in a read of their own.
      const size_t extra = std::min(body.size(), static_cast<size_t>(-lengthError_));
      std::string tail = s.steps[0].bytes.substr(s.steps[0].bytes.size() - extra);
      s.steps[0].bytes.resize(s.steps[0].bytes.size() - extra);
      s.steps.push_back({5, std::move(tail)});
    }
    return s;
  }

  // Runs the search (and what it chains into) until every engine thread has ended.
  void Run(std::chrono::seconds bound = 60s) {
    ResultTable& table = table_;
    Engine engine(table, frontEnd_, Config(), fetcher_.AsFetcher());
    engine.SetTimeoutSeconds(limitSeconds_);
    engine.StartCompanySearch();
    completed_ = engine.WaitForQuiet(bound);
    if (!completed_) engine.StopRun();
    counters_ = engine.Counters();
  }

  // Rows by company key: the nine cells after 序.
  std::map<std::string, std::vector<std::string>> Rows() const {
    std::map<std::string, std::vector<std::string>> rows;
    for (const RowCells& row : table_.Snapshot())
      rows[row[kColumnId]] = std::vector<std::string>(row.begin() + 1, row.end());
    return rows;
  }

  // Fifty companies over three result pages, fetched by fifty workers at once, each contact page
  // answered by the given script.
  void ServeFiftyAtOnce(const std::vector<Company>& companies, const Script& contactPage) {
    ServeDirectory(companies, "3", "50",
                   [contactPage](const std::string& path) -> std::optional<Script> {
                     if (path.rfind("/contact", 0) != 0) return std::nullopt;
                     return contactPage;
                   });
    frontEnd_.SetBox(EditBox::Keyword, "x");
    frontEnd_.SetBox(EditBox::Threads, "50");
  }

  // A row for every company and no other, with its details where detailed(c) says so.
  void ExpectRows(const std::vector<Company>& companies,
                  const std::function<bool(const Company&)>& detailed) const {
    const auto rows = Rows();
    ASSERT_EQ(rows.size(), companies.size());
    for (const Company& c : companies)
      EXPECT_EQ(rows.at(c.key), ExpectedCells(c, detailed(c))) << c.key;
  }

  void ExpectEveryFetchWithinTheLimit() {
    for (const auto& [url, seconds] : fetcher_.Calls())
      EXPECT_LE(seconds, limitSeconds_ + kGrace) << url;
  }

  static Script Delayed(Script script, int delayMs) {
    script.steps[0].delayMs = delayMs;
    return script;
  }

  std::vector<Company> companies_;
  int resultPageDelayMs_ = 0;  // before every result page the directory serves itself
  int limitSeconds_ = kLimitSeconds;
  bool keepOpen_ = false;  // the directory's own pages keep their connection open
  long lengthError_ = 0;   // and declare a length this far off
  FakeFrontEnd frontEnd_;
  ResultTable table_;
  TimedFetcher fetcher_;
  CounterValues counters_;
  bool completed_ = false;
};

class HostileDirectory : public HostileRun, public ::testing::WithParamInterface<Hostile> {
  void TearDown() override {
    ForgetAllCookies();
    HostileRun::TearDown();
  }
};

// Result page 2 and two contact pages misbehave; everything else is served well.
TEST_P(HostileDirectory, RunCompletesAndKeepsEveryGoodCompany) {
  const Hostile& hostile = GetParam();
  const std::vector<Company> companies = MakeCompanies(1, 60);
  const std::string hostPort = server_->HostPort();
  const std::set<int> hostileContacts = {1, 41};
  ServeDirectory(companies, "3", "60", [=](const std::string& path) -> std::optional<Script> {
    if (path == "/scom?kw=x&area=&p=2") {
      return hostile.make(
          ResultPage("3", "60", {companies.begin() + 20, companies.begin() + 40}, hostPort), path);
    }
    for (int id : hostileContacts) {
      if (path == "/contact" + std::to_string(id) + ".html") {
        return hostile.make(ContactPage(companies[static_cast<size_t>(id) - 1]), path);
      }
    }
    return std::nullopt;
  });
  frontEnd_.SetBox(EditBox::Keyword, "x");

  Run();

  ASSERT_TRUE(completed_) << "the run did not end";
  ExpectEveryFetchWithinTheLimit();
  // The search completed and chained into detail collection, which completed too.
  ASSERT_EQ(frontEnd_.Questions().size(), 1u);
  EXPECT_EQ(frontEnd_.Questions()[0].text, Gbk("采集信息已完成\r\n是否导出"));

  const auto rows = Rows();
  std::map<std::string, std::vector<std::string>> expected;
  for (const Company& c : companies) {
    const bool onBadPage = c.id > 20 && c.id <= 40;
    if (onBadPage && !hostile.delivers) continue;
    const bool badContact = hostileContacts.count(c.id) > 0 && !hostile.delivers;
    expected[c.key] = ExpectedCells(c, !badContact);
  }
  EXPECT_EQ(rows.size(), expected.size());
  for (const auto& [key, cells] : expected) {
    const auto it = rows.find(key);
    ASSERT_NE(it, rows.end()) << key << " is missing";
    EXPECT_EQ(it->second, cells) << key;
  }
  EXPECT_EQ(counters_.validCount, static_cast<int32_t>(expected.size()));
}

INSTANTIATE_TEST_SUITE_P(Hostile, HostileDirectory, ::testing::ValuesIn(kHostile),
                         [](const auto& info) { return std::string(info.param.name); });

// A contact page of 10 MB made of nothing but an opening marker: the page is either refused
// for its size or read to the end; the fields stay empty and nothing else is disturbed.
TEST_F(HostileRun, TenMegabyteContactPageOfRepeatedMarkers) {
#if defined(__SANITIZE_THREAD__)
  // The test server answers every connection on one thread; slowed by ThreadSanitizer, it takes
  // longer than the 2 s fetch limit to serve the other contact pages while it writes this one,
  // so they run out of time (which the run handles as it should). The other builds hold it.
  GTEST_SKIP() << "the test server is too slow under ThreadSanitizer";
#endif
  std::string huge;
  const std::string marker = "联系人:</font>phone/&uin=公司地址：<a target";
  while (huge.size() < 10'000'000)
    huge += marker;
  const std::vector<Company> companies = MakeCompanies(1, 20);
  ServeDirectory(companies, "1", "20", [=](const std::string& path) -> std::optional<Script> {
    if (path == "/contact7.html") return Script::Reply("200 OK", "", huge);
    return std::nullopt;
  });

  const ByteBuffer body = TimedFetch(Url("/contact7.html"), "GET", {}, {}, {}, {}, {}, 10);
  if (huge.size() > kMaxBodyBytes) {
    EXPECT_TRUE(body.empty());
  } else {
    EXPECT_EQ(body.size(), huge.size());
  }

  frontEnd_.SetBox(EditBox::Keyword, "x");
  Run();
  ASSERT_TRUE(completed_);
  ExpectEveryFetchWithinTheLimit();
  ExpectRows(companies, [](const Company& c) { return c.id != 7; });
}

// One result page that lists 10,000 companies: every one becomes a row with its key and name.
TEST_F(HostileRun, ResultPageWithTenThousandLinks) {
  const std::vector<Company> companies = MakeCompanies(1, 10000);
  const std::string page = ResultPage("1", "10000", companies, server_->HostPort());
  ServeDirectory({}, "1", "10000", [=](const std::string& path) -> std::optional<Script> {
    if (path.rfind("/scom?", 0) == 0) return Script::Reply("200 OK", "", page);
    return std::nullopt;
  });
  frontEnd_.SetBox(EditBox::Keyword, "x");
  frontEnd_.SetTicked(CheckBox::ConfirmDetails, true);  // and answer No: the search alone

  Run();
  ASSERT_TRUE(completed_);
  ExpectEveryFetchWithinTheLimit();
  EXPECT_EQ(counters_.processedCount, 10000);
  EXPECT_EQ(counters_.validCount, 10000);
  ExpectRows(companies, [](const Company&) { return false; });
}

// Fifty workers whose contact pages all stall: each fetch gives up at the limit, the rows stay
// without details, and the run completes.
TEST_F(HostileRun, FiftyStalledContactPagesAtFiftyThreads) {
  const std::vector<Company> companies = MakeCompanies(1, 50);
  Script stall;
  stall.end = Script::End::Hold;
  ServeFiftyAtOnce(companies, stall);

  const auto start = Clock::now();
  Run();
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  ASSERT_TRUE(completed_);
  ExpectEveryFetchWithinTheLimit();
  // All fifty waited at once, not one after another.
  EXPECT_LT(seconds, 3 * kLimitSeconds + 3.0);
  ExpectRows(companies, [](const Company&) { return false; });
  EXPECT_EQ(counters_.validCount, 50);
}

// The site announces 60 companies over three pages, but page 2 lists 100. Pages 1 and 3 arrive
// later; their companies must still reach the table and be collected.
TEST_F(HostileRun, PageWithMoreCompaniesThanTheTotalLosesNoOtherPage) {
  const std::vector<Company> all = MakeCompanies(1, 140);
  const std::vector<Company> page1(all.begin(), all.begin() + 20);
  const std::vector<Company> page2(all.begin() + 20, all.begin() + 120);
  const std::vector<Company> page3(all.begin() + 120, all.end());
  const std::string hostPort = server_->HostPort();
  ServeDirectory(all, "3", "60", [=](const std::string& path) -> std::optional<Script> {
    const auto page = [&](const std::vector<Company>& list, int delayMs) {
      Script s = Script::Reply("200 OK", "", ResultPage("3", "60", list, hostPort));
      s.steps[0].delayMs = delayMs;
      return s;
    };
    // Page 2 comes a little later than the workers start, so that pages 1 and 3 are surely in
    // flight when it completes the search: a page not yet begun by then is, by rule, not begun.
    if (path == "/scom?kw=x&area=" || path == "/scom?kw=x&area=&p=1") return page(page1, 900);
    if (path == "/scom?kw=x&area=&p=2") return page(page2, 300);
    if (path == "/scom?kw=x&area=&p=3") return page(page3, 900);
    return std::nullopt;
  });
  frontEnd_.SetBox(EditBox::Keyword, "x");

  Run();
  ASSERT_TRUE(completed_);
  ExpectEveryFetchWithinTheLimit();
  const auto rows = Rows();
  EXPECT_EQ(rows.size(), all.size());
  for (const Company& c : all) {
    const auto it = rows.find(c.key);
    ASSERT_NE(it, rows.end()) << c.key << " is missing";
    EXPECT_EQ(it->second, ExpectedCells(c, true)) << c.key;
  }
}

// A page count of 2,147,483,647: the items handed out stay within 1..2147483647, and the run
// completes on the empty pages counting for the total.
TEST_F(HostileRun, AbsurdPageCountKeepsEveryPageNumberInRange) {
  const std::vector<Company> companies = MakeCompanies(1, 40);
  resultPageDelayMs_ = 300;
  // The last page answers at once and the others a little later, so the worker that holds the
  // last item is the first to go on to the next one.
  ServeDirectory(companies, "2147483647", "40",
                 [](const std::string& path) -> std::optional<Script> {
                   const size_t p = path.find("&p=");
                   if (p == std::string::npos) return std::nullopt;
                   const long long page = std::atoll(path.c_str() + p + 3);
                   if (page == 2147483647LL || page < 1)
                     return Script::Reply("404 Not Found", "", "");
                   return std::nullopt;
                 });

  frontEnd_.SetBox(EditBox::Keyword, "x");
  frontEnd_.SetTicked(CheckBox::ConfirmDetails, true);  // and answer No

  Run();
  ASSERT_TRUE(completed_);
  ExpectEveryFetchWithinTheLimit();
  EXPECT_EQ(counters_.pageCount, 2147483647);
  for (const std::string& path : server_->Paths()) {
    const size_t p = path.find("&p=");
    if (p == std::string::npos) continue;
    const long long page = std::atoll(path.c_str() + p + 3);
    EXPECT_GE(page, 1) << path;
    EXPECT_LE(page, 2147483647LL) << path;
  }
  const auto rows = Rows();
  for (const Company& c : companies) {
    const auto it = rows.find(c.key);
    if (it != rows.end()) {
      EXPECT_EQ(it->second, ExpectedCells(c, false)) << c.key;
    }
  }
}

std::string PercentDecoded(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      out.push_back(static_cast<char>(std::stoi(std::string(text.substr(i + 1, 2)), nullptr, 16)));
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

// Ten thousand characters pasted into each of the keyword, area and exclusion boxes: they reach
// the site whole, the run completes, and the exclusion word excludes nothing it does not match.
TEST_F(HostileRun, TenThousandCharacterPastesReachTheSiteWhole) {
  std::string keyword, area, exclusion;
  for (int i = 0; i < 10000; ++i) {
    keyword += "手";
    area += "深";
    exclusion += "有";
  }
  const std::vector<Company> companies = MakeCompanies(1, 20);
  const std::string page = ResultPage("1", "20", companies, server_->HostPort());
  ServeDirectory(companies, "1", "20", [=](const std::string& path) -> std::optional<Script> {
    if (path.rfind("/scom?", 0) == 0) return Script::Reply("200 OK", "", page);
    return std::nullopt;
  });
  frontEnd_.SetBox(EditBox::Keyword, Gbk(keyword));
  frontEnd_.SetBox(EditBox::Area, Gbk(area));
  frontEnd_.SetBox(EditBox::Filter, Gbk(exclusion));

  Run();
  ASSERT_TRUE(completed_);
  ExpectEveryFetchWithinTheLimit();
  const std::vector<std::string> paths = server_->Paths();
  ASSERT_FALSE(paths.empty());
  const std::string& first = paths.front();
  const size_t areaAt = first.find("&area=");
  ASSERT_NE(areaAt, std::string::npos);
  EXPECT_EQ(PercentDecoded(first.substr(9, areaAt - 9)), keyword);
  EXPECT_EQ(PercentDecoded(first.substr(areaAt + 6)), area);
  EXPECT_EQ(counters_.filteredCount, 0);
  ExpectRows(companies, [](const Company&) { return true; });
}

// Fifty workers each receiving an endless body at full speed: memory stays bounded while they
// run, and every fetch gives up.
TEST_F(HostileRun, FiftyEndlessBodiesKeepMemoryBounded) {
  const std::vector<Company> companies = MakeCompanies(1, 50);
  Script endless;
  endless.steps.push_back({0, Headers("Connection: close\r\n\r\n")});
  endless.end = Script::End::Endless;
  endless.endlessChunk = std::string(256 * 1024, 'z');
  ServeFiftyAtOnce(companies, endless);
  // Long enough for every body to reach the size at which the fetch layer cuts it.
  limitSeconds_ = 10;

  std::atomic<bool> sampling{true};
  std::atomic<long> highestKb{0};
  std::thread sampler([&] {
    while (sampling.load()) {
      highestKb.store(std::max(highestKb.load(), ProcessLevels::Now().rssKb));
      std::this_thread::sleep_for(5ms);
    }
  });
  Run();
  sampling.store(false);
  sampler.join();

  ASSERT_TRUE(completed_);
  ExpectEveryFetchWithinTheLimit();
  const long grownMb = (highestKb.load() - before_.rssKb) / 1024;
  std::printf("[ memory   ] 50 endless bodies: RSS %ld -> highest %ld MB (+%ld MB)\n",
              before_.rssKb / 1024, highestKb.load() / 1024, grownMb);
  // Under a sanitizer the figure holds shadow memory and quarantine as well; it is reported,
  // and the bound applies to the plain build.
  if (!kSanitized) {
    EXPECT_LT(grownMb, 512);
  }
  ExpectRows(companies, [](const Company&) { return false; });
}

// ---- Kept-alive connections ----

// A page that names itself in every line, so a body that belongs to another request shows.
std::string SelfNamedPage(const std::string& path) {
  std::string page = "<html><body>\n";
  for (int i = 0; i < 200; ++i)
    page += "<p>" + path + " line " + std::to_string(i) + "</p>\n";
  return page + "</body></html>\n";
}

// A noisy page compresses to well over the cut made below.
std::string NoisyPage(const std::string& path) {
  std::string page = SelfNamedPage(path);
  uint32_t x = 2463534242u;
  for (int i = 0; i < 40000; ++i) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    page += static_cast<char>('a' + x % 26);
  }
  return page;
}

// How a kept-open connection misframes a reply; the page and path are the request's own.
struct Misframing {
  const char* name;
  std::function<Script(const std::string& path)> make;
  enum class Gives { Whole, CutToLength, Nothing } gives;
  int fetches = 6;
  int pauseMs = 0;  // between fetches, as a worker parses the page it got
};

void PrintTo(const Misframing& m, std::ostream* os) {
  *os << m.name;
}

constexpr long kShortBy = 20;

Script CutCoded(const std::string& path, const std::string& coding, bool chunked) {
  const std::string whole = coding == "gzip"      ? Gzip(NoisyPage(path), kFastest)
                            : coding == "deflate" ? Deflate(NoisyPage(path), kDefaultLevel)
                                                  : Brotli(NoisyPage(path));
  const std::string cut = whole.substr(0, whole.size() / 2);
  if (!chunked) return Script::KeptAlive("200 OK", "Content-Encoding: " + coding + "\r\n", cut);
  char size[32];
  std::snprintf(size, sizeof(size), "%zx", cut.size());
  Script s;
  s.steps.push_back({0, "HTTP/1.1 200 OK\r\nContent-Encoding: " + coding +
                            "\r\nTransfer-Encoding: chunked\r\n\r\n" + size + "\r\n" + cut +
                            "\r\n0\r\n\r\n"});
  s.end = Script::End::KeepOpen;
  return s;
}

Script CutCodedByClose(const std::string& path, const std::string& coding) {
  const std::string whole =
      coding == "gzip" ? Gzip(NoisyPage(path), kFastest) : Brotli(NoisyPage(path));
  Script s;
  s.steps.push_back({0, "HTTP/1.1 200 OK\r\nContent-Encoding: " + coding +
                            "\r\nConnection: close\r\n\r\n" + whole.substr(0, whole.size() / 2)});
  return s;
}

const Misframing kMisframings[] = {
    {"LengthShorterThanBody",
     [](const std::string& path) {
       return Script::KeptAlive("200 OK", "", SelfNamedPage(path), -kShortBy);
     },
     Misframing::Gives::CutToLength, 10},
    // The bytes beyond the length come a moment later, in a read of their own.
    {"LengthShorterThanBodyTailLater",
     [](const std::string& path) {
       Script s = Script::KeptAlive("200 OK", "", SelfNamedPage(path), -kShortBy);
       std::string tail = s.steps[0].bytes.substr(s.steps[0].bytes.size() - kShortBy);
       s.steps[0].bytes.resize(s.steps[0].bytes.size() - kShortBy);
       s.steps.push_back({5, std::move(tail)});
       return s;
     },
     Misframing::Gives::CutToLength, 10, 20},
    {"LengthLongerThanBody",
     [](const std::string& path) {
       return Script::KeptAlive("200 OK", "", SelfNamedPage(path), kShortBy);
     },
     Misframing::Gives::Nothing, 2},
    {"ExtraWholeReplyAfterTheBody",
     [](const std::string& path) {
       Script s = Script::KeptAlive("200 OK", "", SelfNamedPage(path));
       s.steps[0].bytes += Script::KeptAlive("200 OK", "", SelfNamedPage("/stale")).steps[0].bytes;
       return s;
     },
     Misframing::Gives::Whole},
    {"ExtraWholeReplyMomentsLater",
     [](const std::string& path) {
       Script s = Script::KeptAlive("200 OK", "", SelfNamedPage(path));
       s.steps.push_back(
           {30, Script::KeptAlive("200 OK", "", SelfNamedPage("/stale")).steps[0].bytes});
       return s;
     },
     Misframing::Gives::Whole, 6, 300},
    {"GzipCutByLength", [](const std::string& p) { return CutCoded(p, "gzip", false); },
     Misframing::Gives::Nothing, 3},
    {"DeflateCutByLength", [](const std::string& p) { return CutCoded(p, "deflate", false); },
     Misframing::Gives::Nothing, 3},
    {"BrotliCutByLength", [](const std::string& p) { return CutCoded(p, "br", false); },
     Misframing::Gives::Nothing, 3},
    {"GzipCutByChunkedEnd", [](const std::string& p) { return CutCoded(p, "gzip", true); },
     Misframing::Gives::Nothing, 3},
    {"BrotliCutByChunkedEnd", [](const std::string& p) { return CutCoded(p, "br", true); },
     Misframing::Gives::Nothing, 3},
    {"GzipCutByClose", [](const std::string& p) { return CutCodedByClose(p, "gzip"); },
     Misframing::Gives::Nothing, 3},
    {"BrotliCutByClose", [](const std::string& p) { return CutCodedByClose(p, "br"); },
     Misframing::Gives::Nothing, 3},
};

class KeptAliveFetch : public HostileTest, public ::testing::WithParamInterface<Misframing> {};

// Every fetch gives its own page (or, for a length shorter than the body, exactly the bytes the
// length covers) or nothing; never a byte of another request's reply.
TEST_P(KeptAliveFetch, EachFetchGetsItsOwnReplyOrNothing) {
  const Misframing& m = GetParam();
  server_->SetRouter([make = m.make](const std::string& path) { return make(path); });
  int whole = 0;
  for (int i = 0; i < m.fetches; ++i) {
    if (i > 0 && m.pauseMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(m.pauseMs));
    const std::string path = "/page" + std::to_string(i) + ".html";
    const FetchOutcome outcome = TimedFetchOutcome(Url(path), "GET", kLimitSeconds);
    const std::string body(outcome.body.begin(), outcome.body.end());
    switch (m.gives) {
      case Misframing::Gives::Whole:
        EXPECT_TRUE(body == SelfNamedPage(path))
            << path << " gave " << body.size()
            << " bytes: " << body.substr(std::min<size_t>(12, body.size()), 24) << " "
            << outcome.reason;
        break;
      case Misframing::Gives::CutToLength: {
        const std::string page = SelfNamedPage(path);
        EXPECT_TRUE(body == page.substr(0, page.size() - kShortBy))
            << path << " gave " << body.size()
            << " bytes: " << body.substr(std::min<size_t>(12, body.size()), 24) << " "
            << outcome.reason;
        break;
      }
      case Misframing::Gives::Nothing:
        EXPECT_TRUE(body.empty()) << path << ": " << body.size() << " bytes";
        EXPECT_TRUE(outcome.Unfetched()) << path;
        // A cut page is a passing failure, tried again like a reset.
        EXPECT_TRUE(Retryable(outcome)) << path << ": " << outcome.reason;
        break;
    }
    if (body == SelfNamedPage(path)) ++whole;
  }
  std::printf("[ figures  ] %d of %d fetches gave their whole page, %d connections\n", whole,
              m.fetches, server_->AcceptedConnections());
}

INSTANTIATE_TEST_SUITE_P(KeptAlive, KeptAliveFetch, ::testing::ValuesIn(kMisframings),
                         [](const auto& info) { return std::string(info.param.name); });

class KeptAliveHostileFetch : public HostileTest, public ::testing::WithParamInterface<Hostile> {
  void TearDown() override {
    ForgetAllCookies();
    HostileTest::TearDown();
  }
};

// The older misbehaviours, met on a connection that has already served a good page.
TEST_P(KeptAliveHostileFetch, GivesTheDefinedResultOnAReusedConnection) {
  const Hostile& hostile = GetParam();
  const std::string page = ContactPage(MakeCompanies(1, 1)[0]);
  const std::string good = ContactPage(MakeCompanies(2, 1)[0]);
  server_->SetRouter([=](const std::string& path) {
    if (path == "/contact1.html") return hostile.make(page, path);
    return Script::KeptAlive("200 OK", "", good);
  });

  const ByteBuffer warm = TimedFetch(Url("/warm.html"), "GET", {}, {}, {}, {}, {}, kLimitSeconds);
  EXPECT_EQ(std::string(warm.begin(), warm.end()), good);
  ExpectTheDefinedResult(Url("/contact1.html"), hostile, page, kLimitSeconds);
  const ByteBuffer next =
      TimedFetch(Url("/contact2.html"), "GET", {}, {}, {}, {}, {}, kLimitSeconds);
  EXPECT_EQ(std::string(next.begin(), next.end()), good);
}

INSTANTIATE_TEST_SUITE_P(KeptAlive, KeptAliveHostileFetch, ::testing::ValuesIn(kHostile),
                         [](const auto& info) { return std::string(info.param.name); });

class ShortLengthDirectory : public HostileRun, public ::testing::WithParamInterface<int> {};

// Every page of the directory declares 20 bytes fewer than it sends and keeps its connection
// open: the run still gives every row right.
TEST_P(ShortLengthDirectory, EveryRowRight) {
  const std::vector<Company> companies = MakeCompanies(1, 60);
  keepOpen_ = true;
  lengthError_ = -kShortBy;
  ServeDirectory(companies, "3", "60");
  frontEnd_.SetBox(EditBox::Keyword, "x");
  frontEnd_.SetBox(EditBox::Threads, std::to_string(GetParam()));

  Run();

  ASSERT_TRUE(completed_) << "the run did not end";
  const auto rows = Rows();
  int right = 0;
  for (const Company& c : companies) {
    const auto it = rows.find(c.key);
    if (it != rows.end() && it->second == ExpectedCells(c, true)) ++right;
  }
  std::printf("[ figures  ] %d of %zu rows right at %d threads, %d connections\n", right,
              companies.size(), GetParam(), server_->AcceptedConnections());
  EXPECT_EQ(rows.size(), companies.size());
  EXPECT_EQ(right, static_cast<int>(companies.size()));
}

INSTANTIATE_TEST_SUITE_P(KeptAlive, ShortLengthDirectory, ::testing::Values(1, 10),
                         [](const auto& info) { return std::to_string(info.param) + "Threads"; });

// What a kept-open connection does with the request after a good reply.
struct StaleConnection {
  const char* name;
  Script second;
};

void PrintTo(const StaleConnection& c, std::ostream* os) {
  *os << c.name;
}

Script ClosedAtOnce() {
  return Script{};
}

Script StrayBytes() {
  Script s;
  s.steps.push_back({0, "stray bytes, no reply at all\r\n\r\n"});
  return s;
}

// A server that timed the idle connection out just as the request came: its 408 answers no
// request.
Script UnaskedTimeout() {
  Script s;
  s.steps.push_back(
      {0, "HTTP/1.1 408 Request Timeout\r\nConnection: close\r\nContent-Length: 0\r\n\r\n"});
  return s;
}

const StaleConnection kStaleConnections[] = {
    {"ClosesOnTheNextRequest", ClosedAtOnce()},
    {"AnswersWithStrayBytes", StrayBytes()},
    {"AnswersWithAnUnasked408", UnaskedTimeout()},
};

class StaleKeptAlive : public HostileTest, public ::testing::WithParamInterface<StaleConnection> {};

// A GET that fails on a reused connection before any reply arrives is tried once more on a new
// connection, even when the run allows no retries.
TEST_P(StaleKeptAlive, GetIsTriedOnceMoreOnAFreshConnection) {
  auto calls = std::make_shared<std::atomic<int>>(0);
  const Script second = GetParam().second;
  server_->SetRouter([calls, second](const std::string& path) {
    if (calls->fetch_add(1) == 1) return second;
    return Script::KeptAlive("200 OK", "", SelfNamedPage(path));
  });
  const FetchFunction fetch = MakeFetcher({}, {});
  const FetchOutcome first = fetch(Url("/one.html"), "GET", kLimitSeconds);
  EXPECT_EQ(std::string(first.body.begin(), first.body.end()), SelfNamedPage("/one.html"));
  const FetchOutcome outcome = fetch(Url("/two.html"), "GET", kLimitSeconds);
  EXPECT_EQ(outcome.failure, FetchFailure::None) << outcome.reason;
  EXPECT_TRUE(std::string(outcome.body.begin(), outcome.body.end()) == SelfNamedPage("/two.html"))
      << outcome.body.size() << " bytes";
  EXPECT_EQ(server_->Paths().size(), 3u);
  EXPECT_EQ(server_->AcceptedConnections(), 2);
}

INSTANTIATE_TEST_SUITE_P(KeptAlive, StaleKeptAlive, ::testing::ValuesIn(kStaleConnections),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qorvex::testing
