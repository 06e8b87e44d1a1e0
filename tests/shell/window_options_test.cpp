// What every window takes from its command line, and the rows its copy key hands on.
#include "shell/window_options.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "fetch/fetch.h"
#include "shell/bundled_site.h"
#include "shell/copied_rows.h"
#include "shell/journal_session.h"
#include "tests/support/files.h"
#include "text/codepage.h"

namespace qorvex {
namespace {

// Follows a window's arguments from raw text to the settings it runs on. Parsing yields one
// WindowOptions with an action, a site, fetch settings and either ok or an error; ApplySiteFile
// then changes that object in place, and StandInForMissingSite acts on the siteGiven flag left
// behind. The steps must run in that order, since each reads what the one before it left. The last
// two tests cover the neighbouring steps: turning the resume and journal options into a
// JournalRequest, and joining table cells into clipboard text.
TEST(WindowOptionsTest, SiteAndJournalOptionsInBothSpellings) {
  const struct {
    const char* name;
    std::vector<std::string> arguments;
    std::string searchPrefix;
    std::string companyBase;
    std::string marker;
    bool resume;
    std::string journal;
  } cases[] = {
      {"nothing",
       {},
       "http://127.0.0.1:8360/scom?kw=",
       "http://127.0.0.1:8360/",
       "127.0.0.1:8360/",
       false,
       ""},
      {"separate values",
       {"--search-url", "http://h:1/scom?kw=", "--company-base", "http://h:1/", "--link-marker",
        "h:1/", "--resume"},
       "http://h:1/scom?kw=",
       "http://h:1/",
       "h:1/",
       true,
       ""},
      {"with equals",
       {"--search-url=http://h:2/scom?kw=", "--journal=D:\\表\\j.sqlite"},
       "http://h:2/scom?kw=",
       // The search address alone names the site of the company pages too.
       "http://h:2/",
       "h:2/",
       false,
       "D:\\表\\j.sqlite"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const WindowOptions options = ParseWindowOptions(c.arguments, "qorvex");
    ASSERT_TRUE(options.ok) << options.error;
    EXPECT_EQ(options.action, WindowAction::Run);
    EXPECT_EQ(options.site.searchUrlPrefix, c.searchPrefix);
    EXPECT_EQ(options.site.companyPageBase, c.companyBase);
    EXPECT_EQ(options.site.companyLinkMarker, c.marker);
    EXPECT_EQ(options.resume, c.resume);
    EXPECT_EQ(options.journal, c.journal);
  }
  // Both spellings may be mixed in one call. The retry count arrives as a number, the proxy as the
  // text given.
  const WindowOptions fetch = ParseWindowOptions({"--retries", "3", "--proxy=p:8080"}, "qorvex");
  ASSERT_TRUE(fetch.ok) << fetch.error;
  EXPECT_EQ(fetch.fetch.retries, 3);
  EXPECT_EQ(fetch.fetch.proxy, "p:8080");
}

TEST(WindowOptionsTest, RefusedArgumentsSayWhich) {
  const struct {
    // An empty value counts as a missing one, so --journal= and --journal get the same message.
    // Each row needs at least one argument because the loop prints arguments[0].
    std::vector<std::string> arguments;
    std::string error;  // a part of the message
  } cases[] = {
      {{"keyword"}, "unexpected argument: keyword"},
      {{"--colour"}, "unknown option: --colour"},
      {{"--search-url"}, "--search-url needs a value"},
      {{"--journal"}, "--journal needs a file"},
      {{"--journal="}, "--journal needs a file"},
      {{"--config"}, "--config needs a file"},
      {{"--resume=yes"}, "--resume takes no value"},
      {{"--retries", "99"}, "--retries"},
      {{"--"}, "unexpected argument: --"},
  };
  for (const auto& c : cases) {
    const WindowOptions options = ParseWindowOptions(c.arguments, "qorvex");
    EXPECT_FALSE(options.ok) << c.arguments[0];
    EXPECT_NE(options.error.find(c.error), std::string::npos) << options.error;
  }
}

TEST(WindowOptionsTest, HelpListsEveryOptionAndVersionIsAnswered) {
  for (const char* help : {"-h", "--help"}) {
    // Help wins over the rest of the line: the unknown --bad after it is not reported and ok stays
    // true.
    const WindowOptions options = ParseWindowOptions({"--resume", help, "--bad"}, "qorvex.exe");
    ASSERT_TRUE(options.ok);
    EXPECT_EQ(options.action, WindowAction::ShowHelp);
    // rfind with position 0 can match only at the very start, so a result of 0 means the text
    // begins with this line. The program name appears as it was passed in.
    EXPECT_EQ(options.helpText.rfind("Usage: qorvex.exe [options]\n", 0), 0u);
    for (const char* name :
         {"--resume", "--journal <file>", "--config <file>", "--search-url <URL>", "--company-base",
          "--link-marker", "--ca-file", "--proxy", "--retries", "--max-rate", "--version"}) {
      EXPECT_NE(options.helpText.find(name), std::string::npos) << name;
    }
  }
  EXPECT_EQ(ParseWindowOptions({"--version"}, "qorvex").action, WindowAction::ShowVersion);
}

// The window reads the site file under its command line, and a bad file refuses the start.
TEST(WindowOptionsTest, TheSiteFileIsReadUnderTheCommandLine) {
  const testing::TempDir dir("qorvex-window-site");
  ASSERT_FALSE(dir.path().empty());
  testing::WriteFile(dir / "qorvex.ini",
                     "[site]\nsearch-url=http://file.example:81/scom?kw=\n[network]\nretries=3\n");
  // Only the first place is filled in, so without --config the qorvex.ini comes from the temporary
  // folder.
  const SiteFilePlaces places{dir.path(), {}};

  WindowOptions fromFile = ParseWindowOptions({}, "qorvex");
  // The file gives just search-url; the base and the marker are derived from it, as they are for a
  // search address on the command line.
  ApplySiteFile(fromFile, places);
  ASSERT_TRUE(fromFile.ok) << fromFile.error;
  EXPECT_EQ(fromFile.site.searchUrlPrefix, "http://file.example:81/scom?kw=");
  EXPECT_EQ(fromFile.site.companyPageBase, "http://file.example:81/");
  EXPECT_EQ(fromFile.site.companyLinkMarker, "file.example:81/");
  EXPECT_EQ(fromFile.fetch.retries, 3);

  WindowOptions overridden = ParseWindowOptions({"--retries=1"}, "qorvex");
  // The file says 3 retries and is applied later, yet the 1 from the command line stays. The merge
  // goes option by option, so the search address still comes from the file.
  ApplySiteFile(overridden, places);
  ASSERT_TRUE(overridden.ok) << overridden.error;
  EXPECT_EQ(overridden.site.searchUrlPrefix, "http://file.example:81/scom?kw=");
  EXPECT_EQ(overridden.fetch.retries, 1);

  testing::WriteFile(dir / "bad.ini", "[network]\nretries=3\nspeed=9\n");
  // The path is passed as UTF-8 bytes. They are copied through iterators because a u8string does
  // not convert to std::string by itself.
  const std::u8string bad = (dir / "bad.ini").u8string();
  WindowOptions named =
      ParseWindowOptions({"--config", std::string(bad.begin(), bad.end())}, "qorvex");
  // Parsing succeeds because --config only names the file here; its contents are judged in
  // ApplySiteFile.
  ASSERT_TRUE(named.ok) << named.error;
  ApplySiteFile(named, places);
  EXPECT_FALSE(named.ok);
  EXPECT_NE(named.error.find("bad.ini 第3行：未知的键 speed"), std::string::npos) << named.error;
  // This flag tells a refusal caused by the site file from one caused by the arguments, which
  // leaves it false.
  EXPECT_TRUE(named.siteFileRefused);
  EXPECT_FALSE(ParseWindowOptions({"--retries=x"}, "qorvex").siteFileRefused);
}

// Without a site named on the command line or in a site file, the window harvests the sample
// site it carries: started here, on the loopback, and what the window's site then names.
TEST(WindowOptionsTest, WithoutASiteTheBundledSampleSiteStandsIn) {
  const testing::TempDir dir("qorvex-window-nosite");
  ASSERT_FALSE(dir.path().empty());
  // The folder must stay without a qorvex.ini until the loop below is done; the file written
  // afterwards would make siteGiven true for every row.
  const SiteFilePlaces nowhere{dir.path(), {}};
  const struct {
    std::vector<std::string> args;
    bool siteGiven;
  } cases[] = {
      {{}, false},
      {{"--retries=2"}, false},  // network options name no site
      {{"--search-url", "http://dir.example/scom?kw="}, true},
      {{"--company-base", "http://dir.example/"}, true},
  };
  for (const auto& c : cases) {
    WindowOptions line = ParseWindowOptions(c.args, "qorvex");
    ApplySiteFile(line, nowhere);
    ASSERT_TRUE(line.ok) << line.error;
    // The first row has no arguments, so reading args[0] for its label would run past the end of
    // an empty vector.
    EXPECT_EQ(line.siteGiven, c.siteGiven) << (c.args.empty() ? "" : c.args[0]);
  }

  testing::WriteFile(dir / "qorvex.ini", "[site]\nsearch-url=http://file.example/scom?kw=\n");
  WindowOptions fromFile = ParseWindowOptions({}, "qorvex");
  ApplySiteFile(fromFile, nowhere);
  EXPECT_TRUE(fromFile.siteGiven);
  // Copied before the call, which takes the site by reference, so a change made there would show
  // in the comparison.
  const SiteConfig given = fromFile.site;
  EXPECT_EQ(StandInForMissingSite(fromFile.siteGiven, fromFile.site), nullptr);
  EXPECT_EQ(fromFile.site.searchUrlPrefix, given.searchUrlPrefix);

  SiteConfig site;
  // The returned pointer owns the bundled site, so it has to stay in scope until the fetch below
  // is finished.
  const std::unique_ptr<BundledSite> bundled = StandInForMissingSite(false, site);
  ASSERT_NE(bundled, nullptr);
  // The comparison stops before the port, so the test depends on no particular number.
  EXPECT_EQ(site.searchUrlPrefix.rfind("http://127.0.0.1:", 0), 0u) << site.searchUrlPrefix;
  EXPECT_EQ(site.searchUrlPrefix, site.companyPageBase + "scom?kw=");
  EXPECT_EQ("http://" + site.companyLinkMarker, site.companyPageBase);
  // It answers a search as the sample site does: the page of results names companies.
  const FetchOutcome page =
      TimedFetchOutcome(site.searchUrlPrefix + "%E6%89%8B%E6%9C%BA&area=&p=1", "", 20);
  ASSERT_EQ(page.failure, FetchFailure::None) << page.reason;
  // The marker directly followed by qv shows that the result page links to companies under this
  // site's own address.
  EXPECT_NE(std::string(page.body.begin(), page.body.end()).find(site.companyLinkMarker + "qv"),
            std::string::npos);
}

TEST(WindowJournalTest, TheCommandLineBecomesARequest) {
  const JournalRequest named = JournalRequestFor(false, "日志/kept.sqlite");
  // The expected folder is built from a u8 literal, so the name must be read as UTF-8 and not in
  // the system code page.
  EXPECT_EQ(named.named, std::filesystem::path(u8"日志") / "kept.sqlite");
  EXPECT_FALSE(named.resume);
  const JournalRequest resumed = JournalRequestFor(true, "");
  EXPECT_TRUE(resumed.named.empty());
  EXPECT_TRUE(resumed.resume);
  EXPECT_FALSE(JournalRequestFor(false, "").resume);
}

TEST(CopiedRowsTest, CellsByTabsRowsByTheLineEndAndNoCellSplits) {
  RowCells first;
  first[kColumnSeq] = "1";
  // Cells hold text in the ANSI code page, while the expected clipboard text below is UTF-8, so
  // the joining has to convert.
  first[kColumnName] = Utf8ToAnsi("甲公司");
  // Tab, carriage return and line feed each become one space, which leaves two spaces between b
  // and c.
  first[kColumnAddress] = "a\tb\r\nc";
  RowCells second;
  second[kColumnSeq] = "2";
  const std::string text = RowsAsClipboardText({first, second}, "\r\n");
  // Unset cells still get their tabs, so later columns keep their place, and the line end follows
  // the last row too.
  EXPECT_EQ(text,
            "1\t\t甲公司\t\t\t\t\t\t\ta b  c\r\n"
            "2\t\t\t\t\t\t\t\t\t\r\n");
  // No rows give an empty text, not a lone line end.
  EXPECT_EQ(RowsAsClipboardText({}, "\n"), "");
}

}  // namespace
}  // namespace qorvex
