/*
 * Checks how a search page in the site's ANSI encoding becomes counters and table rows. The tests
 * follow a page through the parser: the summary gives page and company counts, the markers decide
 * whether it is a result page at all, the list section is cut out, and its entries become rows.
 * Test text is written in UTF-8 and converted just before each call, and expected names are
 * converted the same way, so comparisons are made on ANSI bytes.
 */
#include "collect/search_parser.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "text/codepage.h"

namespace qorvex {
namespace {

Text Gbk(std::string_view utf8) {
  return Utf8ToAnsi(utf8);
}

// Expected values are those left in the counters, which for 99 shown pages differ from the number
// in the page text.
struct SummaryCase {
  const char* label;
  std::string page;  // UTF-8
  int32_t pageCount;
  int32_t totalCount;
};

// Puts a page link before the page marker and the total in a span after its own marker, so both
// numbers have to be found by the text around them.
std::string Summary(const std::string& shownPages, const std::string& total) {
  return "<div class=\"pages\"><a href=\"?p=2\">2</a>共" + shownPages +
         "页</div><p>共找到<span class=\"num\">" + total + "</span>条</p>";
}

TEST(ParseSearchSummaryTest, Cases) {
  // A shown count of 99 is replaced by one worked out from the total at 20 companies a page,
  // rounded up: 1981 gives 100, 1980 gives 99 and 1 gives 1. With no total it becomes 0. Other
  // shown counts stay even when the total disagrees, as 98 pages with 5000 companies does.
  const SummaryCase cases[] = {
      {"99 pages shown, 1981 found", Summary("99", "1981"), 100, 1981},
      {"99 pages shown, 1980 found", Summary("99", "1980"), 99, 1980},
      {"99 pages shown, 1 found", Summary("99", "1"), 1, 1},
      {"99 pages shown, total missing", "<a>1</a>共99页", 0, 0},
      {"98 stays", Summary("98", "5000"), 98, 5000},
      {"100 stays", Summary("100", "20"), 100, 20},
      {"no page marker", "<p>共找到<span class=\"n\">500</span>条</p>", 0, 500},
      {"markers ignore letter case", "<A>1</A>共3页 共找到<b class=\"n\">41</b>条", 3, 41},
      {"negative count", Summary("-3", "10"), -3, 10},
      {"empty page", "", 0, 0},
  };
  for (const SummaryCase& c : cases) {
    RunCounters counters;
    // A value the parser has no reason to write, so a summary that reset the whole struct would
    // show up.
    counters.processedCount = 7;
    ParseSearchSummary(Gbk(c.page), counters);
    EXPECT_EQ(counters.pageCount, c.pageCount) << c.label;
    EXPECT_EQ(counters.totalCount, c.totalCount) << c.label;
    EXPECT_EQ(counters.processedCount, 7) << c.label;
  }
}

TEST(IsResultPageTest, APageCountOrACompanyCountMakesAResultPage) {
  // An empty page also parses to 0 pages and 0 companies, so zero counts alone cannot tell a
  // search without results from a wrong page. One marker with its number is enough, even when the
  // number is 0.
  struct Case {
    const char* name;
    const char* page;
    bool resultPage;
  } cases[] = {
      {"both counts", "<a>尾页</a>共3页 共找到<span>41</span>条", true},
      {"a search without results", "<a>尾页</a>共0页 共找到<span>0</span>条", true},
      {"only the page count", "<a>尾页</a>共3页", true},
      {"only the company count", "共找到<span>41</span>条", true},
      {"nothing", "", false},
      {"a verification page", "<html><title>访问验证</title>请输入验证码</html>", false},
      {"a contact page", "<li><font>联系人:</font>张三</li>", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsResultPage(Gbk(c.page)), c.resultPage) << c.name;
  }
}

TEST(CutListSectionTest, BetweenBusinessTypeAndSuggestions) {
  EXPECT_EQ(CutListSection(Gbk("head 经营类型<ul>x</ul>您可能感兴趣的产品 tail")), "<ul>x</ul>");
  // A start marker without its end marker gives nothing, not the rest of the page.
  EXPECT_EQ(CutListSection(Gbk("经营类型 without end")), "");
  EXPECT_EQ(CutListSection(""), "");
}

// One company entry as the site writes it, ending in the separator.
std::string Entry(const std::string& key, const std::string& name) {
  // The key is what follows the companyLinkMarker used below, dir.test/, so an entry linking to
  // another host has no key.
  return "<li><a href=\"http://dir.test/" + key + "\" target=\"_blank\">" + name +
         "</a><span>主营产品</span>";
}

// The refreshes field counts the refreshStatus calls, which come once for each examined entry,
// also when that entry is excluded or lacks a key or name.
struct ListCase {
  const char* label;
  std::string section;  // UTF-8
  std::string filter;   // UTF-8
  int32_t processed;
  int32_t filtered;
  int32_t valid;
  std::vector<std::pair<std::string, std::string>> rows;  // key, name (UTF-8)
  int refreshes;
};

TEST(ParseListPageTest, Cases) {
  const std::string tail = "<li>ads</li>";
  const std::string name200(200, 'n');
  // The p element is 12 bytes long, so 189 filler bytes bring the name to 201, one past the length
  // that is kept whole. The second cut then leaves just the text inside the element.
  const std::string long201 = "<p>Short</p>" + std::string(201 - 12, 'x');
  // The section is split at the separator and the last piece is left out, which is why most cases
  // add a tail. A company without a key raises processed but neither filtered nor valid; one
  // without a name raises none of the three. An empty section adds 20, a full page.
  const ListCase cases[] = {
      {"empty section counts a full page", "", "", 20, 0, 0, {}, 0},
      {"two companies and a tail",
       Entry("qv1", "甲公司") + Entry("qv2", "乙公司") + Entry("qv3", "丙") + "tail",
       "",
       3,
       0,
       3,
       {{"qv1", "甲公司"}, {"qv2", "乙公司"}, {"qv3", "丙"}},
       3},
      {"text after the last separator is never examined",
       Entry("qv1", "A") + "<a href=\"http://dir.test/qv9\" target=\"_blank\">Tail</a>",
       "",
       1,
       0,
       1,
       {{"qv1", "A"}},
       1},
      {"section ending in the separator loses its last company",
       Entry("qv1", "A") + "<a href=\"http://dir.test/qv2\" target=\"_blank\">B</a>主营产品",
       "",
       1,
       0,
       1,
       {{"qv1", "A"}},
       1},
      {"no separator at all",
       "<a href=\"http://dir.test/qv1\" target=\"_blank\">A</a>",
       "",
       0,
       0,
       0,
       {},
       0},
      {"exclusion is case-sensitive",
       Entry("qv1", "ABC公司") + Entry("qv2", "abc公司") + tail,
       "abc",
       2,
       1,
       1,
       {{"qv1", "ABC公司"}},
       2},
      {"spaces-only exclusion excludes nothing",
       Entry("qv1", "a b") + tail,
       "  　",
       1,
       0,
       1,
       {{"qv1", "a b"}},
       1},
      {"exclusion keeps its spaces",
       Entry("qv1", "xa by") + Entry("qv2", "ab") + tail,
       "a b",
       2,
       1,
       1,
       {{"qv2", "ab"}},
       2},
      {"200 bytes stay", Entry("qv1", name200) + tail, "", 1, 0, 1, {{"qv1", name200}}, 1},
      {"201 bytes take the second cut",
       Entry("qv1", long201) + tail,
       "",
       1,
       0,
       1,
       {{"qv1", "Short"}},
       1},
      {"lower-case em tags are removed",
       Entry("qv1", "<em>ab</em>c<em>d</em>") + tail,
       "",
       1,
       0,
       1,
       {{"qv1", "abcd"}},
       1},
      {"upper-case em tags stay",
       Entry("qv1", "<EM>ab</EM>c") + tail,
       "",
       1,
       0,
       1,
       {{"qv1", "<EM>ab</EM>c"}},
       1},
      {"missing key counts as processed only",
       "<a href=\"http://other.test/qv1\" target=\"_blank\">A</a>主营产品" + tail,
       "",
       1,
       0,
       0,
       {},
       1},
      {"missing name counts nothing",
       "<a href=\"http://dir.test/qv1\">A</a>主营产品" + tail,
       "",
       0,
       0,
       0,
       {},
       1},
  };
  for (const ListCase& c : cases) {
    RunCounters counters;
    ResultTable table;
    int refreshes = 0;
    const Text filter = Gbk(c.filter);
    // The context points at the counters and the table, so both are made before it and outlive the
    // call. They are new for each case, so counts and rows start from nothing.
    ListPageContext context;
    context.counters = &counters;
    context.filterText = filter;
    context.companyLinkMarker = "dir.test/";
    context.table = &table;
    context.refreshStatus = [&] { ++refreshes; };
    ParseListPage(Gbk(c.section), context);
    EXPECT_EQ(counters.processedCount, c.processed) << c.label;
    EXPECT_EQ(counters.filteredCount, c.filtered) << c.label;
    EXPECT_EQ(counters.validCount, c.valid) << c.label;
    EXPECT_EQ(refreshes, c.refreshes) << c.label;
    // Fatal, because the loop below reads as many rows as the case expects.
    ASSERT_EQ(table.RowCount(), static_cast<int>(c.rows.size())) << c.label;
    for (size_t i = 0; i < c.rows.size(); ++i) {
      const RowCells row = table.RowSnapshot(static_cast<int>(i));
      // Numbers follow the rows and not the entries examined: where qv1 is excluded, qv2 gets
      // number 1.
      EXPECT_EQ(row[kColumnSeq], IntegerToText(static_cast<int64_t>(i) + 1)) << c.label;
      EXPECT_EQ(row[kColumnId], c.rows[i].first) << c.label;
      EXPECT_EQ(row[kColumnName], Gbk(c.rows[i].second)) << c.label;
      // A list page fills number, key and name; the columns from the contact on stay empty.
      for (int col = kColumnContact; col < kColumnCount; ++col)
        EXPECT_EQ(row[col], "");
    }
  }
}

}  // namespace
}  // namespace qorvex
