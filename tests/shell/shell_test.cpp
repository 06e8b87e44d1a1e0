// What the windows share apart from drawing: the failure report and list, the rows an export has
// written, and the settings and counters of a restored table.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "shell/export_record.h"
#include "shell/failure_report.h"
#include "shell/restored_table.h"
#include "tests/support/files.h"
#include "text/codepage.h"

namespace qorvex {
namespace {

namespace fs = std::filesystem;

FailureCounts Counts(int64_t timeouts, int64_t refused, int64_t searchFailed, int64_t searchFetched,
                     std::string firstReason = {}) {
  FailureCounts counts;
  counts.byKind[0] = timeouts;  // kFailureKinds: Timeout first, Connect second
  counts.byKind[1] = refused;
  counts.searchFailed = searchFailed;
  counts.searchFetched = searchFetched;
  counts.firstSearchReason = std::move(firstReason);
  return counts;
}

TEST(FailureReportTest, SummaryNamesTheFailuresAndWhatFetchesThemAgain) {
  const struct {
    const char* name;
    FailureCounts counts;
    const char* summary;  // UTF-8, lines joined by \r\n
  } cases[] = {
      {"nothing failed", Counts(0, 0, 0, 3), ""},
      {"contact pages", Counts(9, 3, 0, 3),
       "失败 12 页：超时 9，连接失败 3\r\n未取得的 12 家公司信息可按“采集公司信息”重新采集"},
      {"result pages", Counts(2, 0, 2, 3),
       "失败 2 页：超时 2\r\n其中搜索结果页 2 页：这些页上的公司不在表中"},
      {"both", Counts(1, 4, 2, 3),
       "失败 5 页：连接失败 4，超时 1\r\n其中搜索结果页 2 页：这些页上的公司不在表中\r\n"
       "未取得的 3 家公司信息可按“采集公司信息”重新采集"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(AnsiToUtf8(FailureSummary(c.counts)), c.summary);
  }
}

TEST(FailureReportTest, QuestionsCarryTheSummaryAfterTheirFirstLine) {
  const Text question = Utf8ToAnsi("采集信息已完成\r\n是否导出");
  EXPECT_EQ(WithFailureSummary(question, Counts(0, 0, 0, 1)), question);
  EXPECT_EQ(AnsiToUtf8(WithFailureSummary(question, Counts(0, 2, 0, 1))),
            "采集信息已完成\r\n失败 2 页：连接失败 2\r\n未取得的 2 家公司信息可按“采集公司信息”"
            "重新采集\r\n是否导出");
  EXPECT_EQ(AnsiToUtf8(WithFailureSummary(Utf8ToAnsi("完成"), Counts(1, 0, 0, 1))),
            "完成\r\n失败 1 页：超时 1\r\n未取得的 1 家公司信息可按“采集公司信息”重新采集");
  EXPECT_EQ(AnsiToUtf8(SiteUnreachableText(Counts(0, 1, 1, 0, "连接被拒绝（Connection refused）"))),
            "无法连接站点：连接被拒绝（Connection refused）");
}

TEST(FailureReportTest, ListHasOneLineAFailureAndSaysWhyItCannotBeWritten) {
  const testing::TempDir folder("qorvex-shell-failure-list");
  const fs::path& dir = folder.path();
  ASSERT_FALSE(dir.empty());
  const fs::path path = dir / "list.txt";
  const std::vector<FailedFetch> failures = {{"http://h/a", "timed out"},
                                             {"http://h/b\tc", "line\r\nbreak"}};
  EXPECT_EQ(WriteFailureList(path.string(), failures), "");
  std::ostringstream content;
  {
    // Closed before the folder goes: Windows removes no open file.
    std::ifstream in(path, std::ios::binary);
    content << in.rdbuf();
  }
  EXPECT_EQ(content.str(), "http://h/a\ttimed out\nhttp://h/b c\tline  break\n");
  EXPECT_NE(WriteFailureList((dir / "missing" / "list.txt").string(), failures), "");

  const struct {
    const char* exported;
    const char* list;
  } names[] = {
      {"/d/harvest.csv", "/d/harvest-失败页.txt"},
      {"/d/手机--.xlsx", "/d/手机---失败页.txt"},
      {"/d.x/name", "/d.x/name-失败页.txt"},
      {"/d/.hidden", "/d/.hidden-失败页.txt"},
  };
  for (const auto& n : names)
    EXPECT_EQ(FailureListPathFor(n.exported), n.list);
}

// The list goes beside an export whose name and folder may be Chinese, as every default name
// is, on Windows too, where a path's separator may also be a backslash.
TEST(FailureReportTest, ListBesideAnExportInAChineseFolder) {
  const testing::TempDir folder("qorvex-失败页-folder");
  const fs::path& dir = folder.path();
  ASSERT_FALSE(dir.empty());
  const fs::path exported = dir / u8"手机--.csv";
  const std::u8string exportedUtf8 = exported.u8string();
  const std::string listPath =
      FailureListPathFor(std::string(exportedUtf8.begin(), exportedUtf8.end()));
  EXPECT_EQ(WriteFailureList(listPath, {{"http://h/a", "timed out"}}), "");
  EXPECT_TRUE(fs::exists(dir / u8"手机---失败页.txt"));
}

TEST(ExportRecordTest, CountsRowsWhoseContentNoExportHasWritten) {
  ResultTable table;
  ExportRecord record;
  EXPECT_EQ(record.Unexported(table, Discard::AllRows), 0);
  for (const char* key : {"qv1", "qv2", "qv3"})
    table.AppendCompany(key, "name");
  table.SetCell(1, kColumnMobile, "138");
  EXPECT_EQ(record.Unexported(table, Discard::NewSearch), 3);
  EXPECT_EQ(record.Unexported(table, Discard::Details), 1);

  record.Exported(ExportRecord::Take(table));
  EXPECT_EQ(record.Unexported(table, Discard::AllRows), 0);
  EXPECT_EQ(record.Unexported(table, Discard::Details), 0);

  // A detail written, a row added and a row gone since the export.
  table.SetCell(0, kColumnContact, "who");
  table.AppendCompany("qv4", "name");
  table.DeleteRow(1);
  EXPECT_EQ(record.Unexported(table, Discard::AllRows), 2);
  EXPECT_EQ(record.Unexported(table, Discard::Details), 1);
  // Text moved from one cell into the next is a change, too.
  record.Exported(ExportRecord::Take(table));
  table.SetCell(0, kColumnContact, "wh");
  table.SetCell(0, kColumnMobile, "o");
  EXPECT_EQ(record.Unexported(table, Discard::Details), 1);

  // A row blanked and compacted away holds nothing to lose; renumbering is no change.
  record.Exported(ExportRecord::Take(table));
  table.BlankRowById(table.IdAt(0));
  table.CompactTable();
  ASSERT_EQ(table.RowCount(), 2);
  ASSERT_EQ(table.GetCell(0, kColumnSeq), "1");
  EXPECT_EQ(record.Unexported(table, Discard::AllRows), 0);

  record.Clear();
  EXPECT_EQ(record.Unexported(table, Discard::AllRows), 2);
  EXPECT_EQ(AnsiToUtf8(DiscardQuestion(Discard::Details, 7)),
            "表中有 7 行的公司信息尚未导出，清空信息会清除它们\r\n是否继续");
}

// Exported means the rows are what the export wrote: whatever changes a row's content after it
// makes the row unexported again, even when the texts end up as they were.
TEST(ExportRecordTest, AnyChangeOfARowAfterTheExportMakesItUnexportedAgain) {
  const struct {
    const char* name;
    void (*change)(ResultTable&);
    int allRows;  // unexported for 清空全部 and a new search
    int details;  // unexported for 清空信息
  } cases[] = {
      {"nothing", [](ResultTable&) {}, 0, 0},
      {"details cleared", [](ResultTable& t) { t.ClearDetails(); }, 2, 0},
      {"details cleared and collected again as they were",
       [](ResultTable& t) {
         t.ClearDetails();
         t.SetCellsById(t.IdAt(0), kColumnContact, {"who", "138"});
         t.SetCellsById(t.IdAt(1), kColumnContact, {"whom", "139"});
       },
       2, 2},
      {"one detail written again as it was",
       [](ResultTable& t) { t.SetCell(1, kColumnMobile, "139"); }, 1, 1},
      {"a row appended", [](ResultTable& t) { t.AppendCompany("qv3", "c"); }, 1, 0},
      {"renumbered and a row deleted",
       [](ResultTable& t) {
         t.SetCell(0, kColumnSeq, "5");
         t.DeleteRow(0);
       },
       0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ResultTable table;
    table.AppendCompany("qv1", "a");
    table.AppendCompany("qv2", "b");
    table.SetCellsById(table.IdAt(0), kColumnContact, {"who", "138"});
    table.SetCellsById(table.IdAt(1), kColumnContact, {"whom", "139"});
    ExportRecord record;
    record.Exported(ExportRecord::Take(table));
    c.change(table);
    EXPECT_EQ(record.Unexported(table, Discard::AllRows), c.allRows);
    EXPECT_EQ(record.Unexported(table, Discard::NewSearch), c.allRows);
    EXPECT_EQ(record.Unexported(table, Discard::Details), c.details);
  }
}

TEST(RestoredTableTest, SettingsComeFromTheSearchesAndCountersFromTheRows) {
  const struct {
    const char* name;
    std::vector<SearchKey> searches;
    RestoredSettings settings;
  } cases[] = {
      {"none", {}, {}},
      {"one", {{"kw", "area", "x"}}, {"kw", "area", "x"}},
      {"shared area", {{"a", "z", ""}, {"b", "z", ""}, {"a", "z", ""}}, {"a+b", "z", ""}},
      {"differing", {{"a", "z", "x"}, {"b", "y", ""}}, {"a+b", "", ""}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const RestoredSettings settings = SettingsOfSearches(c.searches);
    EXPECT_EQ(settings.keyword, c.settings.keyword);
    EXPECT_EQ(settings.area, c.settings.area);
    EXPECT_EQ(settings.filterText, c.settings.filterText);
  }

  ResultTable table;
  EXPECT_EQ(CountersOfTable(table).totalCount, 0);
  for (const char* key : {"qv1", "qv2", "qv3", "qv4"})
    table.AppendCompany(key, "name");
  table.SetCell(0, kColumnAddress, "street");
  table.SetCell(2, kColumnContact, "who");
  const CounterValues counters = CountersOfTable(table);
  EXPECT_EQ(counters.pageCount, 0);
  EXPECT_EQ(counters.totalCount, 4);
  EXPECT_EQ(counters.processedCount, 2);
  EXPECT_EQ(counters.validCount, 2);
  EXPECT_EQ(counters.filteredCount, 0);
}

}  // namespace
}  // namespace qorvex
