// Harvests that outlive their process: the built qorvex-cli killed with SIGKILL at chosen moments
// and started again with the same command, against the sample site served (slowly) from this
// process; refused journals; keyword batches.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "sample-site/sample_site.h"

extern char** environ;

namespace qorvex::cli {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

class TempDir {
 public:
  TempDir() {
    std::string pattern = (fs::temp_directory_path() / "qorvex-journal-XXXXXX").string();
    if (mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  ~TempDir() {
    std::error_code ignored;
    if (!path_.empty()) fs::remove_all(path_, ignored);
  }
  const fs::path& Path() const { return path_; }

 private:
  fs::path path_;
};

struct Finished {
  int exitCode = -1;  // -1: killed, or did not exit in time
  std::string out;
  std::string err;
};

// qorvex-cli in dir, its output streams going to files there. Runs until it exits, or until
// killWhen says so (then it gets SIGKILL), or until the time limit.
Finished RunCli(const std::vector<std::string>& args, const fs::path& dir,
                const std::function<bool()>& killWhen = {},
                std::chrono::seconds limit = std::chrono::seconds(60)) {
  const fs::path outPath = dir / "stdout.txt";
  const fs::path errPath = dir / "stderr.txt";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outPath.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errPath.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
  std::vector<std::string> strings = {QORVEX_CLI_PATH};
  strings.insert(strings.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& s : strings)
    argv.push_back(s.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, QORVEX_CLI_PATH, &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  Finished finished;
  if (spawned != 0) return finished;

  const auto deadline = Clock::now() + limit;
  int status = 0;
  for (;;) {
    const pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid) break;
    if ((killWhen && killWhen()) || Clock::now() > deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  if (WIFEXITED(status)) finished.exitCode = WEXITSTATUS(status);
  finished.out = ReadFile(outPath);
  finished.err = ReadFile(errPath);
  return finished;
}

using Record = std::vector<std::string>;

// CSV text: records end in CR LF, quoted fields may hold commas, quotes and line breaks.
std::optional<std::vector<Record>> ParseCsv(std::string_view text) {
  std::vector<Record> records;
  Record record;
  std::string field;
  bool quoted = false;
  bool afterQuote = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (quoted) {
      if (c != '"') {
        field += c;
      } else if (i + 1 < text.size() && text[i + 1] == '"') {
        field += '"';
        ++i;
      } else {
        quoted = false;
        afterQuote = true;
      }
      continue;
    }
    if (c == '"' && field.empty() && !afterQuote) {
      quoted = true;
    } else if (c == ',') {
      record.push_back(std::move(field));
      field.clear();
      afterQuote = false;
    } else if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
      record.push_back(std::move(field));
      field.clear();
      records.push_back(std::move(record));
      record.clear();
      afterQuote = false;
      ++i;
    } else if (afterQuote) {
      return std::nullopt;
    } else {
      field += c;
    }
  }
  if (quoted || !field.empty() || !record.empty()) return std::nullopt;
  return records;
}

// An export's companies by ID, each with its cells after 序. Fails the test on a malformed
// file, a duplicated ID or a 序 column that is not 1..n.
std::map<std::string, Record> Companies(const fs::path& csv) {
  std::map<std::string, Record> byId;
  const auto records = ParseCsv(ReadFile(csv));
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
    SampleSiteOptions options;
    options.port = 0;
    // Slow enough that a kill lands inside a run, quick enough for a test.
    options.latencyMs = 8;
    options.companies = 600;
    site_ = std::make_unique<SampleSite>(options);
    ASSERT_TRUE(site_->Start());
    ASSERT_FALSE(dir_.Path().empty());
  }

  std::vector<std::string> SiteArgs(const std::string& threads = "4") const {
    return {"--search-url",
            site_->SearchUrlPrefix(),
            "--company-base",
            site_->CompanyPageBase(),
            "--link-marker",
            site_->CompanyLinkMarker(),
            "-t",
            threads,
            "-q"};
  }

  // The number of requests the site has answered since `base` is at least n.
  std::function<bool()> AfterRequests(long base, long n) const {
    return [this, base, n] { return site_->RequestCount() - base >= n; };
  }

  std::unique_ptr<SampleSite> site_;
  TempDir dir_;
};

// Rows in a journal that another process is writing; -1 when it cannot be read.
long JournalRows(const fs::path& path) {
  sqlite3* db = nullptr;
  long rows = -1;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT count(*) FROM rows", -1, &statement, nullptr) == SQLITE_OK &&
        sqlite3_step(statement) == SQLITE_ROW) {
      rows = sqlite3_column_int(statement, 0);
    }
    sqlite3_finalize(statement);
  }
  sqlite3_close(db);
  return rows;
}

// Killed during the search, during the details and during the export, then started again with
// the same command: the export holds what an uninterrupted run's holds.
TEST_F(JournalRun, KilledAtAnyStageResumesToTheSameExport) {
  const std::string keyword = "有限";
  const long matches = static_cast<long>(site_->Search(keyword, "").size());
  const long pages = (matches + 19) / 20;
  ASSERT_GE(pages, 20);
  const fs::path out = dir_.Path() / "out.csv";
  const fs::path journal = dir_.Path() / "run.journal";

  // What uninterrupted runs export, with and without the details.
  std::map<bool, std::map<std::string, Record>> expected;
  for (const bool companiesOnly : {false, true}) {
    std::vector<std::string> args = SiteArgs();
    args.insert(args.end(), {"-k", keyword, "-o", "out.csv"});
    if (companiesOnly) args.push_back("--companies-only");
    const Finished reference = RunCli(args, dir_.Path());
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
    const Finished killed = RunCli(args, dir_.Path(), killWhen);
    if (reader.joinable()) reader.join();
    EXPECT_EQ(killed.exitCode, -1) << "the run ended before the kill: " << killed.err;
    const long kept = JournalRows(journal);
    EXPECT_GT(kept, 0);
    fs::remove(out);

    const Finished resumed = RunCli(args, dir_.Path());
    ASSERT_EQ(resumed.exitCode, 0) << resumed.err;
    EXPECT_EQ(resumed.out, "out.csv\n");
    EXPECT_EQ(Companies(out), expected[moment.companiesOnly]);

    // Once more: a finished harvest fetches nothing again and exports the same companies.
    const long before = site_->RequestCount();
    const Finished again = RunCli(args, dir_.Path());
    ASSERT_EQ(again.exitCode, 0) << again.err;
    EXPECT_EQ(site_->RequestCount(), before);
    EXPECT_EQ(Companies(out), expected[moment.companiesOnly]);
  }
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
    const fs::path journal = dir_.Path() / "bad.journal";
    std::ofstream(journal, std::ios::binary) << c.bytes;
    std::vector<std::string> args = SiteArgs();
    args.insert(args.end(), {"-k", "有限", "-o", "out.csv", "--journal", "bad.journal"});
    const long before = site_->RequestCount();
    const Finished run = RunCli(args, dir_.Path());
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.err.find("bad.journal"), std::string::npos) << run.err;
    EXPECT_EQ(ReadFile(journal), c.bytes);
    EXPECT_FALSE(fs::exists(dir_.Path() / "out.csv"));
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

  std::ofstream(dir_.Path() / "batch.txt") << keywords[0] << "\n"
                                           << keywords[1] << "\r\n\n"
                                           << keywords[2] << "\t\n";
  std::vector<std::string> args = SiteArgs("1");
  args.insert(args.end(), {"--keywords", "batch.txt", "-o", "out.csv"});
  const Finished reference = RunCli(args, dir_.Path());
  ASSERT_EQ(reference.exitCode, 0) << reference.err;
  const auto expected = Companies(dir_.Path() / "out.csv");
  EXPECT_EQ(expected.size(), union_.size());
  for (const auto& [id, cells] : expected) {
    const SampleCompany* company = site_->FindCompany(std::stoi(id.substr(2)));
    ASSERT_NE(company, nullptr) << id;
    EXPECT_EQ(company->key, id);
  }
  fs::remove(dir_.Path() / "out.csv");

  args.insert(args.end(), {"--journal", "batch.journal"});
  // In the second keyword's details: the first keyword is done, search and details.
  const long inSecond = 1 + pages[0] + added[0] + 1 + pages[1] + added[1] * 3 / 4;
  const Finished killed = RunCli(args, dir_.Path(), AfterRequests(site_->RequestCount(), inSecond));
  EXPECT_EQ(killed.exitCode, -1) << killed.err;

  std::vector<std::string> loud = args;
  loud.erase(std::find(loud.begin(), loud.end(), "-q"));
  const Finished resumed = RunCli(loud, dir_.Path());
  ASSERT_EQ(resumed.exitCode, 0) << resumed.err;
  EXPECT_NE(resumed.err.find("[1/3] " + keywords[0] + ": finished before, skipped"),
            std::string::npos)
      << resumed.err;
  EXPECT_NE(resumed.err.find("[2/3] " + keywords[1] + "\n"), std::string::npos) << resumed.err;
  EXPECT_NE(resumed.err.find("[3/3] " + keywords[2] + "\n"), std::string::npos) << resumed.err;
  EXPECT_EQ(Companies(dir_.Path() / "out.csv"), expected);
}

}  // namespace
}  // namespace qorvex::cli
