// Harvests that outlive their process: the built qorvex-cli killed with SIGKILL at chosen moments
// and started again with the same command, against the sample site served (slowly) from this
// process; refused journals; keyword batches.
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "sample-site/sample_site.h"
#include "tests/cli/cli_command.h"
#include "tests/support/child_process.h"
#include "tests/support/csv_reader.h"
#include "tests/support/files.h"
#include "tests/support/journal_probe.h"
#include "tests/support/sample_site_run.h"
#include "text/codepage.h"

namespace qorvex::cli {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using Record = testing::CsvRecord;
using testing::JournalRows;
using testing::ReadFile;

struct Finished {
  int exitCode = -1;  // -1: killed, or did not exit in time
  std::string out;
  std::string err;
};

// qorvex-cli in dir. Runs until it exits, or until killWhen says so (then it gets SIGKILL), or
// until the time limit. tick, when given, is called with the process id while it runs.
Finished RunCli(const std::vector<std::string>& args, const fs::path& dir,
                const std::function<bool()>& killWhen = {},
                std::chrono::seconds limit = std::chrono::seconds(60),
                const std::function<void(pid_t)>& tick = {}) {
  testing::ChildCommand command = testing::CliCommand(args, dir, limit);
  // Every millisecond: a kill is to land inside a short stage of the run.
  command.watchEvery = std::chrono::milliseconds(1);
  command.watch = [&](testing::RunningChild& child) {
    if (tick) tick(static_cast<pid_t>(child.Id()));
    if (killWhen && killWhen()) child.Kill();
  };
  testing::ChildRun run = testing::RunChild(command);
  return {run.exitCode, std::move(run.out), std::move(run.err)};
}

// An export's companies by ID, each with its cells after 序. Fails the test on a malformed
// file, a duplicated ID or a 序 column that is not 1..n.
std::map<std::string, Record> Companies(const fs::path& csv) {
  std::map<std::string, Record> byId;
  const auto records = testing::ParseCsv(testing::ReadFile(csv));
  EXPECT_TRUE(records) << csv;
  if (!records || records->empty()) return byId;
  for (size_t i = 1; i < records->size(); ++i) {
    const Record& r = (*records)[i];
    EXPECT_EQ(r.size(), 10u);
    if (r.size() != 10u) continue;
    EXPECT_EQ(r[0], std::to_string(i));
    const bool fresh = byId.emplace(r[1], Record(r.begin() + 1, r.end())).second;
    EXPECT_TRUE(fresh) << "duplicated " << r[1];
  }
  return byId;
}

class JournalRun : public ::testing::Test {
 protected:
  void SetUp() override {
    // Children inherit it: a file size limit set on them fails their writes, as a full disk
    // does, instead of ending them.
    std::signal(SIGXFSZ, SIG_IGN);
    // Slow enough that a kill lands inside a run, quick enough for a test.
    site_ = testing::StartedSampleSite(600, 8);
    ASSERT_TRUE(site_);
    ASSERT_FALSE(dir_.path().empty());
  }

  std::vector<std::string> SiteArgs(const std::string& threads = "4") const {
    std::vector<std::string> args = testing::SiteArgs(*site_);
    args.insert(args.end(), {"-t", threads, "-q"});
    return args;
  }

  // The number of requests the site has answered since `base` is at least n.
  std::function<bool()> AfterRequests(long base, long n) const {
    return [this, base, n] { return site_->RequestCount() - base >= n; };
  }

  std::unique_ptr<SampleSite> site_;
  testing::TempDir dir_{"qorvex-journal"};
};

// Killed during the search, during the details and during the export, then started again with
// the same command: the export holds what an uninterrupted run's holds.
TEST_F(JournalRun, KilledAtAnyStageResumesToTheSameExport) {
  const std::string keyword = "有限";
  const long matches = static_cast<long>(site_->Search(keyword, "").size());
  const long pages = (matches + 19) / 20;
  ASSERT_GE(pages, 20);
  const fs::path out = dir_.path() / "out.csv";
  const fs::path journal = dir_.path() / "run.journal";

  // What uninterrupted runs export, with and without the details.
  std::map<bool, std::map<std::string, Record>> expected;
  for (const bool companiesOnly : {false, true}) {
    std::vector<std::string> args = SiteArgs();
    args.insert(args.end(), {"-k", keyword, "-o", "out.csv"});
    if (companiesOnly) args.push_back("--companies-only");
    const Finished reference = RunCli(args, dir_.path());
    ASSERT_EQ(reference.exitCode, 0) << reference.err;
    expected[companiesOnly] = Companies(out);
    ASSERT_EQ(static_cast<long>(expected[companiesOnly].size()), matches);
    fs::remove(out);
  }

  struct Moment {
    const char* name;
    bool companiesOnly;
    std::string threads;
  };
  // The search runs on one thread without details, so that it lasts long enough for some of
  // its rows to be committed before the kill; the details with four.
  const Moment moments[] = {
      {"search", true, "1"},
      {"details", false, "4"},
      {"export", false, "4"},
  };
  for (const Moment& moment : moments) {
    SCOPED_TRACE(moment.name);
    fs::remove(journal);
    fs::remove(out);
    std::vector<std::string> args = SiteArgs(moment.threads);
    args.insert(args.end(), {"-k", keyword, "-o", "out.csv", "--journal", "run.journal"});
    if (moment.companiesOnly) args.push_back("--companies-only");

    std::function<bool()> killWhen;
    std::thread reader;
    const long base = site_->RequestCount();
    if (std::string(moment.name) == "search") {
      // Half the pages fetched and some rows in the file.
      killWhen = [&, base] {
        return site_->RequestCount() - base >= 1 + pages / 2 && JournalRows(journal) > 0;
      };
    } else if (std::string(moment.name) == "details") {
      // The search asks for the summary and every page, the details one page per company.
      killWhen = AfterRequests(base, 1 + pages + matches / 2);
    } else {
      // The export goes into a pipe that is read only in part: the program is stopped in the
      // middle of writing the file.
      ASSERT_EQ(mkfifo(out.c_str(), 0600), 0);
      auto partRead = std::make_shared<std::atomic<bool>>(false);
      reader = std::thread([out, partRead] {
        const int fd = open(out.c_str(), O_RDONLY);
        if (fd < 0) return;
        char buffer[512];
        const ssize_t n = read(fd, buffer, sizeof buffer);
        partRead->store(n > 0);
        std::this_thread::sleep_for(std::chrono::seconds(2));
        close(fd);
      });
      killWhen = [partRead] { return partRead->load(); };
    }
    const Finished killed = RunCli(args, dir_.path(), killWhen);
    if (reader.joinable()) reader.join();
    EXPECT_EQ(killed.exitCode, -1) << "the run ended before the kill: " << killed.err;
    const long kept = JournalRows(journal);
    EXPECT_GT(kept, 0);
    fs::remove(out);

    const Finished resumed = RunCli(args, dir_.path());
    ASSERT_EQ(resumed.exitCode, 0) << resumed.err;
    EXPECT_EQ(resumed.out, (fs::canonical(dir_.path()) / "out.csv").string() + "\n");
    EXPECT_EQ(Companies(out), expected[moment.companiesOnly]);

    // Once more: a finished harvest fetches nothing again and exports the same companies.
    const long before = site_->RequestCount();
    const Finished again = RunCli(args, dir_.path());
    ASSERT_EQ(again.exitCode, 0) << again.err;
    EXPECT_EQ(site_->RequestCount(), before);
    EXPECT_EQ(Companies(out), expected[moment.companiesOnly]);
  }
}

// A site that starts answering with a verification page after 50 contact pages: the run counts
// them as 页面异常, writes no row from them, stops with its own status, and the next run on the
// same journal, once the site answers again, completes the harvest to what a run that was never
// refused gives.
TEST_F(JournalRun, ARefusingSiteStopsTheHarvestAndTheNextRunCompletesIt) {
  SampleSiteOptions options;
  options.port = 0;
  options.companies = 200;
  SampleSite reference(options);
  options.blockAfter = 50;
  SampleSite refusing(options);
  ASSERT_TRUE(reference.Start());
  ASSERT_TRUE(refusing.Start());
  const std::string keyword = "有限公司";
  ASSERT_GT(refusing.Search(keyword, "").size(), 100u);
  const auto command = [&](const SampleSite& site, const fs::path& output) {
    std::vector<std::string> args = testing::SiteArgs(site);
    args.insert(
        args.end(),
        {"-k", keyword, "-t", "4", "-o", output.string(), "--journal",
         (dir_.path() / (site.Port() == reference.Port() ? "reference.sqlite" : "harvest.sqlite"))
             .string()});
    return args;
  };
  const Finished whole = RunCli(command(reference, dir_.path() / "reference.csv"), dir_.path());
  ASSERT_EQ(whole.exitCode, 0) << whole.err;
  const auto expected = Companies(dir_.path() / "reference.csv");
  ASSERT_EQ(expected.size(), refusing.Search(keyword, "").size());

  const Finished first = RunCli(command(refusing, dir_.path() / "first.csv"), dir_.path());
  EXPECT_EQ(first.exitCode, 4) << first.err;
  EXPECT_NE(first.err.find("页面异常"), std::string::npos) << first.err;
  EXPECT_NE(first.err.find("站点可能已拦截采集（连续 5 页不是正常页面）"), std::string::npos)
      << first.err;
  EXPECT_GT(refusing.RefusedCount(), 0);
  // The rows so far are written, none of them from a refused page.
  const auto partial = Companies(dir_.path() / "first.csv");
  EXPECT_EQ(partial.size(), expected.size());
  int collected = 0;
  for (const auto& [id, cells] : partial) {
    ASSERT_EQ(expected.count(id), 1u) << id;
    if (cells == expected.at(id)) {
      ++collected;
      continue;
    }
    // Not collected: the company's name and nothing made up from a refusal.
    EXPECT_EQ(cells[1], expected.at(id)[1]) << id;
    for (size_t k = 2; k < cells.size(); ++k)
      EXPECT_EQ(cells[k], "") << id;
  }
  EXPECT_GE(collected, 50);
  EXPECT_LT(collected, static_cast<int>(expected.size()));

  refusing.Unblock();
  const Finished second = RunCli(command(refusing, dir_.path() / "second.csv"), dir_.path());
  EXPECT_EQ(second.exitCode, 0) << second.err;
  EXPECT_EQ(Companies(dir_.path() / "second.csv"), expected);
}

TEST_F(JournalRun, ARefusedJournalStopsTheRunAndStaysAsItWas) {
  struct Case {
    const char* name;
    std::string bytes;
  };
  std::string damaged = std::string("SQLite format 3", 16) + std::string(4080, '\x7f');
  const Case cases[] = {
      {"damaged", damaged},
      {"not a journal", "keyword\tarea\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path journal = dir_.path() / "bad.journal";
    std::ofstream(journal, std::ios::binary) << c.bytes;
    std::vector<std::string> args = SiteArgs();
    args.insert(args.end(), {"-k", "有限", "-o", "out.csv", "--journal", "bad.journal"});
    const long before = site_->RequestCount();
    const Finished run = RunCli(args, dir_.path());
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.err.find("bad.journal"), std::string::npos) << run.err;
    EXPECT_EQ(ReadFile(journal), c.bytes);
    EXPECT_FALSE(fs::exists(dir_.path() / "out.csv"));
    EXPECT_EQ(site_->RequestCount(), before);
  }
}

// Three keywords whose companies overlap, stopped in the second and started again: every
// company once, with its own details, and the finished keyword is not searched again.
TEST_F(JournalRun, AnOverlappingBatchStoppedAndResumedGivesEachCompanyOnce) {
  const std::vector<std::string> keywords = {"电子", "科技", "深圳"};
  std::set<std::string> union_;
  size_t sum = 0;
  std::vector<long> pages;
  std::vector<long> added;  // companies each keyword adds to the table
  for (const std::string& k : keywords) {
    const auto found = site_->Search(k, "");
    sum += found.size();
    pages.push_back(static_cast<long>((found.size() + 19) / 20));
    const size_t before = union_.size();
    for (const SampleCompany* c : found)
      union_.insert(c->key);
    added.push_back(static_cast<long>(union_.size() - before));
  }
  ASSERT_LT(union_.size(), sum) << "the keywords must share companies";
  // One thread, so that the second keyword's details run long after the first keyword's end
  // has been committed (a commit may lag a change by a fraction of a second).
  ASSERT_GE(added[1], 40);

  std::ofstream(dir_.path() / "batch.txt") << keywords[0] << "\n"
                                           << keywords[1] << "\r\n\n"
                                           << keywords[2] << "\t\n";
  std::vector<std::string> args = SiteArgs("1");
  args.insert(args.end(), {"--keywords", "batch.txt", "-o", "out.csv"});
  const Finished reference = RunCli(args, dir_.path());
  ASSERT_EQ(reference.exitCode, 0) << reference.err;
  const auto expected = Companies(dir_.path() / "out.csv");
  EXPECT_EQ(expected.size(), union_.size());
  for (const auto& [id, cells] : expected) {
    const SampleCompany* company = site_->FindCompany(std::stoi(id.substr(2)));
    ASSERT_NE(company, nullptr) << id;
    EXPECT_EQ(company->key, id);
  }
  fs::remove(dir_.path() / "out.csv");

  args.insert(args.end(), {"--journal", "batch.journal"});
  // In the second keyword's details: the first keyword is done, search and details.
  const long inSecond = 1 + pages[0] + added[0] + 1 + pages[1] + added[1] * 3 / 4;
  const Finished killed = RunCli(args, dir_.path(), AfterRequests(site_->RequestCount(), inSecond));
  EXPECT_EQ(killed.exitCode, -1) << killed.err;

  std::vector<std::string> loud = args;
  loud.erase(std::find(loud.begin(), loud.end(), "-q"));
  const Finished resumed = RunCli(loud, dir_.path());
  ASSERT_EQ(resumed.exitCode, 0) << resumed.err;
  EXPECT_NE(resumed.err.find("[1/3] " + keywords[0] + ": finished before, skipped"),
            std::string::npos)
      << resumed.err;
  EXPECT_NE(resumed.err.find("[2/3] " + keywords[1] + "\n"), std::string::npos) << resumed.err;
  EXPECT_NE(resumed.err.find("[3/3] " + keywords[2] + "\n"), std::string::npos) << resumed.err;
  EXPECT_EQ(Companies(dir_.path() / "out.csv"), expected);
}

// How two exports differ, briefly: companies missing, extra and with other cells; empty when
// they are the same.
std::string Difference(const std::map<std::string, Record>& actual,
                       const std::map<std::string, Record>& expected) {
  std::vector<std::string> missing, extra, changed;
  for (const auto& [id, cells] : expected) {
    const auto it = actual.find(id);
    if (it == actual.end()) {
      missing.push_back(id);
    } else if (it->second != cells) {
      changed.push_back(id);
    }
  }
  for (const auto& [id, cells] : actual) {
    if (!expected.count(id)) extra.push_back(id);
  }
  std::string out;
  for (const auto& [what, ids] : {std::pair{"missing", &missing}, std::pair{"extra", &extra},
                                  std::pair{"changed", &changed}}) {
    if (ids->empty()) continue;
    out += std::string(what) + " " + std::to_string(ids->size()) + " (" + ids->front() + ") ";
  }
  return out;
}

// How often text occurs in s.
size_t Occurrences(const std::string& s, const std::string& text) {
  size_t n = 0;
  for (size_t at = s.find(text); at != std::string::npos; at = s.find(text, at + 1))
    ++n;
  return n;
}

// Two processes on one journal: the second is refused at once and the first ends as if alone.
TEST_F(JournalRun, ASecondRunOnAJournalInUseIsRefusedAtOnce) {
  const std::string keyword = "有限";
  std::vector<std::string> args = SiteArgs("1");
  args.insert(args.end(), {"-k", keyword, "--journal", "shared.journal"});
  const fs::path journal = dir_.path() / "shared.journal";

  std::atomic<bool> firstDone{false};
  Finished first;
  std::thread owner([&] {
    std::vector<std::string> a = args;
    a.insert(a.end(), {"-o", "first.csv"});
    first = RunCli(a, dir_.path());
    firstDone = true;
  });
  const auto deadline = Clock::now() + std::chrono::seconds(30);
  while (JournalRows(journal) <= 0 && Clock::now() < deadline && !firstDone)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));

  std::vector<std::string> a = args;
  a.insert(a.end(), {"-o", "second.csv"});
  const Finished second = RunCli(a, dir_.path());
  const bool refusedWhileFirstRan = !firstDone.load();
  owner.join();
  EXPECT_TRUE(refusedWhileFirstRan) << "the first run ended before the second was refused";
  EXPECT_EQ(second.exitCode, 1) << second.err;
  EXPECT_NE(second.err.find("in use"), std::string::npos) << second.err;
  EXPECT_FALSE(fs::exists(dir_.path() / "second.csv"));
  ASSERT_EQ(first.exitCode, 0) << first.err;
  EXPECT_EQ(Companies(dir_.path() / "first.csv").size(), site_->Search(keyword, "").size());
}

// The files of the process may not grow for a moment in the middle of the run (a file size limit
// set from outside, as a full disk would): the run goes on, says once that the journal is behind,
// and the journal catches up, so that the next run finds the harvest finished.
TEST_F(JournalRun, AMomentOfFullDiskIsCaughtUpAndToldOnce) {
  const std::string keyword = "电子";
  std::vector<std::string> args = SiteArgs("2");
  args.insert(args.end(), {"-k", keyword, "-o", "out.csv"});
  const Finished reference = RunCli(args, dir_.path());
  ASSERT_EQ(reference.exitCode, 0) << reference.err;
  const auto expected = Companies(dir_.path() / "out.csv");
  fs::remove(dir_.path() / "out.csv");

  args.insert(args.end(), {"--journal", "full.journal"});
  const fs::path journal = dir_.path() / "full.journal";
  enum { Before, Full, After } phase = Before;
  long fullSince = 0;
  auto tick = [&](pid_t pid) {
    rlimit limit{};
    if (phase == Before && JournalRows(journal) > 0) {
      // Small enough for every journal write, large enough for the (quiet) error stream.
      limit = {2048, RLIM_INFINITY};
      if (prlimit(pid, RLIMIT_FSIZE, &limit, nullptr) == 0) {
        phase = Full;
        fullSince = site_->RequestCount();
      }
    } else if (phase == Full && site_->RequestCount() - fullSince >= 40) {
      limit = {RLIM_INFINITY, RLIM_INFINITY};
      if (prlimit(pid, RLIMIT_FSIZE, &limit, nullptr) == 0) phase = After;
    }
  };
  const Finished run = RunCli(args, dir_.path(), {}, std::chrono::seconds(60), tick);
  ASSERT_EQ(phase, After) << "the run ended before the disk was full and free again";
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(Occurrences(run.err, "warning: the journal"), 1u) << run.err;
  EXPECT_EQ(Difference(Companies(dir_.path() / "out.csv"), expected), "");

  fs::remove(dir_.path() / "out.csv");
  const long before = site_->RequestCount();
  const Finished again = RunCli(args, dir_.path());
  ASSERT_EQ(again.exitCode, 0) << again.err;
  EXPECT_EQ(site_->RequestCount(), before) << "the journal did not catch up";
  EXPECT_EQ(Difference(Companies(dir_.path() / "out.csv"), expected), "");
}

// Result pages and contact pages that fail once: the journal knows what is missing, and the
// same command run again fetches exactly that, ending where an undisturbed run ends.
TEST_F(JournalRun, PagesThatFailedOnceAreFetchedByTheNextRun) {
  site_->Stop();
  SampleSiteOptions options;
  options.port = 0;
  options.companies = 600;
  site_ = std::make_unique<SampleSite>(options);
  SampleSite& site = *site_;
  std::mutex mutex;
  std::set<std::string> failedOnce;
  // The routes below use this test's locals: the server stops before they go.
  struct StopAtEnd {
    SampleSite& site;
    ~StopAtEnd() { site.Stop(); }
  } stopAtEnd{site};
  // Fails the first request for result pages 2 and 4 and for every fifth contact page.
  auto failFirst = [&](const std::string& what, bool eligible) {
    std::lock_guard lock(mutex);
    return eligible && failedOnce.insert(what).second;
  };
  const std::string hostPort = "127.0.0.1:";
  site.Server().Get(
      "/flaky/scom", [&](const httplib::Request& request, httplib::Response& response) {
        const std::string kw = request.get_param_value("kw");
        const std::string area = request.get_param_value("area");
        const std::string p = request.get_param_value("p");
        if (failFirst("p" + p, p == "2" || p == "4")) {
          response.status = 500;
          return;
        }
        response.set_content(
            RenderSearchPage(site.Search(kw, area), kw, area, p.empty() ? 1 : std::stoi(p),
                             hostPort + std::to_string(site.Port())),
            "text/html; charset=utf-8");
      });
  site.Server().Get(R"(/flaky/contact(\d+)\.html)", [&](const httplib::Request& request,
                                                        httplib::Response& response) {
    const int id = std::stoi(request.matches[1]);
    const SampleCompany* company = site.FindCompany(id);
    if (company == nullptr || failFirst("c" + std::to_string(id), id % 5 == 0)) {
      response.status = company ? 500 : 404;
      return;
    }
    response.set_content(RenderContactPage(*company, hostPort + std::to_string(site.Port())),
                         "text/html; charset=utf-8");
  });
  ASSERT_TRUE(site.Start());

  const std::string keyword = "有限";
  std::vector<std::string> args = SiteArgs();
  args.insert(args.end(), {"-k", keyword, "-o", "out.csv"});
  const Finished reference = RunCli(args, dir_.path());
  ASSERT_EQ(reference.exitCode, 0) << reference.err;
  const auto expected = Companies(dir_.path() / "out.csv");
  fs::remove(dir_.path() / "out.csv");

  std::vector<std::string> flaky = {
      "--search-url",
      "http://" + hostPort + std::to_string(site.Port()) + "/flaky/scom?kw=",
      "--company-base",
      "http://" + hostPort + std::to_string(site.Port()) + "/flaky/",
      "--link-marker",
      site.CompanyLinkMarker(),
      "-t",
      "4",
      "-q",
      "--retries",
      "0",
      "-k",
      keyword,
      "-o",
      "out.csv",
      "--journal",
      "flaky.journal"};
  const Finished first = RunCli(flaky, dir_.path());
  ASSERT_NE(first.exitCode, -1) << first.err;
  {
    std::lock_guard lock(mutex);
    ASSERT_GE(failedOnce.size(), 10u);
  }
  EXPECT_LT(Companies(dir_.path() / "out.csv").size(), expected.size());
  // The second run fetches the two result pages and the contact pages that failed; the
  // companies of those two pages meet their own first failures there, which the third run
  // takes up. Then the harvest is finished: nothing more is fetched.
  const Finished second = RunCli(flaky, dir_.path());
  ASSERT_EQ(second.exitCode, 0) << second.err;
  const Finished third = RunCli(flaky, dir_.path());
  ASSERT_EQ(third.exitCode, 0) << third.err;
  EXPECT_EQ(Difference(Companies(dir_.path() / "out.csv"), expected), "");
  const long before = site.RequestCount();
  const Finished fourth = RunCli(flaky, dir_.path());
  ASSERT_EQ(fourth.exitCode, 0) << fourth.err;
  EXPECT_EQ(site.RequestCount(), before);
  EXPECT_EQ(Difference(Companies(dir_.path() / "out.csv"), expected), "");
}

// What shaped the journal's rows may not change on resume; what only shapes the output may.
TEST_F(JournalRun, AResumeThatChangesWhatShapedTheRowsIsRefused) {
  const std::unique_ptr<SampleSite> otherSite = testing::StartedSampleSite(100);
  ASSERT_TRUE(otherSite);
  SampleSite& other = *otherSite;

  const std::string keyword = "电子";
  const fs::path journal = dir_.path() / "shape.journal";
  std::vector<std::string> base = SiteArgs();
  base.insert(base.end(), {"-k", keyword, "--journal", "shape.journal"});
  std::vector<std::string> first = base;
  first.insert(first.end(), {"-o", "out.csv"});
  ASSERT_EQ(RunCli(first, dir_.path()).exitCode, 0);
  const long rows = JournalRows(journal);
  ASSERT_GT(rows, 0);

  struct Change {
    const char* name;
    std::vector<std::string> extra;
    const char* named;  // what the message must name
  };
  const Change refused[] = {
      {"required field", {"--require", "fax"}, "require"},
      {"number swap", {"--no-swap"}, "swap"},
      {"strong mobile filter", {"--no-strong-mobile"}, "strong-mobile"},
      {"exclusion word", {"-x", "华"}, "华"},
      {"another site", testing::SiteArgs(other), "search-url"},
  };
  for (const Change& change : refused) {
    SCOPED_TRACE(change.name);
    std::vector<std::string> args = first;
    args.insert(args.end(), change.extra.begin(), change.extra.end());
    const long before = site_->RequestCount() + other.RequestCount();
    const Finished run = RunCli(args, dir_.path());
    EXPECT_EQ(run.exitCode, 1) << run.err;
    EXPECT_NE(run.err.find(change.named), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("new journal"), std::string::npos) << run.err;
    EXPECT_EQ(site_->RequestCount() + other.RequestCount(), before);
    EXPECT_EQ(JournalRows(journal), rows);
  }

  // Output, speed and patience may change; nothing is fetched again.
  std::vector<std::string> output = first;
  output.insert(output.end(), {"-t", "2", "--retries", "2", "--max-rate", "500", "-T", "20",
                               "--format", "xlsx", "-o", "out.xlsx"});
  long before = site_->RequestCount();
  Finished run = RunCli(output, dir_.path());
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(site_->RequestCount(), before);

  // A companies-only harvest followed by the full command: the details are fetched, under the
  // detail filters the full command brings.
  std::vector<std::string> companies = SiteArgs();
  companies.insert(companies.end(), {"-k", keyword, "--journal", "two.journal", "-o", "two.csv",
                                     "--companies-only"});
  ASSERT_EQ(RunCli(companies, dir_.path()).exitCode, 0);
  std::vector<std::string> full = SiteArgs();
  full.insert(full.end(),
              {"-k", keyword, "--journal", "two.journal", "-o", "full.csv", "--require", "fax"});
  before = site_->RequestCount();
  run = RunCli(full, dir_.path());
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_GE(site_->RequestCount() - before, rows);
  EXPECT_LT(Companies(dir_.path() / "full.csv").size(), static_cast<size_t>(rows));
  std::vector<std::string> reference = SiteArgs();
  reference.insert(reference.end(), {"-k", keyword, "-o", "reference.csv", "--require", "fax"});
  ASSERT_EQ(RunCli(reference, dir_.path()).exitCode, 0);
  EXPECT_EQ(
      Difference(Companies(dir_.path() / "full.csv"), Companies(dir_.path() / "reference.csv")),
      "");

  // A keyword added to the harvest.
  std::ofstream(dir_.path() / "more.txt") << keyword << "\n科技\n";
  std::vector<std::string> more = SiteArgs();
  more.insert(more.end(),
              {"--keywords", "more.txt", "--journal", "shape.journal", "-o", "more.csv"});
  run = RunCli(more, dir_.path());
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_GT(Companies(dir_.path() / "more.csv").size(), Companies(dir_.path() / "full.csv").size());
}

// Turns a journal into one of the first format, which had neither the record of what shaped the
// rows nor that of the result pages that arrived.
void ToFirstFormat(const fs::path& journal) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(journal.string().c_str(), &db), SQLITE_OK);
  EXPECT_EQ(sqlite3_exec(db, "DROP TABLE pages; DROP TABLE settings; PRAGMA user_version=1;",
                         nullptr, nullptr, nullptr),
            SQLITE_OK)
      << sqlite3_errmsg(db);
  sqlite3_close(db);
}

// A journal of the first format does not say which site and filters made its rows, so no
// resume can be checked against them: it is taken up only by a command that fetches nothing and
// asks for no filter the rows might not meet, and every other command is refused before any
// fetch, again and again.
TEST_F(JournalRun, AJournalOfTheFirstFormatIsResumedOnlyWhereNothingCanMix) {
  const std::unique_ptr<SampleSite> otherSite = testing::StartedSampleSite(100);
  ASSERT_TRUE(otherSite);
  SampleSite& other = *otherSite;

  const std::string keyword = "电子";
  // A finished harvest, and one whose details were never collected.
  std::vector<std::string> finished = SiteArgs();
  finished.insert(finished.end(), {"-k", keyword, "--journal", "done.journal", "-o", "done.csv"});
  ASSERT_EQ(RunCli(finished, dir_.path()).exitCode, 0);
  std::vector<std::string> half = SiteArgs();
  half.insert(half.end(),
              {"-k", keyword, "--journal", "half.journal", "-o", "half.csv", "--companies-only"});
  ASSERT_EQ(RunCli(half, dir_.path()).exitCode, 0);
  const auto done = Companies(dir_.path() / "done.csv");
  ASSERT_FALSE(done.empty());
  for (const char* name : {"done.journal", "half.journal"})
    ToFirstFormat(dir_.path() / name);
  const long doneRows = JournalRows(dir_.path() / "done.journal");
  const long halfRows = JournalRows(dir_.path() / "half.journal");

  struct Refused {
    const char* name;
    const char* journal;
    std::vector<std::string> args;
    std::vector<std::string> named;  // what the message must name
  };
  const std::vector<std::string> here = SiteArgs();
  const std::vector<std::string> there = testing::SiteArgs(other);
  auto with = [](std::vector<std::string> site, std::vector<std::string> more) {
    site.insert(site.end(), more.begin(), more.end());
    return site;
  };
  const Refused refused[] = {
      // Would write rows without a fax although every row must have one.
      {"a required field",
       "done.journal",
       with(here, {"-k", keyword, "--require", "fax"}),
       {"--require"}},
      {"number swap off", "done.journal", with(here, {"-k", keyword, "--no-swap"}), {"swap"}},
      // Would add companies from a site the journal cannot name.
      {"another keyword", "done.journal", with(here, {"-k", "科技"}), {"科技"}},
      {"another exclusion word",
       "done.journal",
       with(here, {"-k", keyword, "-x", "华"}),
       {keyword}},
      // Would give the names of one site the contacts of another.
      {"details from another site", "half.journal", with(there, {"-k", keyword}), {keyword}},
      {"details from the same site", "half.journal", with(here, {"-k", keyword}), {keyword}},
  };
  for (const Refused& c : refused) {
    SCOPED_TRACE(c.name);
    // Refused the second time as well: a refusal leaves nothing that would let it through.
    for (int attempt = 0; attempt < 2; ++attempt) {
      std::vector<std::string> args = c.args;
      args.insert(args.end(), {"-q", "--journal", c.journal, "-o", "out.csv"});
      const long before = site_->RequestCount() + other.RequestCount();
      const Finished run = RunCli(args, dir_.path());
      EXPECT_EQ(run.exitCode, 1) << run.err;
      for (const std::string& named : c.named)
        EXPECT_NE(run.err.find(named), std::string::npos) << run.err;
      EXPECT_NE(run.err.find("earlier version"), std::string::npos) << run.err;
      EXPECT_NE(run.err.find("new journal"), std::string::npos) << run.err;
      EXPECT_EQ(site_->RequestCount() + other.RequestCount(), before);
      EXPECT_FALSE(fs::exists(dir_.path() / "out.csv"));
    }
  }
  EXPECT_EQ(JournalRows(dir_.path() / "done.journal"), doneRows);
  EXPECT_EQ(JournalRows(dir_.path() / "half.journal"), halfRows);

  // What it holds can be exported again: every search of the command finished, no filter asked
  // for; the site options do not matter when nothing is fetched.
  const std::vector<std::string> accepted[] = {
      {"-k", keyword},
      with(there, {"-k", keyword}),
      {"-k", keyword, "--companies-only"},
  };
  for (const auto& command : accepted) {
    SCOPED_TRACE(::testing::PrintToString(command));
    std::vector<std::string> args = command;
    args.insert(args.end(), {"-q", "--journal", "done.journal", "-o", "again.csv"});
    const long before = site_->RequestCount() + other.RequestCount();
    const Finished run = RunCli(args, dir_.path());
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(site_->RequestCount() + other.RequestCount(), before);
    EXPECT_EQ(Difference(Companies(dir_.path() / "again.csv"), done), "");
  }
  // An export again took nothing for the journal's settings: another keyword is still refused.
  std::vector<std::string> more = with(there, {"-k", "科技"});
  more.insert(more.end(), {"-q", "--journal", "done.journal", "-o", "out.csv"});
  const long before = other.RequestCount();
  EXPECT_EQ(RunCli(more, dir_.path()).exitCode, 1);
  EXPECT_EQ(other.RequestCount(), before);
}

// Keyword files in UTF-8 (with or without a byte order mark) or GBK search what they say; a
// file that is neither, or that holds what code page 936 cannot carry, is refused before any
// fetch.
TEST_F(JournalRun, KeywordFilesAreReadAsUtf8OrGbkAndCheckedLikeAKeyword) {
  std::vector<std::string> args = SiteArgs();
  args.insert(args.end(), {"--keywords", "k.txt", "-o", "out.csv", "--companies-only"});
  const std::string text = "电子\n科技\t深圳\n";
  std::ofstream(dir_.path() / "k.txt", std::ios::binary) << text;
  ASSERT_EQ(RunCli(args, dir_.path()).exitCode, 0);
  const auto expected = Companies(dir_.path() / "out.csv");
  ASSERT_FALSE(expected.empty());

  struct Case {
    const char* name;
    std::string bytes;
    int exitCode;
    std::vector<std::string> named;  // texts the message must hold
  };
  const Text gbk = Utf8ToAnsi(text);
  const Case cases[] = {
      {"utf-8 with bom", "\xEF\xBB\xBF" + text, 0, {}},
      {"gbk", std::string(gbk.data(), gbk.size()), 0, {}},
      {"character gbk cannot carry", "电子\n𠮷野家\n", 2, {"line 2", "𠮷"}},
      {"neither utf-8 nor gbk", std::string("\xFF\xFE\x35\x75\x50\x5B\n", 7), 2, {"k.txt"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(dir_.path() / "out.csv");
    std::ofstream(dir_.path() / "k.txt", std::ios::binary | std::ios::trunc) << c.bytes;
    const long before = site_->RequestCount();
    const Finished run = RunCli(args, dir_.path());
    EXPECT_EQ(run.exitCode, c.exitCode) << run.err;
    for (const std::string& named : c.named)
      EXPECT_NE(run.err.find(named), std::string::npos) << run.err;
    if (c.exitCode == 0) {
      EXPECT_EQ(Difference(Companies(dir_.path() / "out.csv"), expected), "");
    } else {
      EXPECT_EQ(site_->RequestCount(), before);
    }
  }
}

// An output that is the journal, by name or through a link, is refused before anything else.
TEST_F(JournalRun, AnOutputThatIsTheJournalIsRefused) {
  std::vector<std::string> args = SiteArgs();
  args.insert(args.end(), {"-k", "电子", "--companies-only", "--journal", "j.journal"});
  std::vector<std::string> make = args;
  make.insert(make.end(), {"-o", "out.csv"});
  ASSERT_EQ(RunCli(make, dir_.path()).exitCode, 0);
  const std::string bytes = ReadFile(dir_.path() / "j.journal");
  fs::create_symlink("j.journal", dir_.path() / "link.csv");
  fs::create_directory(dir_.path() / "sub");
  // The journal's write-ahead log and shared memory go with it when it closes: a file written
  // there would be gone once the run ends.
  for (const std::string output : {"j.journal", "link.csv", "sub/../j.journal", "j.journal-wal",
                                   "j.journal-shm", "sub/../j.journal-wal"}) {
    SCOPED_TRACE(output);
    std::vector<std::string> run = args;
    run.insert(run.end(), {"-o", output});
    const long before = site_->RequestCount();
    const Finished refused = RunCli(run, dir_.path());
    EXPECT_EQ(refused.exitCode, 2) << refused.err;
    EXPECT_NE(refused.err.find("journal"), std::string::npos) << refused.err;
    EXPECT_EQ(site_->RequestCount(), before);
    EXPECT_EQ(ReadFile(dir_.path() / "j.journal"), bytes);
    EXPECT_FALSE(fs::exists(dir_.path() / "j.journal-wal"));
    EXPECT_FALSE(fs::exists(dir_.path() / "j.journal-shm"));
  }
  // Not there yet: the same name for both is refused as well.
  std::vector<std::string> fresh = SiteArgs();
  fresh.insert(fresh.end(), {"-k", "电子", "--journal", "new.journal", "-o", "new.journal"});
  EXPECT_EQ(RunCli(fresh, dir_.path()).exitCode, 2);
  EXPECT_FALSE(fs::exists(dir_.path() / "new.journal"));
  fs::create_symlink("new.journal", dir_.path() / "dangling.csv");
  fresh.back() = "dangling.csv";
  EXPECT_EQ(RunCli(fresh, dir_.path()).exitCode, 2);
  EXPECT_FALSE(fs::exists(dir_.path() / "new.journal"));
}

// About forty kills at random moments across a keyword batch, the disk full for a moment now and
// then (a file size limit set from outside, sometimes still in force when the kill comes), and
// each time the same command again: the last run ends where an uninterrupted run ends, and the
// export's folder keeps no temporary file of the killed exports.
TEST_F(JournalRun, FortyRandomKillsAndAFullDiskEndInTheUninterruptedExport) {
  const std::vector<std::string> keywords = {"电子", "科技", "深圳"};
  std::ofstream(dir_.path() / "batch.txt") << keywords[0] << "\n"
                                           << keywords[1] << "\n"
                                           << keywords[2] << "\n";
  std::vector<std::string> args = SiteArgs("4");
  args.insert(args.end(), {"--keywords", "batch.txt", "-o", "out.csv"});
  const long before = site_->RequestCount();
  const Finished reference = RunCli(args, dir_.path());
  ASSERT_EQ(reference.exitCode, 0) << reference.err;
  const auto expected = Companies(dir_.path() / "out.csv");
  ASSERT_GT(expected.size(), 100u);
  // Kills spread so that the batch is still under way at the last of them.
  const long mostBeforeKill = std::max(4L, (site_->RequestCount() - before) / 30);
  fs::remove(dir_.path() / "out.csv");

  args.insert(args.end(), {"--journal", "batch.journal"});
  std::mt19937 random(20261212);
  int kills = 0;
  int fullMoments = 0;
  int finishedEarly = 0;
  const auto started = Clock::now();
  for (int round = 0; round < 40; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    // The killed run's last requests may still reach the site after its end; counted as this
    // round's, they would fill the disk before this run has opened its journal.
    long base = site_->RequestCount();
    for (int wait = 0; wait < 100; ++wait) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      const long now = site_->RequestCount();
      if (now == base) break;
      base = now;
    }
    const long killAfter = std::uniform_int_distribution<long>(0, mostBeforeKill)(random);
    const auto killAt =
        Clock::now() + std::chrono::milliseconds(std::uniform_int_distribution<int>(0, 60)(random));
    // Every fourth round the disk is full from one moment to a later one, or until the kill;
    // not before the first fetch, since a journal that cannot be opened stops the run at once.
    const bool full = round % 4 == 1 && killAfter > 0;
    const long fullFrom = std::max(1L, killAfter / 3);
    const long fullTo = round % 8 == 1 ? killAfter + 1000 : (killAfter * 2) / 3;
    bool limited = false;
    auto tick = [&](pid_t pid) {
      if (!full) return;
      const long done = site_->RequestCount() - base;
      rlimit limit{};
      if (!limited && done >= fullFrom && done < fullTo) {
        limit = {2048, RLIM_INFINITY};
        if (prlimit(pid, RLIMIT_FSIZE, &limit, nullptr) == 0) {
          limited = true;
          ++fullMoments;
        }
      } else if (limited && done >= fullTo) {
        limit = {RLIM_INFINITY, RLIM_INFINITY};
        if (prlimit(pid, RLIMIT_FSIZE, &limit, nullptr) == 0) limited = false;
      }
    };
    auto killWhen = [&] {
      return killAfter == 0 ? Clock::now() >= killAt : site_->RequestCount() - base >= killAfter;
    };
    const Finished run = RunCli(args, dir_.path(), killWhen, std::chrono::seconds(60), tick);
    if (run.exitCode == -1) {
      ++kills;
    } else {
      ++finishedEarly;
      ASSERT_EQ(run.exitCode, 0) << run.err;
    }
  }
  const Finished last = RunCli(args, dir_.path());
  ASSERT_EQ(last.exitCode, 0) << last.err;
  EXPECT_EQ(Difference(Companies(dir_.path() / "out.csv"), expected), "");
  EXPECT_GE(kills, 35) << finishedEarly << " runs ended before their kill";
  EXPECT_GE(fullMoments, 5);
  for (const auto& entry : fs::directory_iterator(dir_.path())) {
    const std::string name = entry.path().filename().string();
    EXPECT_FALSE(name.starts_with(".qorvex-")) << name;
  }
  // Bounded: forty short runs, not forty harvests.
  EXPECT_LT(Clock::now() - started, std::chrono::minutes(3));
}

}  // namespace
}  // namespace qorvex::cli
