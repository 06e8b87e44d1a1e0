// The workbook export, read back with a reader of its own: every cell's text, the sheet's
// layout, cells past the length limit, and failed writes. Also the choice of format.
#include "results/xlsx.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "results/export.h"
#include "tests/support/files.h"
#include "tests/support/xlsx_reader.h"
#include "text/codepage.h"

namespace qorvex {
namespace {

namespace fs = std::filesystem;
// The shared test files and folders.
using namespace testing;

// Cells given in code page 936 and the UTF-8 text the sheet must hold for each.
struct CellCase {
  Text gbk;
  // An empty string means the sheet must have no such cell at all, not a cell with empty text.
  std::string utf8;
};

// Derives the code page bytes from the UTF-8 text, so it suits text that survives that conversion.
// The row with raw bytes spells out both sides by hand instead.
CellCase Same(const std::string& utf8) {
  return {Utf8ToAnsi(utf8), utf8};
}

// The static local is built on the first call, and the returned reference stays valid after it.
// Each row needs kColumnCount cells, because the callers index up to that count without a check.
const std::vector<std::vector<CellCase>>& Rows() {
  static const std::vector<std::vector<CellCase>> rows = {
      {Same("1"), Same("qv123"), Same("深圳市某某科技有限公司"), Same("张三 "), Same("13800138000"),
       Same("010-12345678"), Same("+86 755 1234 5678"), Same("a&b<c>\"d'@x.cn"),
       Same("123456789012"), Same("广东\t深圳\r\n南山\x01区 ")},
      {Same("2"), Same("qv456"), Same("=HYPERLINK(\"http://x.cn\",\"go\")"), Same("@SUM(A1)"),
       Same("440301199001011234"), Same("0012"), Same("-"), Same("_x0041_ and _x005F_"),
       Same("1.0E+5"), Same("  ")},
      // 嘆 (87 40), 億 (83 7C), the euro sign (80), and a lead byte without its trail byte.
      {Same("3"),
       Same("qv789"),
       {"\x87\x40\x83\x7C\x80", "嘆億€"},
       {"\xB9", "\xEF\xBF\xBD"},
       Same(""),
       Same(""),
       Same(""),
       Same(""),
       Same(""),
       Same("")},
  };
  return rows;
}

// Works on any table, but the tests that look cells up by position need it to start empty: they
// expect row r of Rows() in sheet row r + 1.
void Fill(ResultTable& table) {
  for (const auto& row : Rows()) {
    const int index = table.AppendRow();
    for (int c = 0; c < kColumnCount; ++c)
      table.SetCell(index, c, row[c].gbk);
  }
}

TEST(XlsxExport, EveryCellReadsBackByteForByteAsText) {
  TempDir dir;
  const std::string path = (dir.path() / "out.xlsx").string();
  ResultTable table;
  Fill(table);
  const WriteResult result = WriteXlsxFile(table, path);
  ASSERT_TRUE(result) << result.reason;
  EXPECT_EQ(result.cutCells, 0);
  EXPECT_TRUE(ExportNotice(result).empty());
  // The folder holds the finished workbook alone, so no temporary file of the export is left
  // beside it.
  EXPECT_EQ(Listing(dir.path()), std::vector<std::string>{"out.xlsx"});

  const auto sheet = readback::ReadFirstSheet(path);
  ASSERT_TRUE(sheet.has_value());
  const char* titles[] = {"序",   "ID",   "公司名", "联系人", "手机",
                          "电话", "传真", "邮箱",   "QQ",     "地址"};
  // Counts the cells the sheet ought to have: 10 titles, 10 in each of the first two rows and 4 in
  // the third make 34. Comparing it with the sheet's size at the end catches stray cells that the
  // lookups by position would miss.
  size_t filled = 0;
  for (int c = 0; c < kColumnCount; ++c) {
    const auto found = sheet->cells.find({0, c});
    ASSERT_NE(found, sheet->cells.end()) << c;
    EXPECT_EQ(found->second.text, titles[c]);
    EXPECT_EQ(found->second.type, "inlineStr");
    ++filled;
  }
  for (size_t r = 0; r < Rows().size(); ++r) {
    for (int c = 0; c < kColumnCount; ++c) {
      SCOPED_TRACE("row " + std::to_string(r) + " column " + std::to_string(c));
      const std::string& expected = Rows()[r][c].utf8;
      // Sheet row 0 holds the titles, so table row r is read back from sheet row r + 1.
      const auto found = sheet->cells.find({static_cast<int>(r) + 1, c});
      if (expected.empty()) {
        EXPECT_EQ(found, sheet->cells.end());
        continue;
      }
      ASSERT_NE(found, sheet->cells.end());
      EXPECT_EQ(found->second.text, expected);
      EXPECT_EQ(found->second.type, "inlineStr");  // never a number, never a formula
      ++filled;
    }
  }
  EXPECT_EQ(sheet->cells.size(), filled);  // no cell anywhere else
}

// Excel's column width in characters back to the pixels it shows (default font, 7-pixel digits).
int WidthInPixels(double characters) {
  // The 128 / 7 truncates to 18, and 18 / 256 of a character is just under half a pixel, so a
  // stored width rounded slightly down still lands on its pixel. For 10 characters: (2560 + 18) /
  // 256 * 7 = 70.49, which gives 70.
  return static_cast<int>(((256 * characters + static_cast<int>(128.0 / 7)) / 256) * 7);
}

TEST(XlsxExport, SheetHasFrozenTitlesFilterWidthsAndNoNumberWarnings) {
  TempDir dir;
  const std::string path = (dir.path() / "out.xlsx").string();
  ResultTable table;
  Fill(table);
  ASSERT_TRUE(WriteXlsxFile(table, path));
  const auto sheet = readback::ReadFirstSheet(path);
  ASSERT_TRUE(sheet.has_value());
  const std::string& xml = sheet->xml;

  EXPECT_EQ(readback::AttributeOf(xml, "pane", "state"), "frozen");
  EXPECT_EQ(readback::AttributeOf(xml, "pane", "ySplit"), "1");
  // nullopt means the attribute is absent: the title row is frozen, but no column is.
  EXPECT_EQ(readback::AttributeOf(xml, "pane", "xSplit"), std::nullopt);
  EXPECT_EQ(readback::AttributeOf(xml, "pane", "topLeftCell"), "A2");
  // Ten columns reach from A to J, and the title row with the three filled rows gives 4.
  EXPECT_EQ(readback::AttributeOf(xml, "autoFilter", "ref"), "A1:J4");
  EXPECT_EQ(readback::AttributeOf(xml, "ignoredError", "sqref"), "A1:J4");
  EXPECT_EQ(readback::AttributeOf(xml, "ignoredError", "numberStoredAsText"), "1");

  size_t at = xml.find("<cols>");
  ASSERT_NE(at, std::string::npos);
  for (int c = 0; c < kColumnCount; ++c) {
    SCOPED_TRACE(c);
    // The space in the pattern keeps it from matching "<cols>", and starting at + 1 moves past the
    // element found in the round before, so round c sees the element of column c.
    at = xml.find("<col ", at + 1);
    ASSERT_NE(at, std::string::npos);
    EXPECT_EQ(readback::AttributeOf(xml, "col", "min", at), std::to_string(c + 1));
    EXPECT_EQ(readback::AttributeOf(xml, "col", "max", at), std::to_string(c + 1));
    const auto width = readback::AttributeOf(xml, "col", "width", at);
    ASSERT_TRUE(width.has_value());
    EXPECT_EQ(WidthInPixels(std::stod(*width)), Columns()[c].width);
    // The attribute must be present on the ID column and absent on the others, whatever its value.
    EXPECT_EQ(readback::AttributeOf(xml, "col", "hidden", at).has_value(), c == kColumnId);
  }
}

TEST(XlsxExport, TableWithoutRowsStillHasItsTitles) {
  TempDir dir;
  const std::string path = (dir.path() / "empty.xlsx").string();
  ResultTable table;
  ASSERT_TRUE(WriteXlsxFile(table, path));
  const auto sheet = readback::ReadFirstSheet(path);
  ASSERT_TRUE(sheet.has_value());
  EXPECT_EQ(sheet->cells.size(), static_cast<size_t>(kColumnCount));
  // The filter range still covers the title row when there is no data below it.
  EXPECT_EQ(readback::AttributeOf(sheet->xml, "autoFilter", "ref"), "A1:J1");
}

TEST(SpreadsheetCellText, EscapesLookalikesAndCutsAtCharacters) {
  const Text zhong = "\xD6\xD0";  // 中
  const std::string a(kSpreadsheetCellLimit, 'a');
  // The limit cases are built around a, which is exactly as long as a cell may be. The last one
  // leaves room for 6 characters, while the escape _x005F_ needs 7, so the text ends before the
  // escape instead of splitting it.
  const struct {
    const char* name;
    Text cell;
    std::string text;
    bool cut;
  } cases[] = {
      {"plain", "abc", "abc", false},
      {"two-byte characters", "\xD6\xD0\xCE\xC4", "中文", false},
      // The text ends at a zero byte, as the code page converter reads it.
      {"zero byte", Text("ab\0cd", 5), "ab", false},
      {"zero byte after a two-byte character", Text("\xD6\xD0\0x", 4), "中", false},
      {"escape lookalike", "_x0041_", "_x005F_x0041_", false},
      {"upper-case lookalike", "a_X00fF_b", "a_x005F_X00fF_b", false},
      {"three hex digits", "_x004_", "_x004_", false},
      {"not hex", "_x00G1_", "_x00G1_", false},
      {"at the limit", a, a, false},
      {"one past the limit", a + "b", a, true},
      {"two-byte character fits", a.substr(1) + zhong, a.substr(1) + "中", false},
      {"two-byte character past the limit", a + zhong, a, true},
      {"escape past the limit", a.substr(6) + "_x0041_", a.substr(6), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Starts as the opposite of the expected value, so the check also fails if the function leaves
    // the flag unwritten.
    bool cut = !c.cut;
    EXPECT_EQ(SpreadsheetCellText(c.cell, &cut), c.text);
    EXPECT_EQ(cut, c.cut);
  }
  Text many;
  for (int i = 0; i < 40000; ++i)
    many += zhong;
  bool cut = false;
  const std::string text = SpreadsheetCellText(many, &cut);
  EXPECT_TRUE(cut);
  std::string expected;
  for (int i = 0; i < kSpreadsheetCellLimit; ++i)
    expected += "中";
  // The limit counts characters, not bytes: each of these takes two bytes in the code page and
  // three in UTF-8, and the full limit of them is still kept.
  EXPECT_EQ(text, expected);
}

TEST(XlsxExport, LongCellsAreCutCountedAndReported) {
  TempDir dir;
  const std::string path = (dir.path() / "long.xlsx").string();
  const std::string a(kSpreadsheetCellLimit, 'a');
  Text many;
  for (int i = 0; i < 40000; ++i)
    many += "\xD6\xD0";  // 中
  ResultTable table;
  // This name is exactly at the limit, so it must come back whole and not be counted as cut.
  const RowId id = table.AppendCompany("qv1", a);
  // The two values go into neighbouring columns, contact and mobile. Both are too long, which
  // makes the two cut cells expected below.
  table.SetCellsById(id, kColumnContact, {a + "b", many});
  const WriteResult result = WriteXlsxFile(table, path);
  ASSERT_TRUE(result) << result.reason;
  EXPECT_EQ(result.cutCells, 2);
  // The notice is in the code page, so it is converted before the search. The spaces around the
  // digit keep it from matching inside a longer number.
  EXPECT_NE(AnsiToUtf8(ExportNotice(result)).find(" 2 "), std::string::npos);

  const auto sheet = readback::ReadFirstSheet(path);
  ASSERT_TRUE(sheet.has_value());
  EXPECT_EQ(sheet->cells.at({1, kColumnName}).text, a);
  EXPECT_EQ(sheet->cells.at({1, kColumnContact}).text, a);
  const std::string& cut = sheet->cells.at({1, kColumnMobile}).text;
  EXPECT_EQ(cut.size(), 3u * kSpreadsheetCellLimit);
  // Two code page bytes per character, so this prefix holds exactly the limit's number of whole
  // characters.
  EXPECT_EQ(cut, AnsiToUtf8(many.substr(0, 2 * kSpreadsheetCellLimit)));
}

TEST(XlsxExport, FailedWriteSaysWhyAndLeavesNothingBehind) {
  TempDir dir;
  fs::create_directory(dir.path() / "folder");
  testing::WriteFile(dir.path() / "file", "f");
  ResultTable table;
  Fill(table);
  // Each case gives a path that cannot be written and the system's own message for it. The device
  // differs from the rest: it can be opened, but writes to it fail, which covers an error that
  // comes after a successful open.
  const struct {
    const char* name;
    std::string path;
    const char* because;
  } cases[] = {
      {"missing folder", (dir.path() / "missing" / "out.xlsx").string(), "No such file"},
      {"a directory", (dir.path() / "folder").string(), "Is a directory"},
      {"a file as folder", (dir.path() / "file" / "out.xlsx").string(), "Not a directory"},
      {"full device", "/dev/full", "No space left on device"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Not every system has this device, so the case is skipped where it cannot be written.
    if (c.path == "/dev/full" && access("/dev/full", W_OK) != 0) continue;
    const WriteResult result = WriteXlsxFile(table, c.path);
    EXPECT_FALSE(result);
    EXPECT_NE(result.reason.find(c.path), std::string::npos) << result.reason;
    EXPECT_NE(result.reason.find(c.because), std::string::npos) << result.reason;
  }
  // The entries made before the loop are still the only ones: no partial workbook and no temporary
  // file from any of the failed writes.
  EXPECT_EQ(Listing(dir.path()), (std::vector<std::string>{"file", "folder"}));
  EXPECT_TRUE(Listing(dir.path() / "folder").empty());
  EXPECT_EQ(ReadFile(dir.path() / "file"), "f");
}

TEST(FormatOfPath, EndingPicksTheFormat) {
  // Where the ending decides, the fallback is the other format, so returning the fallback by
  // mistake would fail. Upper case counts as the same ending, and only the last ending matters.
  // "a.xls" and a bare "xlsx" without a dot are no known ending and take the fallback.
  const struct {
    const char* path;
    ExportFormat fallback;
    ExportFormat format;
  } cases[] = {
      {"a.xlsx", ExportFormat::Csv, ExportFormat::Xlsx},
      {"/x/A.XLSX", ExportFormat::Csv, ExportFormat::Xlsx},
      {"a.csv", ExportFormat::Xlsx, ExportFormat::Csv},
      {"a.Csv", ExportFormat::Xlsx, ExportFormat::Csv},
      {"result", ExportFormat::Csv, ExportFormat::Csv},
      {"result", ExportFormat::Xlsx, ExportFormat::Xlsx},
      {"a.xls", ExportFormat::Csv, ExportFormat::Csv},
      {"xlsx", ExportFormat::Csv, ExportFormat::Csv},
      {"a.csv.xlsx", ExportFormat::Csv, ExportFormat::Xlsx},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FormatOfPath(c.path, c.fallback), c.format) << c.path;
  }
}

}  // namespace
}  // namespace qorvex
