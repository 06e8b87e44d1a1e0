/*
 * Checks the CSV export from table to text to file, byte for byte. Rows enter a ResultTable,
 * BuildCsv turns the table into GBK text with CR LF line ends, and WriteCsvFile puts that text on
 * disk, so the file tests can compare a file with BuildCsv of the same table. The quoting and
 * formula tables both run through OneCompanyCsv, which places one cell in two columns. File tests
 * work inside a TempDir of their own, so a directory listing shows exactly what a write left
 * behind.
 */
#include "results/csv.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "tests/support/files.h"
#include "text/codepage.h"

namespace qorvex {
namespace {

namespace fs = std::filesystem;

// The header line of the file: 序,ID,公司名,联系人,手机,电话,传真,邮箱,QQ,地址
const Text kHeader =
    "\xD0\xF2,ID,\xB9\xAB\xCB\xBE\xC3\xFB,\xC1\xAA\xCF\xB5\xC8\xCB,\xCA\xD6\xBB\xFA,"
    "\xB5\xE7\xBB\xB0,\xB4\xAB\xD5\xE6,\xD3\xCA\xCF\xE4,QQ,\xB5\xD8\xD6\xB7\r\n";

using testing::ReadFile;
using testing::TempDir;

TEST(BuildCsv, TwoRowsGiveHeaderAndTwoLines) {
  ResultTable table;
  const RowId first = table.AppendCompany("qvabc", "\xB9\xAB\xCB\xBE");  // 公司
  // Fills seven neighbouring columns starting at the contact; the empty fourth value is the fax
  // and becomes the double comma after 010-1.
  table.SetCellsById(first, kColumnContact,
                     {"\xD5\xC5\xC8\xFD", "13800000000", "010-1", "", "a@b.cn", "12345", "x"});
  // Only key and name are given, so seven empty fields follow B.
  table.AppendCompany("qvdef", "B");
  EXPECT_EQ(BuildCsv(table), kHeader +
                                 "1,qvabc,\xB9\xAB\xCB\xBE,\xD5\xC5\xC8\xFD,13800000000,010-1,,"
                                 "a@b.cn,12345,x\r\n"
                                 "2,qvdef,B,,,,,,,\r\n");
}

TEST(BuildCsv, TableWithoutRowsGivesTheEmptyText) {
  ResultTable table;
  EXPECT_EQ(BuildCsv(table), "");
  // A table that has lost its rows must look like one that never had any: no header line either.
  table.AppendRow();
  table.DeleteAllRows();
  EXPECT_EQ(BuildCsv(table), "");
}

TEST(BuildCsv, RowOfEmptyCellsHasTenEmptyFields) {
  ResultTable table;
  // A bare row gets no sequence number, unlike one from AppendCompany, so even its first field is
  // empty: ten fields, nine commas.
  table.AppendRow();
  EXPECT_EQ(BuildCsv(table), kHeader + ",,,,,,,,,\r\n");
}

// The file of a table with one company, "k", whose name and address are both cell.
Text OneCompanyCsv(const Text& cell) {
  ResultTable table;
  const RowId id = table.AppendCompany("k", cell);
  // The address is the last column, so the cell is tested both between commas and right before the
  // line end.
  table.SetCellById(id, kColumnAddress, cell);
  return BuildCsv(table);
}

TEST(BuildCsv, QuotesOnlyFieldsThatWouldSplit) {
  const struct {
    const char* name;
    Text cell;
    // Expected bytes in the file. A quoted field doubles its inner quotes, so a lone quote becomes
    // four: opening, two for the character, closing.
    Text field;
  } cases[] = {
      {"plain", "abc", "abc"},
      {"spaces kept", " a b ", " a b "},
      {"comma", "a,b", "\"a,b\""},
      {"quote doubled", "say \"hi\"", "\"say \"\"hi\"\"\""},
      {"lone quote", "\"", "\"\"\"\""},
      {"carriage return", "a\rb", "\"a\rb\""},
      {"line feed", "a\nb", "\"a\nb\""},
      {"CR LF", "a\r\n", "\"a\r\n\""},
      {"tab stays", "a\tb", "a\tb"},
      {"semicolon stays", "a;b", "a;b"},
      // 嘆 (87 40) and 億 (83 7C): ASCII trail bytes that are none of the special ones.
      {"trail bytes", "\x87\x40\x83\x7C", "\x87\x40\x83\x7C"},
      {"two-byte text with comma", "\xB9\xAB,\xCB\xBE", "\"\xB9\xAB,\xCB\xBE\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Six empty columns lie between name and address, hence seven commas.
    EXPECT_EQ(OneCompanyCsv(c.cell), kHeader + "1,k," + c.field + ",,,,,,," + c.field + "\r\n");
  }
}

// Fields a spreadsheet would run as a formula get an apostrophe inside quotes; phone numbers
// and everything else keep their bytes.
TEST(BuildCsv, FormulaGuard) {
  const struct {
    const char* name;
    Text cell;
    // A leading =, @, tab or carriage return is guarded wherever it appears here. A leading plus
    // or minus is guarded only when something unlike a phone number follows: -2+3 is, because of
    // its second sign, while -0755-1234 is not.
    Text field;
  } cases[] = {
      {"equals", "=1+1", "\"'=1+1\""},
      {"hyperlink", "=HYPERLINK(\"http://x.cn\",\"go\")",
       "\"'=HYPERLINK(\"\"http://x.cn\"\",\"\"go\"\")\""},
      {"at", "@SUM(A1:A9)", "\"'@SUM(A1:A9)\""},
      {"at alone", "@", "\"'@\""},
      {"tab first", "\tx", "\"'\tx\""},
      {"carriage return first", "\rx", "\"'\rx\""},
      {"plus formula", "+1+cmd|' /C calc'!A0", "\"'+1+cmd|' /C calc'!A0\""},
      {"minus formula", "-2+3", "\"'-2+3\""},
      {"plus letters", "+abc", "\"'+abc\""},
      {"minus letters", "-x", "\"'-x\""},
      {"second plus", "++86 1", "\"'++86 1\""},
      {"plus then comma", "+1,2", "\"'+1,2\""},
      {"phone with country code", "+86 138 0013 8000", "+86 138 0013 8000"},
      {"phone with brackets", "+86 (755) 8888-1234", "+86 (755) 8888-1234"},
      {"minus alone", "-", "-"},
      {"plus alone", "+", "+"},
      {"negative number", "-12", "-12"},
      {"dashes and digits", "-0755-1234", "-0755-1234"},
      {"equals later", "a=1", "a=1"},
      {"at later", "a@b.cn", "a@b.cn"},
      {"tab later", "a\tb", "a\tb"},
      {"leading space then equals", " =1", " =1"},
      {"full-width equals",
       "\xA3\xBD"
       "1",
       "\xA3\xBD"
       "1"},  // ＝1
      {"landline", "010-12345678", "010-12345678"},
      {"empty", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(OneCompanyCsv(c.cell), kHeader + "1,k," + c.field + ",,,,,,," + c.field + "\r\n");
    // The expected answer is read off the field column: =1+1 starts with a quote and an
    // apostrophe, so true; -12 is unchanged, so false. This holds the predicate and BuildCsv to
    // the same decision.
    EXPECT_EQ(CsvFieldRunsAsFormula(c.cell),
              c.field != c.cell && c.field.size() > 1 && c.field.compare(0, 2, "\"'") == 0);
  }
}

TEST(ProposedFileName, JoinsSettingsWithHyphens) {
  // Empty settings keep their hyphens, so three empty ones give two hyphens before the extension.
  // The slash stays because FileNameForThisSystem replaces it in a separate step.
  const struct {
    Text keyword, area, filter, expected;
  } cases[] = {
      {"abc", "def", "", "abc-def-.csv"},
      {"", "", "", "--.csv"},
      {"\xCA\xD6\xBB\xFA", "a/b", "x", "\xCA\xD6\xBB\xFA-a/b-x.csv"},  // offered unchanged
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ProposedFileName(c.keyword, c.area, c.filter), c.expected);
  }
}

TEST(WriteWholeFile, SecondWriteReplacesTheWholeContent) {
  TempDir dir;
  const std::string path = (dir.path() / "out.csv").string();
  ResultTable table;
  for (const char* key : {"a", "b", "c"})
    table.AppendCompany(key, key);
  ASSERT_TRUE(WriteCsvFile(table, path));
  const std::string first = ReadFile(path);
  EXPECT_EQ(first, BuildCsv(table));
  // Deletes from the higher index down, since removing row 1 first would shift the last row to
  // index 1. The shorter second file would expose leftover bytes of the first.
  table.DeleteRow(2);
  table.DeleteRow(1);
  const WriteResult second = WriteCsvFile(table, path);
  ASSERT_TRUE(second) << second.reason;
  EXPECT_EQ(ReadFile(path), kHeader + "1,a,a,,,,,,,\r\n");
}

TEST(WriteWholeFile, NameWithoutExtensionIsUsedAsGiven) {
  TempDir dir;
  ASSERT_TRUE(WriteWholeFile((dir.path() / "result").string(), "x"));
  EXPECT_EQ(ReadFile(dir.path() / "result"), "x");
}

TEST(WriteWholeFile, FailuresComeBackWithAReason) {
  TempDir dir;
  fs::create_directory(dir.path() / "folder");
  const std::string folder = (dir.path() / "folder").string();
  const std::string missing = (dir.path() / "missing" / "out.csv").string();
  const struct {
    const char* name;
    // A std::string, so the last case can carry its zero byte: the explicit length 4 keeps all of
    // /a, the zero and b.
    std::string path;
    const char* because;  // part of the reason
  } cases[] = {
      {"missing folder", missing, "No such file or directory"},
      {"a directory", folder, "Is a directory"},
      {"full device", "/dev/full", "No space left on device"},
      {"empty path", "", "No such file or directory"},
      {"zero byte in the name", folder + std::string("/a\0b", 4), "zero byte"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The device accepts an open but fails writes for lack of space; systems without it skip this
    // case.
    if (c.path == "/dev/full" && access("/dev/full", W_OK) != 0) continue;
    const WriteResult result = WriteWholeFile(c.path, "some bytes");
    EXPECT_FALSE(result);
    EXPECT_FALSE(result.ok);
    EXPECT_NE(result.reason.find(c.because), std::string::npos) << result.reason;
  }
  EXPECT_NE(WriteWholeFile(missing, "x").reason.find(missing), std::string::npos);
  // A name cut at its zero byte would have created this file.
  EXPECT_FALSE(fs::exists(dir.path() / "folder" / "a"));
  EXPECT_EQ(testing::Listing(dir.path()), std::vector<std::string>{"folder"});
  EXPECT_TRUE(testing::Listing(dir.path() / "folder").empty());
}

TEST(WriteCsvFile, EncodingsGiveTheExpectedBytes) {
  TempDir dir;
  ResultTable table;
  // The comma forces quotes, showing that quoting survives the conversion to UTF-8.
  table.AppendCompany("k", "\xB9\xAB\xCB\xBE,1");  // 公司,1
  const std::string gbkPath = (dir.path() / "gbk.csv").string();
  const std::string utf8Path = (dir.path() / "utf8.csv").string();
  ASSERT_TRUE(WriteCsvFile(table, gbkPath, CsvEncoding::Gbk));
  ASSERT_TRUE(WriteCsvFile(table, utf8Path, CsvEncoding::Utf8WithBom));
  EXPECT_EQ(ReadFile(gbkPath), BuildCsv(table));
  EXPECT_EQ(ReadFile(utf8Path),
            "\xEF\xBB\xBF"
            "序,ID,公司名,联系人,手机,电话,传真,邮箱,QQ,地址\r\n"
            "1,k,\"公司,1\",,,,,,,\r\n");
}

}  // namespace
}  // namespace qorvex
