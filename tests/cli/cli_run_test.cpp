// End-to-end runs of the built qorvex-cli against the sample site served from this process.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cli/options.h"
#include "sample-site/sample_site.h"
#include "tests/cli/cli_command.h"
#include "tests/support/child_process.h"
#include "tests/support/csv_reader.h"
#include "tests/support/files.h"
#include "tests/support/xlsx_reader.h"
#include "text/codepage.h"
#include "text/text.h"

namespace qorvex::cli {
namespace {

namespace fs = std::filesystem;
using Record = testing::CsvRecord;

// 序,ID,公司名,联系人,手机,电话,传真,邮箱,QQ,地址 in code page 936
const std::string kHeaderGbk =
    "\xD0\xF2,ID,\xB9\xAB\xCB\xBE\xC3\xFB,\xC1\xAA\xCF\xB5\xC8\xCB,\xCA\xD6\xBB\xFA,"
    "\xB5\xE7\xBB\xB0,\xB4\xAB\xD5\xE6,\xD3\xCA\xCF\xE4,QQ,\xB5\xD8\xD6\xB7";
// The same ten columns as kHeaderGbk, for files written with --encoding utf-8. Rows compares the
// header byte for byte, so both constants have to change together whenever a column is added,
// renamed or moved.
const std::string kHeaderUtf8 = "序,ID,公司名,联系人,手机,电话,传真,邮箱,QQ,地址";

// When to interrupt a run (polled while it runs) and how many SIGINTs to send then.
struct Interruption {
  // Left empty, as in RunCli's default argument, it means the run is never interrupted and no
  // watch is installed.
  std::function<bool()> when;
  // With 2, the second SIGINT follows the first after 200 ms, which is how
  // SecondInterruptEndsAtOnce asks for an immediate end.
  int signals = 1;
};

// Adds to the outcome of a child process the moment it was interrupted, so a test can measure how
// long the program took to end after Ctrl-C.
struct CliRun : testing::ChildRun {
  // Stays empty when the condition never came true before the program ended. The interrupt tests
  // assert that it has a value before they judge anything else, since a run that simply finished
  // would prove nothing.
  std::optional<std::chrono::steady_clock::time_point> interruptedAt;
};

// Runs the program with a bounded wait, collecting both output streams.
CliRun RunCli(const std::vector<std::string>& args, const std::string& workDir = {},
              std::chrono::seconds limit = std::chrono::seconds(60),
              const Interruption& interruption = {}) {
  // Declared before the command because the watch writes into it by reference while RunChild is
  // still running.
  CliRun run;
  testing::ChildCommand command = testing::CliCommand(args, workDir, limit);
  if (interruption.when) {
    // Holds run and interruption by reference. That works because the watch is used only inside
    // the RunChild call below, while both are still alive.
    command.watch = [&](testing::RunningChild& child) {
      // The watch is polled repeatedly, so a set interruptedAt doubles as the mark that the
      // signals have been sent. Without it every later poll would send them again.
      if (run.interruptedAt || !interruption.when()) return;
      // Taken before the first signal, so a time measured from here includes the 200 ms pause
      // between two signals.
      run.interruptedAt = std::chrono::steady_clock::now();
      for (int i = 0; i < interruption.signals; ++i) {
        // Apart, as keys are pressed: signals that arrive together count as one.
        if (i > 0) std::this_thread::sleep_for(std::chrono::milliseconds(200));
        child.Interrupt();
      }
    };
  }
  // Assigns only the ChildRun part. The watch has filled in interruptedAt by the time RunChild
  // returns, and building a whole new CliRun from the result would lose it.
  static_cast<testing::ChildRun&>(run) = testing::RunChild(command);
  return run;
}

// Result pages at 20 companies each, rounded up: 30 companies give 49 / 20 = 2 pages, 40 give 59 /
// 20 = 2, 41 give 3, and none give 0.
int PagesFor(size_t companies) {
  return static_cast<int>((companies + 19) / 20);
}

// Builds the summary line the program prints on standard error. Summary(2, 30, 30, 0, 30) gives
// "共2页 共30条 第30条 过滤0条 有效30条". The text carries no line end, so a caller that wants to check that
// nothing follows on the line adds "\n" itself.
std::string Summary(int pages, int total, int processed, int filtered, int valid) {
  return "共" + std::to_string(pages) + "页 共" + std::to_string(total) + "条 第" +
         std::to_string(processed) + "条 过滤" + std::to_string(filtered) + "条 有效" +
         std::to_string(valid) + "条";
}

// The companies of a stand-in search route: a few real ones renamed so that their names hold
// the signs a CSV field must be quoted for.
std::vector<SampleCompany> OddCompanies(const std::vector<SampleCompany>& all) {
  // Needs at least 25 companies in the list; the suite creates 300. At 20 to a page, 25 fill one
  // page and part of a second, so the odd name at index 22 is met on the second page.
  std::vector<SampleCompany> odd(all.begin(), all.begin() + 25);
  odd[0].name = "Comma, Trading Co";
  odd[1].name = "Say \"Hi\" Ltd";
  odd[22].name = "A,B,C";
  for (SampleCompany& c : odd) {
    // Runs after the three renames, so those names get the prefix too: "A,B,C" becomes "Zq A,B,C".
    // NoResultWritesNoFile relies on this when it excludes every company with -x Zq.
    c.name = "Zq " + c.name;  // one word that every name holds
    c.longLink = false;
  }
  return odd;
}

// One sample site serves all tests of the suite, and its request counters only ever grow. A test
// therefore notes a counter before its run and looks at the difference. Files are kept apart by
// dir_, which is new for each test.
class CliRunTest : public ::testing::Test {
 protected:
  // The order matters: the site must exist before odd_ can be made from its companies, and the
  // counter and odd_ must exist before the server starts, since the handlers use them. All extra
  // routes are registered before Start.
  static void SetUpTestSuite() {
    SampleSiteOptions options;
    // No fixed port is chosen here. Everything that needs the number asks site_->Port() when it
    // builds an address.
    options.port = 0;
    options.seed = 1;
    options.companies = 300;
    site_ = new SampleSite(options);
    // Atomic because the request handlers add to it on the server's threads while the test thread
    // reads it from the watch of a running child.
    slowContactRequests_ = new std::atomic<long>(0);
    odd_ = new std::vector<SampleCompany>(OddCompanies(site_->Companies()));

    // The page number of a request, counted from 1. A missing p gives 1, and so does text that is
    // no number, because atoi returns 0 for it and anything below 1 is raised to 1.
    auto pageOf = [](const httplib::Request& request) {
      const int page = request.has_param("p") ? std::atoi(request.get_param_value("p").c_str()) : 1;
      return page < 1 ? 1 : page;
    };
    // A function rather than a string, so the port is read when a request is answered. At this
    // point the server has not been started yet.
    auto hostPort = [] { return "127.0.0.1:" + std::to_string(site_->Port()); };
    // The handlers copy pageOf and hostPort with [=], because both are locals that are gone once
    // this function returns. The static members are not copied but read afresh at each request.
    site_->Server().Get(
        "/odd/scom", [=](const httplib::Request& request, httplib::Response& reply) {
          // The keyword and area of the request are ignored: any search on this route finds all
          // the odd companies. That is why the tests can search it for just "x".
          std::vector<const SampleCompany*> matches;
          for (const SampleCompany& c : *odd_)
            matches.push_back(&c);
          reply.set_content(RenderSearchPage(matches, "", "", pageOf(request), hostPort()),
                            "text/html; charset=utf-8");
        });
    // The summary claims more companies than the pages deliver.
    site_->Server().Get(
        "/stall/scom", [=](const httplib::Request& request, httplib::Response& reply) {
          // Also ignores what was searched for. The list needs at least 30 entries, or the range
          // below would run past its end.
          const auto all = site_->Search("", "");
          const std::vector<const SampleCompany*> matches(all.begin(), all.begin() + 30);
          std::string page = RenderSearchPage(matches, "", "", pageOf(request), hostPort());
          // The "<" after the number makes sure the whole number is matched, so a longer one that
          // merely starts with 30 is left alone. Only the first place found is changed, from 30 to
          // 35, while the page links and companies remain those of 30.
          const std::string claimed = "<span class=\"n\">30<";
          const size_t at = page.find(claimed);
          if (at != std::string::npos) page.replace(at, claimed.size(), "<span class=\"n\">35<");
          reply.set_content(page, "text/html; charset=utf-8");
        });
    // Answers only after three seconds.
    site_->Server().Get(
        "/slow/scom", [=](const httplib::Request& request, httplib::Response& reply) {
          // Longer than the one second that the "slower than the time limit" case allows with -T
          // 1, so that request times out before any answer is sent.
          std::this_thread::sleep_for(std::chrono::seconds(3));
          reply.set_content(
              RenderSearchPage(site_->Search("", ""), "", "", pageOf(request), hostPort()),
              "text/html; charset=utf-8");
        });
    // Contact pages that take their time: /slowco/<ms>/<page>.html.
    site_->Server().Get(R"(/slowco/(\d+)/(.+)\.html)", [=](const httplib::Request& request,
                                                           httplib::Response& reply) {
      // Counted on arrival, before the wait, so the number includes pages still being prepared.
      // The interrupt tests use it to send Ctrl-C while requests are under way.
      slowContactRequests_->fetch_add(1);
      // The route's pattern admits only digits in this place, so stoi always has a number to read.
      std::this_thread::sleep_for(std::chrono::milliseconds(std::stoi(request.matches[1])));
      for (const SampleCompany& c : site_->Companies()) {
        // A company's contact page is named after its key with "qv" replaced by "contact".
        // FailedContactPagesAreCountedAndListedButTheRowsAreWritten builds its expected addresses
        // by the same rule.
        if (ReplaceAll(c.key, "qv", "contact") == std::string(request.matches[2])) {
          reply.set_content(RenderContactPage(c, hostPort()), "text/html; charset=utf-8");
          return;
        }
      }
      // Reached when no company's page has the name asked for.
      reply.status = 404;
    });
    site_->Server().Get("/blank/.*", [](const httplib::Request&, httplib::Response& reply) {
      // The company's contact page, with every field empty.
      reply.set_content(
          "<html><body><ul><li><font color=\"#666\">联系人:</font></li></ul></body></html>",
          "text/html; charset=utf-8");
    });
    // A fatal failure here means no address of the site can work, so nothing in the suite could be
    // judged.
    ASSERT_TRUE(site_->Start());
  }

  // The site is deleted first because its handlers use the counter and odd_. Freeing those earlier
  // could leave a request reading memory that is gone.
  static void TearDownTestSuite() {
    delete site_;
    site_ = nullptr;
    delete slowContactRequests_;
    slowContactRequests_ = nullptr;
    delete odd_;
    odd_ = nullptr;
  }

  // The options that point the program at the sample site: search address, base of the contact
  // pages and the marker of company links, plus -q. The search address ends in "?kw=" because the
  // program appends the keyword to it. Another searchPath selects one of the extra routes while
  // contact pages stay on the normal one.
  static std::vector<std::string> SiteArgs(const std::string& searchPath = "scom") {
    const std::string base = "http://127.0.0.1:" + std::to_string(site_->Port()) + "/";
    return {"--search-url",
            base + searchPath + "?kw=",
            "--company-base",
            base,
            "--link-marker",
            "127.0.0.1:" + std::to_string(site_->Port()) + "/",
            "-q"};
  }

  // Puts the site's options after those of the test. An option the test wants to override, such as
  // --company-base, must therefore be added to the result of this call and not passed into it.
  static std::vector<std::string> Args(std::vector<std::string> args,
                                       const std::string& searchPath = "scom") {
    for (std::string& s : SiteArgs(searchPath))
      args.push_back(std::move(s));
    return args;
  }

  // The rows of a written file after its header; fails the test when the file is malformed.
  static std::vector<Record> Rows(const std::string& bytes, const std::string& header) {
    // Used for both encodings. The caller passes the matching header and, for UTF-8, removes the
    // byte order mark first, since the header has to start at the first byte.
    const auto records = testing::ParseCsv(bytes);
    EXPECT_TRUE(records.has_value()) << "not well-formed CSV";
    // Returns no rows after the failure has been recorded. Fatal assertions cannot be used in a
    // function that returns a value, so callers assert the row count themselves before they index
    // into the rows.
    if (!records || records->empty()) return {};
    // The two extra bytes are the CRLF that must end the header line.
    EXPECT_EQ(bytes.substr(0, header.size() + 2), header + "\r\n");
    std::vector<Record> rows(records->begin() + 1, records->end());
    for (size_t i = 0; i < rows.size(); ++i) {
      EXPECT_EQ(rows[i].size(), 10u) << "row " << i;
      // The first column numbers the rows from 1 without gaps, whatever was filtered out before
      // writing. The check for an empty row keeps a malformed one from being indexed.
      EXPECT_EQ(rows[i].empty() ? "" : rows[i][0], std::to_string(i + 1)) << "序 of row " << i;
    }
    return rows;
  }

  // The rows of a file written in code page 936, after its header; fails the test when the file
  // is missing or malformed.
  static std::vector<Record> FileRows(const fs::path& file) {
    // A missing file is reported as a failure and yields no rows, so a test that goes on sees 0
    // rows instead of reading through an empty optional.
    const auto bytes = testing::ReadFileIfAny(file);
    if (!bytes) {
      ADD_FAILURE() << "no file " << file;
      return {};
    }
    return Rows(*bytes, kHeaderGbk);
  }

  // Contact pages from a route that answers every one with a contact page whose fields are empty.
  static std::vector<std::string> WithBlankContactPages(std::vector<std::string> args) {
    // This second --company-base comes after the one from SiteArgs and takes its place, so the
    // arguments passed in must already be the result of Args.
    args.push_back("--company-base");
    args.push_back("http://127.0.0.1:" + std::to_string(site_->Port()) + "/blank/");
    return args;
  }

  // Looks up companies by the key found in column 1 of a row. The pointers belong to the site's
  // directory and are not copies, so the map must not outlive the site.
  static std::map<std::string, const SampleCompany*> ByKey(
      const std::vector<const SampleCompany*>& companies) {
    std::map<std::string, const SampleCompany*> map;
    for (const SampleCompany* c : companies)
      map[c->key] = c;
    return map;
  }

  // Contact pages from the slow route, each answered after the given time.
  static std::vector<std::string> WithSlowContactPages(std::vector<std::string> args, int ms) {
    // Works like WithBlankContactPages by overriding the base. With ms = 200 the program asks for
    // "/slowco/200/" followed by the page name, and the route reads the delay back out of the
    // address.
    args.push_back("--company-base");
    args.push_back("http://127.0.0.1:" + std::to_string(site_->Port()) + "/slowco/" +
                   std::to_string(ms) + "/");
    return args;
  }

  // gtest builds a new fixture object for each test, so every test starts with its own folder and
  // a file left by one cannot satisfy another.
  testing::TempDir dir_{"qorvex-cli"};
  static SampleSite* site_;
  static std::vector<SampleCompany>* odd_;
  static std::atomic<long>* slowContactRequests_;
};

SampleSite* CliRunTest::site_ = nullptr;
std::vector<SampleCompany>* CliRunTest::odd_ = nullptr;
std::atomic<long>* CliRunTest::slowContactRequests_ = nullptr;

TEST_F(CliRunTest, FullRunWritesEveryCompanyWithItsContactFields) {
  const fs::path output = dir_.path() / "out.csv";
  // Number options off, so every field must come through exactly as the site shows it.
  const CliRun run =
      RunCli(Args({"-k", "手机", "--no-swap", "--no-strong-mobile", "-o", output.string()}));
  // Checked before the exit status, so a run stopped at its time limit is reported as such and not
  // as a wrong status.
  ASSERT_FALSE(run.timedOut);
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(run.out, output.string() + "\n");

  const auto matches = site_->Search("手机", "");
  // More than 20 matches mean at least two result pages, so following the pages is covered as
  // well.
  ASSERT_GT(matches.size(), 20u) << "the keyword should find several pages";
  const int n = static_cast<int>(matches.size());
  EXPECT_NE(run.err.find(Summary(PagesFor(matches.size()), n, n, 0, n) + "\n"), std::string::npos)
      << run.err;

  const std::vector<Record> rows = FileRows(output);
  ASSERT_EQ(rows.size(), matches.size());
  // Companies are struck off as their rows are met. A repeated row then fails as an unexpected
  // key, and whatever is left at the end is missing from the file.
  auto expected = ByKey(matches);
  for (const Record& row : rows) {
    ASSERT_EQ(row.size(), 10u);
    const auto it = expected.find(row[1]);
    ASSERT_NE(it, expected.end()) << "unexpected key " << row[1];
    const SampleCompany& c = *it->second;
    const std::string fields[] = {c.name, c.contact, c.mobile, c.phone,
                                  c.fax,  c.email,   c.qq,     c.address};
    for (int column = 2; column < 10; ++column) {
      // Columns 2 to 9 match fields[0] to fields[7], so column 4 is compared with fields[2], the
      // mobile number. Names keep their spaces; all other fields are expected with every space
      // removed.
      const std::string want =
          column == 2 ? Utf8ToAnsi(fields[0]) : RemoveAllSpaces(Utf8ToAnsi(fields[column - 2]));
      EXPECT_EQ(row[column], want) << c.key << " column " << column;
    }
    expected.erase(it);
  }
  EXPECT_TRUE(expected.empty()) << expected.size() << " companies missing";
}

TEST_F(CliRunTest, DefaultNameInTheCurrentFolderAndFiltersApply) {
  // Default number options, an area and an exclusion word; the file lands under the proposed
  // name in the working folder.
  const std::string exclude = "科技";
  // No -o is given, so the name is built from keyword, area and exclusion word, and the second
  // argument makes the test's folder the working folder.
  const CliRun run = RunCli(Args({"-k", "手机", "-a", "广东", "-x", exclude, "-r", "mobile"}),
                            dir_.path().string());
  ASSERT_FALSE(run.timedOut);
  ASSERT_EQ(run.exitCode, 0) << run.err;
  // The path is compared in canonical form, because the temporary folder may itself be reached
  // through a symbolic link while the program prints the resolved path.
  EXPECT_EQ(run.out, (fs::canonical(dir_.path()) / "手机-广东-科技.csv").string() + "\n");

  const auto matches = site_->Search("手机", "广东");
  int kept = 0;
  for (const SampleCompany* c : matches)
    kept += c->name.find(exclude) == std::string::npos;
  // These two assertions make sure the exclusion word removes some companies but not all.
  // Otherwise the checks on the rows would hold without the filter doing anything.
  ASSERT_GT(kept, 0);
  ASSERT_LT(kept, static_cast<int>(matches.size())) << "the exclusion word should remove some";

  const std::vector<Record> rows = FileRows(dir_.path() / "手机-广东-科技.csv");
  // The file is in code page 936, so the word has to be converted before it can be searched for in
  // a row's bytes.
  const Text excludeGbk = Utf8ToAnsi(exclude);
  for (const Record& row : rows) {
    ASSERT_EQ(row.size(), 10u);
    EXPECT_EQ(FindText(row[2], excludeGbk, false), -1) << row[2];
    EXPECT_EQ(row[4].substr(0, 1), "1") << "mobile required and strong filter on: " << row[4];
  }
  // Search: every company counted, the excluded ones as filtered. Details: the rows without a
  // mobile number are filtered, the others valid; the file holds the valid ones.
  const int n = static_cast<int>(matches.size());
  // Rows in the file are the valid ones, and the rest of the kept companies must appear as
  // filtered. With 40 found, 3 excluded by name and 5 without a mobile number, kept is 37 and
  // valid 32: "共2页 共37条 第37条 过滤5条 有效32条". The page count still comes from all 40.
  const int valid = static_cast<int>(rows.size());
  EXPECT_LE(valid, kept);
  EXPECT_NE(run.err.find(Summary(PagesFor(matches.size()), kept, kept, kept - valid, valid)),
            std::string::npos)
      << run.err << " (" << n << " found)";
}

// Without -o the file goes where the help says for Linux, the current folder, also for a user
// whose desktop is known (where the window's save dialog starts), and the path printed is the
// full one.
TEST_F(CliRunTest, WithoutAnOutputTheFileGoesHereAndItsFullPathIsPrinted) {
  const fs::path home = dir_.path() / "home";
  const fs::path work = dir_.path() / "work";
  // Both possible desktop folders are created up front, so the program has a real choice, and
  // is_empty below has folders to look at; it would throw on a missing one.
  for (const fs::path& folder : {home / "桌面", home / "Desktop", home / ".config", work})
    fs::create_directories(folder);
  // The temporary stream is closed at the end of this statement, so the file is complete before
  // the program starts.
  std::ofstream(home / ".config" / "user-dirs.dirs") << "XDG_DESKTOP_DIR=\"$HOME/桌面\"\n";
  testing::ChildCommand command;
  command.program = QORVEX_CLI_PATH;
  command.args = Args({"-k", "手机"});
  command.workDir = work;
  // RunCli sets only LC_ALL, so the command is built by hand here to move the home and
  // configuration folders into the test's own.
  command.env = {{"HOME", home.string()},
                 {"XDG_CONFIG_HOME", (home / ".config").string()},
                 {"LC_ALL", "C.UTF-8"}};
  const testing::ChildRun run = testing::RunChild(command);
  ASSERT_FALSE(run.timedOut);
  ASSERT_EQ(run.exitCode, 0) << run.err;

  // An empty area and exclusion word still leave their separators, hence the two dashes after the
  // keyword.
  const fs::path written = fs::canonical(work) / "手机--.csv";
  EXPECT_EQ(run.out, written.string() + "\n");
  EXPECT_TRUE(fs::path(run.out).is_absolute()) << run.out;
  EXPECT_EQ(FileRows(written).size(), site_->Search("手机", "").size());
  EXPECT_TRUE(fs::is_empty(home / "桌面"));
  EXPECT_TRUE(fs::is_empty(home / "Desktop"));
}

// With no site named anywhere, the sample site that comes with the program is harvested at
// once, and the user is told in their language that its data is made up.
TEST_F(CliRunTest, WithoutASiteTheBundledSampleSiteIsHarvestedAndSaidToBeMadeUp) {
  // An empty configuration folder, so that no site file of the user running the tests can name a
  // site.
  const fs::path home = dir_.path() / "nosite";
  fs::create_directories(home / ".config");
  const struct {
    const char* lang;
    const char* notice;
  } cases[] = {
      {"zh_CN.UTF-8", "qorvex-cli: 尚未配置要采集的站点，现在采集的是程序自带的示例站点"},
      {"C.UTF-8", "qorvex-cli: No site is configured, so this harvests the sample site"},
  };
  // Never started: only its directory is searched, to learn how many companies the program's own
  // sample site should yield. site_ would be the wrong yardstick, as it is built with options of
  // its own.
  const SampleSite reference;  // the bundled site's directory: the sample site's defaults
  for (const auto& c : cases) {
    SCOPED_TRACE(c.lang);
    const fs::path out = dir_.path() / (std::string("bundled-") + c.lang + ".csv");
    testing::ChildCommand command;
    command.program = QORVEX_CLI_PATH;
    // Args is left out on purpose, since it would name a site, and so is -q.
    command.args = {"-k", "手机", "--companies-only", "-o", out.string()};
    command.env = {{"HOME", home.string()},
                   {"XDG_CONFIG_HOME", (home / ".config").string()},
                   {"LC_ALL", c.lang}};
    const testing::ChildRun run = testing::RunChild(command);
    ASSERT_FALSE(run.timedOut);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_NE(run.err.find(c.notice), std::string::npos) << run.err;
    EXPECT_EQ(FileRows(out).size(), reference.Search("手机", "").size());
  }
}

TEST_F(CliRunTest, Utf8EncodingWritesTheSameTableWithAByteOrderMark) {
  const fs::path gbkPath = dir_.path() / "gbk.csv";
  const fs::path utf8Path = dir_.path() / "utf8.csv";
  // One thread keeps the row order the same in both runs.
  const CliRun gbk = RunCli(Args({"-k", "电子", "-a", "深圳", "-t", "1", "-o", gbkPath.string()}));
  const CliRun utf8 = RunCli(Args(
      {"-k", "电子", "-a", "深圳", "-t", "1", "--encoding", "utf-8", "-o", utf8Path.string()}));
  ASSERT_EQ(gbk.exitCode, 0) << gbk.err;
  ASSERT_EQ(utf8.exitCode, 0) << utf8.err;
  const auto gbkBytes = testing::ReadFileIfAny(gbkPath);
  const auto utf8Bytes = testing::ReadFileIfAny(utf8Path);
  ASSERT_TRUE(gbkBytes && utf8Bytes);
  // The three bytes of the UTF-8 byte order mark. They are cut off below because the header and
  // the converted code page 936 text both start without one.
  ASSERT_EQ(utf8Bytes->substr(0, 3), "\xEF\xBB\xBF");
  EXPECT_EQ(Rows(utf8Bytes->substr(3), kHeaderUtf8).size(), site_->Search("电子", "深圳").size());
  // Compares the whole text, so line ends, quoting and row order must agree too, not just the
  // number of rows.
  EXPECT_EQ(utf8Bytes->substr(3), AnsiToUtf8(*gbkBytes));
}

// A name ending in .xlsx gives a workbook holding, cell for cell, what the CSV holds.
TEST_F(CliRunTest, XlsxOutputHoldsTheSameTableAsTheCsv) {
  const fs::path csvPath = dir_.path() / "table.csv";
  const fs::path xlsxPath = dir_.path() / "table.xlsx";
  const fs::path forcedPath = dir_.path() / "forced.csv";
  // One thread keeps the row order the same in every run.
  const std::vector<std::string> search = {"-k", "电子", "-a", "深圳", "-t", "1", "-o"};
  // The shared arguments end in "-o", so the first extra argument must be the output path; further
  // options may follow it.
  auto with = [&](std::vector<std::string> extra) {
    std::vector<std::string> args = search;
    args.insert(args.end(), extra.begin(), extra.end());
    return Args(args);
  };
  const CliRun csv = RunCli(with({csvPath.string()}));
  const CliRun xlsx = RunCli(with({xlsxPath.string()}));
  // The name ends in .csv but --format xlsx is given: the option must win over the ending, and the
  // file is read back below as a workbook.
  const CliRun forced = RunCli(with({forcedPath.string(), "--format", "xlsx"}));
  ASSERT_EQ(csv.exitCode, 0) << csv.err;
  ASSERT_EQ(xlsx.exitCode, 0) << xlsx.err;
  ASSERT_EQ(forced.exitCode, 0) << forced.err;
  EXPECT_EQ(xlsx.out, xlsxPath.string() + "\n");

  const auto csvBytes = testing::ReadFileIfAny(csvPath);
  ASSERT_TRUE(csvBytes.has_value());
  const std::vector<Record> rows = Rows(*csvBytes, kHeaderGbk);
  ASSERT_EQ(rows.size(), site_->Search("电子", "深圳").size());
  for (const fs::path& path : {xlsxPath, forcedPath}) {
    SCOPED_TRACE(path.string());
    const auto sheet = readback::ReadFirstSheet(path.string());
    ASSERT_TRUE(sheet.has_value());
    // Cells are addressed by row and column from 0. Row 0 is the header, and column 2 holds the
    // company name.
    EXPECT_EQ(sheet->cells.at({0, 2}).text, "公司名");
    for (size_t r = 0; r < rows.size(); ++r) {
      for (int c = 0; c < 10; ++c) {
        // Data row r of the CSV is row r + 1 of the sheet because of the header. A cell absent
        // from the sheet counts as empty text, so the comparison does not depend on whether empty
        // cells are stored.
        const auto found = sheet->cells.find({static_cast<int>(r) + 1, c});
        const std::string text = found == sheet->cells.end() ? "" : found->second.text;
        EXPECT_EQ(text, AnsiToUtf8(rows[r][c])) << "row " << r << " column " << c;
      }
    }
  }
}

TEST_F(CliRunTest, CompaniesOnlyFetchesNoContactPage) {
  const fs::path output = dir_.path() / "companies.csv";
  // Other tests have already used the same site, so only the difference between two readings says
  // what this run requested.
  const long before = site_->RequestCount();
  const CliRun run = RunCli(Args({"-k", "手机", "--companies-only", "-o", output.string()}));
  const long requests = site_->RequestCount() - before;
  ASSERT_EQ(run.exitCode, 0) << run.err;

  const auto matches = site_->Search("手机", "");
  const int pages = PagesFor(matches.size());
  // The first request learns the number of pages, then every page is fetched, the first one again.
  // With 45 matches that makes 3 pages and 4 requests; a single contact page would raise the
  // count.
  EXPECT_EQ(requests, pages + 1) << "the summary page plus every result page, nothing else";
  const std::vector<Record> rows = FileRows(output);
  ASSERT_EQ(rows.size(), matches.size());
  auto expected = ByKey(matches);
  for (const Record& row : rows) {
    ASSERT_EQ(row.size(), 10u);
    ASSERT_TRUE(expected.count(row[1])) << row[1];
    EXPECT_EQ(row[2], Utf8ToAnsi(expected[row[1]]->name));
    for (int column = 3; column < 10; ++column)
      EXPECT_EQ(row[column], "") << row[1];
  }
  const int n = static_cast<int>(matches.size());
  EXPECT_NE(run.err.find(Summary(pages, n, n, 0, n)), std::string::npos) << run.err;
}

TEST_F(CliRunTest, NamesWithCommasAndQuotesAreQuoted) {
  const fs::path output = dir_.path() / "odd.csv";
  const CliRun run =
      RunCli(Args({"-k", "x", "--companies-only", "-o", output.string()}, "odd/scom"));
  ASSERT_EQ(run.exitCode, 0) << run.err;
  const auto bytes = testing::ReadFileIfAny(output);
  ASSERT_TRUE(bytes.has_value());
  // The commas on both sides show that the quotes enclose the whole field. A quote inside a name
  // is doubled, so Say "Hi" Ltd is written as Say ""Hi"" Ltd.
  for (const char* quoted :
       {",\"Zq Comma, Trading Co\",", ",\"Zq Say \"\"Hi\"\" Ltd\",", ",\"Zq A,B,C\","}) {
    EXPECT_NE(bytes->find(quoted), std::string::npos) << quoted;
  }
  const std::vector<Record> rows = Rows(*bytes, kHeaderGbk);
  ASSERT_EQ(rows.size(), odd_->size());
  // Collected by key because rows may come in any order. A company missing from the file gives an
  // empty name in the lookup below and fails the comparison.
  std::map<std::string, std::string> names;
  for (const Record& row : rows)
    names[row[1]] = row[2];
  for (const SampleCompany& c : *odd_)
    EXPECT_EQ(names[c.key], Utf8ToAnsi(c.name)) << c.key;
}

TEST_F(CliRunTest, SiteClaimingMoreThanItDeliversStillCompletes) {
  // 30 companies delivered, 35 claimed: the search ends when its last page has been read.
  const fs::path output = dir_.path() / "claims.csv";
  const CliRun run = RunCli(Args({"-k", "x", "-o", output.string()}, "stall/scom"));
  ASSERT_FALSE(run.timedOut);
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(run.err.find("did not complete"), std::string::npos) << run.err;
  const std::vector<Record> rows = FileRows(output);
  ASSERT_EQ(rows.size(), 30u);
  int withContact = 0;
  // Column 3 is the contact name. The size is tested first, so a malformed row is not indexed and
  // simply does not count.
  for (const Record& row : rows)
    withContact += row.size() == 10 && !row[3].empty();
  EXPECT_GT(withContact, 0) << "detail collection should have followed the search";
  // The summary has to show the 30 companies actually read and not the 35 claimed, over 49 / 20 =
  // 2 pages.
  EXPECT_NE(run.err.find(Summary(2, 30, 30, 0, 30)), std::string::npos) << run.err;
}

TEST_F(CliRunTest, NoResultWritesNoFile) {
  // Three ways to end up with nothing: the search finds no company, the exclusion word hits every
  // name, or every contact page lacks the contact that -r contact requires.
  struct Case {
    const char* name;
    std::vector<std::string> args;
  } cases[] = {
      {"keyword without matches", Args({"-k", "不存在的词zzz"})},
      {"every company excluded", Args({"-k", "x", "-x", "Zq"}, "odd/scom")},
      {"every row filtered", WithBlankContactPages(Args({"-k", "手机", "-r", "contact"}))},
  };
  for (const Case& c : cases) {
    const fs::path output = dir_.path() / "none.csv";
    std::vector<std::string> args = c.args;
    args.push_back("-o");
    args.push_back(output.string());
    const CliRun run = RunCli(args);
    EXPECT_FALSE(run.timedOut) << c.name;
    // Status 3 stands for a run that worked but had nothing to write. It is distinct from 1, which
    // the tests below expect when the site cannot be reached.
    EXPECT_EQ(run.exitCode, 3) << c.name << ": " << run.err;
    EXPECT_NE(run.err.find("没有采集结果"), std::string::npos) << c.name << ": " << run.err;
    EXPECT_EQ(run.out, "") << c.name;
    EXPECT_FALSE(fs::exists(output)) << c.name;
  }
}

// The lines of standard error that follow the summary line.
std::string AfterSummary(const std::string& err) {
  // Looks for the first "共" in the text, which skips anything printed before the summary.
  const size_t summary = err.find("共");
  // A text that no program output equals, so a test expecting "" after the summary fails when
  // there was no summary at all.
  if (summary == std::string::npos) return "<no summary>";
  const size_t end = err.find('\n', summary);
  return end == std::string::npos ? std::string() : err.substr(end + 1);
}

TEST_F(CliRunTest, UnwritableWorkbookPathIsAUsageErrorBeforeAnyFetch) {
  const fs::path output = dir_.path() / "missing-folder" / "out.xlsx";
  const long before = site_->RequestCount();
  const CliRun run =
      RunCli(Args({"-k", "手机", "-a", "北京", "--companies-only", "-o", output.string()}));
  // A path that cannot be written counts as a usage error with status 2, the same as a bad option,
  // and must be found before the search begins.
  EXPECT_EQ(run.exitCode, 2) << run.err;
  EXPECT_EQ(site_->RequestCount(), before) << "nothing may be fetched";
  EXPECT_EQ(run.err,
            "qorvex-cli: cannot write " + output.string() + ": No such file or directory\n");
  EXPECT_EQ(run.out, "");
  EXPECT_FALSE(fs::exists(output));
}

// What a user may type or paste: every case ends with its exit status and a message, never a
// crash or a run without end.
TEST_F(CliRunTest, PastedAndOddInputEndsWithADefinedOutcome) {
  // Each of these characters takes 3 bytes in UTF-8, so the pasted word is 30,000 bytes long
  // before it is encoded into an address.
  std::string pasted;
  for (int i = 0; i < 10000; ++i)
    pasted += "手";
  // The long exclusion word succeeds because it is compared with names and not sent to the site.
  // Full-width digits such as １０ are accepted as a thread count, while "-" and "1e9" are refused
  // as values. An exclusion word of spaces filters out nothing.
  struct Case {
    const char* name;
    std::vector<std::string> args;
    int exitCode;
    const char* inErr;
  } cases[] = {
      // The site refuses an address that long (414): a failure with its reason, not "no result".
      {"keyword of 10,000 characters", Args({"-k", pasted}), 1,
       "无法连接站点：HTTP错误（HTTP status 414）"},
      {"area of 10,000 characters", Args({"-k", "手机", "-a", pasted}), 1,
       "无法连接站点：HTTP错误（HTTP status 414）"},
      {"exclusion word of 10,000 characters", Args({"-k", "手机", "-x", pasted, "-t", "１０"}), 0,
       " 过滤0条 "},
      {"exclusion word of spaces only", Args({"-k", "手机", "-x", "    ", "--companies-only"}), 0,
       " 过滤0条 "},
      {"thread count '-'", Args({"-k", "手机", "-t", "-"}), 2, "invalid thread count '-'"},
      {"timeout '1e9'", Args({"-k", "手机", "-T", "1e9"}), 2, "invalid timeout '1e9'"},
  };
  for (const Case& c : cases) {
    const fs::path output = dir_.path() / "input.csv";
    std::vector<std::string> args = c.args;
    args.push_back("-o");
    args.push_back(output.string());
    const CliRun run = RunCli(args);
    ASSERT_FALSE(run.timedOut) << c.name;
    EXPECT_EQ(run.exitCode, c.exitCode) << c.name << ": " << run.err;
    EXPECT_NE(run.err.find(c.inErr), std::string::npos) << c.name << ": " << run.err;
    // A file must exist exactly when the run succeeded, so a failed run may not leave an empty one
    // behind.
    EXPECT_EQ(fs::exists(output), c.exitCode == 0) << c.name;
    // All cases share this path, and a leftover file would spoil the check of the next one.
    // Removing a file that does not exist is no error.
    fs::remove(output);
  }
}

TEST_F(CliRunTest, SiteThatCannotBeReachedIsAFailureWithTheReason) {
  // Each case gives the line that counts failures by kind and a word of the reason that must
  // follow "无法连接站点：". The address on port 1 expects a refused connection, the slow route a
  // time-out.
  struct Case {
    const char* name;
    std::vector<std::string> args;
    const char* failureLine;
    const char* reason;
  } cases[] = {
      {"dead port",
       {"-k", "手机", "--search-url", "http://127.0.0.1:1/scom?kw=", "-T", "5", "-q"},
       "失败 1 页：连接失败 1\n",
       "connect"},
      // With the default limit the slow page would arrive and the run would write a file.
      {"slower than the time limit", Args({"-k", "x", "-T", "1"}, "slow/scom"),
       "失败 1 页：超时 1\n", "time"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path output = dir_.path() / "none.csv";
    const fs::path failures = dir_.path() / "failures.txt";
    std::vector<std::string> args = c.args;
    for (const std::string& more :
         {std::string("-o"), output.string(), std::string("--failures"), failures.string()})
      args.push_back(more);
    const CliRun run = RunCli(args);
    ASSERT_FALSE(run.timedOut);
    EXPECT_EQ(run.exitCode, 1) << run.err;
    EXPECT_EQ(run.out, "");
    EXPECT_FALSE(fs::exists(output));
    // The summary, then the failures by kind, then why nothing could be collected.
    const std::string after = AfterSummary(run.err);
    // rfind with position 0 only tests the start of the text, so the failure count must come
    // directly after the summary line.
    EXPECT_EQ(after.rfind(c.failureLine, 0), 0u) << run.err;
    const size_t unreachable = after.find("无法连接站点：");
    ASSERT_NE(unreachable, std::string::npos) << run.err;
    EXPECT_NE(after.find(c.reason, unreachable), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find("没有采集结果"), std::string::npos) << run.err;

    const auto list = testing::ReadFileIfAny(failures);
    ASSERT_TRUE(list.has_value());
    // One failed page gives one line: the address, a tab and the reason. Nothing else may be
    // requested once the search page itself has failed.
    EXPECT_EQ(std::count(list->begin(), list->end(), '\n'), 1) << *list;
    EXPECT_NE(list->find("scom?kw="), std::string::npos) << *list;
    EXPECT_NE(list->find('\t'), std::string::npos) << *list;
  }
}

TEST_F(CliRunTest, FailedContactPagesAreCountedAndListedButTheRowsAreWritten) {
  const fs::path output = dir_.path() / "out.csv";
  const fs::path failures = dir_.path() / "failures.txt";
  // The search works; every contact page is on a dead port.
  std::vector<std::string> args = Args({"-k", "手机", "-a", "北京", "-T", "5", "-o",
                                        output.string(), "--failures", failures.string()});
  // Overrides the base from Args, so the search still reaches the sample site while every contact
  // page is asked for on the dead port.
  args.push_back("--company-base");
  args.push_back("http://127.0.0.1:1/");
  const CliRun run = RunCli(args);
  ASSERT_FALSE(run.timedOut);
  // Failed contact pages do not make the run fail. The companies found are still worth writing,
  // only without contact data.
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(run.out, output.string() + "\n");
  const auto matches = site_->Search("手机", "北京");
  ASSERT_FALSE(matches.empty());
  const std::string n = std::to_string(matches.size());
  // All failures are of one kind here, so the total and the count of that kind are the same
  // number.
  EXPECT_EQ(AfterSummary(run.err).rfind("失败 " + n + " 页：连接失败 " + n + "\n", 0), 0u)
      << run.err;
  EXPECT_EQ(FileRows(output).size(), matches.size());

  const auto list = testing::ReadFileIfAny(failures);
  ASSERT_TRUE(list.has_value());
  EXPECT_EQ(std::count(list->begin(), list->end(), '\n'), static_cast<long>(matches.size()));
  for (const SampleCompany* c : matches) {
    // The kind of failure is given as the plain word connect after the tab, whereas the line on
    // standard error names it in Chinese.
    const std::string line =
        "http://127.0.0.1:1/" + ReplaceAll(c->key, "qv", "contact") + ".html\tconnect";
    EXPECT_NE(list->find(line), std::string::npos) << line << " in " << *list;
  }

  // A run without failures prints no such line.
  const CliRun clean = RunCli(Args({"-k", "手机", "-a", "北京", "-o", output.string()}));
  ASSERT_EQ(clean.exitCode, 0) << clean.err;
  EXPECT_EQ(AfterSummary(clean.err), "") << clean.err;
}

TEST_F(CliRunTest, OutputPathIsCheckedBeforeAnythingIsFetched) {
  const fs::path plainFile = dir_.path() / "plain";
  // A plain file used as if it were a folder, which gives "Not a directory" for a path below it.
  // Its content is compared at the end.
  std::ofstream(plainFile) << "x";
  // pathArgs are added to a valid search, so the path is the only reason to stop. The --failures
  // path is held to the same check as the output path.
  const struct {
    std::vector<std::string> pathArgs;
    std::string path;
    const char* reason;
  } cases[] = {
      {{"-o", (dir_.path() / "missing-folder" / "out.csv").string()},
       (dir_.path() / "missing-folder" / "out.csv").string(),
       "No such file or directory"},
      {{"-o", (plainFile / "out.csv").string()},
       (plainFile / "out.csv").string(),
       "Not a directory"},
      {{"-o", dir_.path().string()}, dir_.path().string(), "Is a directory"},
      {{"--failures", (dir_.path() / "no" / "f.txt").string()},
       (dir_.path() / "no" / "f.txt").string(),
       "No such file or directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const long before = site_->RequestCount();
    std::vector<std::string> args = Args({"-k", "手机", "-a", "北京", "--companies-only"});
    args.insert(args.end(), c.pathArgs.begin(), c.pathArgs.end());
    const CliRun run = RunCli(args);
    EXPECT_EQ(run.exitCode, 2) << run.err;
    EXPECT_EQ(site_->RequestCount(), before) << "nothing may be fetched";
    // One line that names the path and says why.
    EXPECT_EQ(run.err, "qorvex-cli: cannot write " + c.path + ": " + c.reason + "\n");
    EXPECT_EQ(run.out, "");
  }
  // The check may neither truncate an existing file nor create the missing folder.
  EXPECT_EQ(testing::ReadFileIfAny(plainFile), "x");
  EXPECT_FALSE(fs::exists(dir_.path() / "missing-folder"));
}

TEST_F(CliRunTest, InterruptStopsTheRunAndWritesTheRowsSoFar) {
  const auto matches = site_->Search("手机", "");
  ASSERT_GT(matches.size(), 20u);
  // The same with a journal, whose run goes through the resumable harvest.
  for (const bool journaled : {false, true}) {
    SCOPED_TRACE(journaled ? "with a journal" : "without a journal");
    const fs::path output = dir_.path() / (journaled ? "partial-j.csv" : "partial.csv");
    std::vector<std::string> args = Args({"-k", "手机", "-t", "2", "-o", output.string()});
    if (journaled) {
      args.push_back("--journal");
      args.push_back((dir_.path() / "interrupted.journal").string());
    }
    // The counter is shared by the suite and never reset, so each pass of the loop needs its own
    // starting value.
    const long before = slowContactRequests_->load();
    // Two workers through contact pages of 200 ms each; Ctrl-C once a few have been asked for.
    const CliRun run = RunCli(WithSlowContactPages(args, 200), {}, std::chrono::seconds(60),
                              {[&]() { return slowContactRequests_->load() - before >= 4; }, 1});
    ASSERT_FALSE(run.timedOut);
    ASSERT_TRUE(run.interruptedAt.has_value());
    EXPECT_EQ(run.exitCode, 130) << run.err;
    EXPECT_EQ(run.out, output.string() + "\n");
    EXPECT_NE(run.err.find("interrupted"), std::string::npos) << run.err;
    // Read after the program has ended, so no further request can arrive and the number is final
    // for this run.
    const long fetched = slowContactRequests_->load() - before;
    EXPECT_LT(fetched, static_cast<long>(matches.size())) << "the run went on after Ctrl-C";

    // Every company of the search, numbered afresh; the contacts of the pages fetched so far.
    const std::vector<Record> rows = FileRows(output);
    // The search was complete before the interruption, so all companies are written; those whose
    // contact page was not fetched have an empty contact.
    ASSERT_EQ(rows.size(), matches.size());
    auto expected = ByKey(matches);
    long withContact = 0;
    for (const Record& row : rows) {
      ASSERT_TRUE(expected.count(row[1])) << row[1];
      if (row[3].empty()) continue;
      ++withContact;
      EXPECT_EQ(row[3], RemoveAllSpaces(Utf8ToAnsi(expected[row[1]]->contact))) << row[1];
    }
    EXPECT_GT(withContact, 0);
    // A page asked for need not have produced a contact, but there can be no contact without a
    // request.
    EXPECT_LE(withContact, fetched);
    // After one Ctrl-C the pages already asked for are waited for and counted. If 5 had been
    // requested, the line would end in "第5条 过滤0条 有效5条", while the totals still describe the whole
    // search.
    EXPECT_NE(run.err.find(Summary(PagesFor(matches.size()), static_cast<int>(matches.size()),
                                   static_cast<int>(fetched), 0, static_cast<int>(fetched))),
              std::string::npos)
        << run.err << " (" << fetched << " contact pages asked for)";
  }
}

TEST_F(CliRunTest, SecondInterruptEndsAtOnce) {
  const fs::path output = dir_.path() / "never.csv";
  const long before = slowContactRequests_->load();
  // Contact pages of five seconds: the first Ctrl-C alone would wait for them.
  const CliRun run = RunCli(
      WithSlowContactPages(Args({"-k", "手机", "-t", "2", "-o", output.string()}), 5000), {},
      std::chrono::seconds(60), {[&]() { return slowContactRequests_->load() - before >= 1; }, 2});
  ASSERT_FALSE(run.timedOut);
  ASSERT_TRUE(run.interruptedAt.has_value());
  EXPECT_EQ(run.exitCode, 130) << run.err;
  // Shorter than the five seconds a contact page takes, so waiting for a page under way would
  // break the limit. The 200 ms between the two signals are included in the time.
  EXPECT_LT(run.endedAt - *run.interruptedAt, std::chrono::seconds(3));
  // Unlike after a single Ctrl-C, the rows so far are not written.
  EXPECT_FALSE(fs::exists(output));
}

// Needs no site and therefore no fixture: these calls end while the options are being read.
TEST(CliProgram, UsageErrorsHelpAndVersion) {
  struct Case {
    std::vector<std::string> args;
    int exitCode;
    const char* inOut;
    const char* inErr;
  } cases[] = {
      {{"-t", "abc"}, 2, "", "'abc'"},
      {{"--bogus"}, 2, "", "--help"},
      {{"-k"}, 2, "", "needs a value"},
      {{"--encoding", "utf-16"}, 2, "", "'utf-16'"},
      {{"--format", "ods"}, 2, "", "'ods'"},
      {{"-r", "pager"}, 2, "", "'pager'"},
      {{"--help"}, 0, "Usage: qorvex-cli", ""},
      {{"-k", "手机😀", "-a", "서울"}, 2, "", "'😀' (U+1F600)"},
      {{"--version"}, 0, "qorvex-cli ", ""},
  };
  for (const Case& c : cases) {
    const CliRun run = RunCli(c.args, {}, std::chrono::seconds(20));
    const std::string label = ::testing::PrintToString(c.args);
    EXPECT_EQ(run.exitCode, c.exitCode) << label << run.err;
    // Where a case expects nothing in particular the text is empty, and find always succeeds on
    // it.
    EXPECT_NE(run.out.find(c.inOut), std::string::npos) << label;
    EXPECT_NE(run.err.find(c.inErr), std::string::npos) << label;
    // Usage errors belong on standard error, so that a script reading the printed path never
    // receives a message in its place.
    if (c.exitCode == 2) {
      EXPECT_EQ(run.out, "") << label;
    }
  }
}

// The program speaks the user's language: Chinese under a Chinese locale, English under any
// other, for its help, a usage error and a refused value alike.
TEST(CliProgram, HelpAndUsageErrorsFollowTheUsersLanguage) {
  // Each input appears under both locales. notInEither is a phrase of the other language, so
  // output that mixes the two fails even when the expected text is there.
  struct Case {
    const char* locale;
    std::vector<std::string> args;
    int exitCode;
    std::vector<std::string> inOut;
    std::vector<std::string> inErr;
    const char* notInEither;
  } cases[] = {
      {"zh_CN.UTF-8",
       {"--help"},
       0,
       {"用法：qorvex-cli [选项]", "  -k, --keyword TEXT        搜索关键词\n",
        "      --search-url URL      站点的搜索地址", "--config FILE", "退出状态"},
       {},
       "Usage:"},
      {"C.UTF-8",
       {"--help"},
       0,
       {"Usage: qorvex-cli [options]", "  -k, --keyword TEXT        search keyword\n",
        "      --search-url URL      site search address", "Exit status"},
       {},
       "用法"},
      {"zh_CN.UTF-8",
       {"--bogus"},
       2,
       {},
       {"qorvex-cli: 未知选项“--bogus”\n", "用 'qorvex-cli --help' 查看说明。\n"},
       "unknown option"},
      {"C.UTF-8",
       {"--bogus"},
       2,
       {},
       {"qorvex-cli: unknown option '--bogus'\nTry 'qorvex-cli --help' for more information.\n"},
       "未知"},
      {"zh_CN.UTF-8", {"-t", "abc"}, 2, {}, {"线程数“abc”无效"}, "invalid"},
      {"C.UTF-8", {"-t", "abc"}, 2, {}, {"invalid thread count 'abc'"}, "无效"},
      {"zh_CN.UTF-8", {"--retries", "99"}, 2, {}, {"--retries 的值“99”无效"}, "invalid"},
      {"C.UTF-8", {"--retries", "99"}, 2, {}, {"invalid --retries '99'"}, "无效"},
  };
  for (const Case& c : cases) {
    const std::string label = std::string(c.locale) + " " + ::testing::PrintToString(c.args);
    SCOPED_TRACE(label);
    testing::ChildCommand command;
    command.program = QORVEX_CLI_PATH;
    // Passed without Args, as none of these runs gets as far as a site. The command is built by
    // hand because CliCommand fixes the locale to C.UTF-8.
    command.args = c.args;
    command.env = {{"LC_ALL", c.locale}};
    command.limit = std::chrono::seconds(20);
    const testing::ChildRun run = testing::RunChild(command);
    EXPECT_EQ(run.exitCode, c.exitCode) << run.err;
    for (const std::string& text : c.inOut)
      EXPECT_NE(run.out.find(text), std::string::npos) << text << " in " << run.out;
    for (const std::string& text : c.inErr)
      EXPECT_NE(run.err.find(text), std::string::npos) << text << " in " << run.err;
    EXPECT_EQ((run.out + run.err).find(c.notInEither), std::string::npos) << run.out << run.err;
  }
}

// Points the user's configuration folder at a folder of the test while it lives: the child
// inherits it, and a qorvex.ini of the user running the tests stays out of the way.
class ConfigHome {
 public:
  explicit ConfigHome(const fs::path& folder) {
    // The old value is copied into a string, since the pointer from getenv may no longer be valid
    // after setenv.
    if (const char* old = std::getenv("XDG_CONFIG_HOME")) old_ = old;
    ::setenv("XDG_CONFIG_HOME", folder.c_str(), 1);
  }
  // Restores what was there before and distinguishes a variable that was unset from one that was
  // empty.
  ~ConfigHome() {
    if (old_) {
      ::setenv("XDG_CONFIG_HOME", old_->c_str(), 1);
    } else {
      ::unsetenv("XDG_CONFIG_HOME");
    }
  }
  // A copy would restore the variable a second time, possibly while another object still needs its
  // own value in place.
  ConfigHome(const ConfigHome&) = delete;
  ConfigHome& operator=(const ConfigHome&) = delete;

 private:
  std::optional<std::string> old_;
};

// A qorvex.ini wherever the program looks for one, or the one --config names, takes the run to
// the site it names: the search address alone is enough, and the command line wins over it.
TEST_F(CliRunTest, ASiteFileTakesTheRunToItsSite) {
  const std::string site = "http://127.0.0.1:" + std::to_string(site_->Port()) + "/scom?kw=";
  // Written with a comment, CRLF line ends and spaces around "=", so the reader has to cope with
  // all three. deadSiteFile uses plain line ends and no spaces.
  const std::string siteFile =
      "; 我们的站点\r\n[site]\r\nsearch-url = " + site + "\r\n\r\n[network]\r\nretries = 1\r\n";
  // Nothing answers there: a run that takes it has ignored the command line.
  const std::string deadSiteFile = "[site]\nsearch-url=http://127.0.0.1:1/scom?kw=\n";
  const fs::path portable = dir_.path() / "portable" / "qorvex-cli";
  fs::create_directories(portable.parent_path());
  // The copy sits alone in its folder, so a qorvex.ini beside it is found without touching the
  // folder of the built program. copy_file keeps the permissions, so it can be run.
  fs::copy_file(QORVEX_CLI_PATH, portable);
  // Stays in place for the whole test and only concerns the cases that start the portable copy.
  // Those cases leave both file texts empty or use the user's file as a dead site to be ignored.
  testing::WriteFile(portable.parent_path() / "qorvex.ini", siteFile);
  fs::create_directories(dir_.path() / "config" / "qorvex");
  fs::create_directories(dir_.path() / "empty-config");

  // Every case must reach the same live site. Where two sources compete, the one that should lose
  // names the dead address, so choosing wrongly shows up as a failed run.
  const struct {
    const char* name;
    fs::path program;
    fs::path configHome;
    std::vector<std::string> args;
    std::string namedFile;  // written to dir/named.ini when not empty
    std::string userFile;   // written to configHome/qorvex/qorvex.ini when not empty
  } cases[] = {
      {"named by --config",
       QORVEX_CLI_PATH,
       dir_.path() / "empty-config",
       {"--config", (dir_.path() / "named.ini").string()},
       siteFile,
       ""},
      {"in the user's configuration folder",
       QORVEX_CLI_PATH,
       dir_.path() / "config",
       {},
       "",
       siteFile},
      {"beside the program", portable, dir_.path() / "empty-config", {}, "", ""},
      {"beside the program, before the user's folder",
       portable,
       dir_.path() / "config",
       {},
       "",
       deadSiteFile},
      {"the command line over the file",
       QORVEX_CLI_PATH,
       dir_.path() / "empty-config",
       {"--config", (dir_.path() / "named.ini").string(), "--search-url", site},
       deadSiteFile,
       ""},
      {"a search address alone on the command line",
       QORVEX_CLI_PATH,
       dir_.path() / "empty-config",
       {"--search-url", site},
       "",
       ""},
  };
  const auto matches = site_->Search("手机", "");
  const int n = static_cast<int>(matches.size());
  ASSERT_GT(n, 20);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (!c.namedFile.empty()) testing::WriteFile(dir_.path() / "named.ini", c.namedFile);
    // Removes the user's file of an earlier case, which would otherwise still be found by a later
    // one using the same configuration folder.
    fs::remove(dir_.path() / "config" / "qorvex" / "qorvex.ini");
    if (!c.userFile.empty()) {
      testing::WriteFile(dir_.path() / "config" / "qorvex" / "qorvex.ini", c.userFile);
    }
    // Must be set before RunChild, because the child inherits the variable; the command's own env
    // sets just LC_ALL. It is restored at the end of each pass.
    const ConfigHome home(c.configHome);
    const fs::path output = dir_.path() / "out.csv";
    testing::ChildCommand command;
    command.program = c.program;
    command.args = c.args;
    for (const std::string more : {"-k", "手机", "--no-swap", "--no-strong-mobile", "-q", "-o"})
      command.args.push_back(more);
    command.args.push_back(output.string());
    command.env = {{"LC_ALL", "C.UTF-8"}};
    const testing::ChildRun run = testing::RunChild(command);
    ASSERT_FALSE(run.timedOut);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    // Every company with its contact page: the company base and link marker came with the
    // search address.
    EXPECT_NE(run.err.find(Summary(PagesFor(matches.size()), n, n, 0, n) + "\n"), std::string::npos)
        << run.err;
    const std::vector<Record> rows = FileRows(output);
    ASSERT_EQ(rows.size(), matches.size());
    auto expected = ByKey(matches);
    for (const Record& row : rows) {
      ASSERT_TRUE(expected.count(row[1])) << row[1];
      // Column 4 is the mobile number, which comes from the contact page. It can only be right if
      // the contact pages were found without --company-base being given.
      EXPECT_EQ(row[4], Utf8ToAnsi(expected[row[1]]->mobile)) << row[1];
    }
    // All cases write to the same path, so a file left here could make the next case pass without
    // having written anything.
    fs::remove(output);
  }
}

// A bad site file is named with its line and what is wrong, and nothing is fetched.
TEST_F(CliRunTest, ABadSiteFileStopsTheRunBeforeAnyFetch) {
  // The test's folder has no qorvex subfolder, so the file named by --config is the only site file
  // in play.
  const ConfigHome home(dir_.path());
  const std::string site = "http://127.0.0.1:" + std::to_string(site_->Port()) + "/scom?kw=";
  const fs::path file = dir_.path() / "站点.ini";
  const struct {
    const char* name;
    std::string bytes;  // empty: no file
    std::string message;
  } cases[] = {
      {"bad value", "[site]\nsearch-url=" + site + "\n[network]\nretries=99\n",
       "第4行：retries 的值“99”无效"},
      {"unknown key", "[site]\nsearch-url=" + site + "\nsearch=手机\n", "第3行：未知的键 search"},
      {"missing file", "", "不存在"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(file);
    if (!c.bytes.empty()) testing::WriteFile(file, c.bytes);
    const long before = site_->RequestCount();
    const CliRun run =
        RunCli({"-k", "手机", "--config", file.string(), "-o", (dir_.path() / "out.csv").string()});
    EXPECT_EQ(run.exitCode, 2) << run.err;
    EXPECT_EQ(run.out, "");
    // One line on standard error: the file in full, the line and the fault.
    const std::string head = "qorvex-cli: 配置文件 " + file.string() + " " + c.message;
    // Only the start is compared, as the message may go on after the fault. The line count below
    // makes sure it still stays on one line.
    EXPECT_EQ(run.err.substr(0, head.size()), head) << run.err;
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    EXPECT_EQ(site_->RequestCount(), before) << "nothing may be fetched";
    EXPECT_FALSE(fs::exists(dir_.path() / "out.csv"));
  }
}

}  // namespace
}  // namespace qorvex::cli
