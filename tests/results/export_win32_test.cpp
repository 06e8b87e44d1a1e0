// Export behaviour that rests on Windows: UTF-8 paths reach the wide file API (Chinese folder
// and file names), and a file that cannot be replaced keeps its old content.
#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <string>
#include <vector>

#include "results/csv.h"
#include "results/export.h"
#include "results/file_output.h"
#include "results/xlsx.h"
#include "tests/support/files.h"
#include "tests/support/xlsx_reader.h"

namespace qorvex {
namespace {

namespace fs = std::filesystem;
// The shared test files and folders.
using namespace testing;

std::string Utf8(const fs::path& path) {
  const std::u8string utf8 = path.u8string();
  return std::string(utf8.begin(), utf8.end());
}

fs::path FromUtf8(const std::string& utf8) {
  return fs::path(std::u8string(utf8.begin(), utf8.end()));
}

std::vector<std::u8string> WideListing(const fs::path& folder) {
  std::vector<std::u8string> names;
  for (const auto& entry : fs::directory_iterator(folder))
    names.push_back(entry.path().filename().u8string());
  return names;
}

TEST(WindowsExport, ChineseFolderAndFileNames) {
  TempDir dir;
  const fs::path folder = dir.path() / FromUtf8("导出 测试");
  fs::create_directory(folder);
  ResultTable table;
  table.AppendCompany("qv1", "\xB9\xAB\xCB\xBE");  // 公司
  table.AppendCompany("qv2", "B");
  const struct {
    const char* name;
    std::string file;
    ExportFormat format;
  } cases[] = {
      {"csv", "手机-北京-.csv", ExportFormat::Csv},
      {"xlsx", "手机-北京-.xlsx", ExportFormat::Xlsx},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path path = folder / FromUtf8(c.file);
    ASSERT_TRUE(WriteExport(table, Utf8(path), c.format));
    ASSERT_TRUE(fs::is_regular_file(path));
    if (c.format == ExportFormat::Csv) {
      EXPECT_EQ(ReadFile(path), BuildCsv(table));
    } else {
      // The reader opens narrow names, so it reads a copy with a plain one.
      const fs::path copy = dir.path() / "copy.xlsx";
      fs::copy_file(path, copy, fs::copy_options::overwrite_existing);
      EXPECT_TRUE(readback::ReadFirstSheet(copy.string()).has_value());
    }
    // Written again with fewer rows: only the new content stays, and no temporary file.
    ResultTable shorter;
    shorter.AppendCompany("qv3", "C");
    ASSERT_TRUE(WriteExport(shorter, Utf8(path), c.format));
    if (c.format == ExportFormat::Csv) {
      EXPECT_EQ(ReadFile(path), BuildCsv(shorter));
    }
  }
  EXPECT_EQ(WideListing(folder).size(), 2u);
}

TEST(WindowsExport, ProposedNamesBecomeNamesWindowsCanHold) {
  const struct {
    std::string proposed;
    std::string expected;
  } cases[] = {
      {"手机-北京-.csv", "手机-北京-.csv"},
      // A ':' would put the rows into a hidden stream of a file named "手机".
      {"手机:北京-a-.csv", "手机_北京-a-.csv"},
      {R"(a<b>c"d/e\f|g?h*i-.csv)", "a_b_c_d_e_f_g_h_i-.csv"},
      {"tab\there--.csv", "tab_here--.csv"},
      {"nul--.csv", "nul--.csv"},  // only the part before the first dot can name a device
      {"nul.x--.csv", "_nul.x--.csv"},
      {"Com7 .x--.csv", "_Com7 .x--.csv"},
      {"LPT0.x-.csv", "LPT0.x-.csv"},
  };
  TempDir dir;
  ResultTable table;
  table.AppendCompany("qv1", "B");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.proposed);
    const std::string name = FileNameForThisSystem(c.proposed);
    EXPECT_EQ(name, c.expected);
    // Each name is a file of its own in the folder, holding the whole export.
    const fs::path path = dir.path() / FromUtf8(name);
    ASSERT_TRUE(WriteExport(table, Utf8(path), ExportFormat::Csv));
    EXPECT_EQ(ReadFile(path), BuildCsv(table));
  }
  EXPECT_EQ(WideListing(dir.path()).size(), std::size(cases));
}

TEST(WindowsExport, ReadOnlyFileIsRefusedAndKept) {
  TempDir dir;
  const fs::path path = dir.path() / FromUtf8("只读.csv");
  testing::WriteFile(path, "old content");
  ASSERT_TRUE(SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_READONLY));
  ResultTable table;
  table.AppendCompany("qv1", "A");
  const WriteResult result = WriteWholeFile(Utf8(path), BuildCsv(table));
  SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
  EXPECT_FALSE(result);
  EXPECT_NE(result.reason.find("Permission denied"), std::string::npos) << result.reason;
  EXPECT_EQ(ReadFile(path), "old content");
  EXPECT_EQ(WideListing(dir.path()).size(), 1u);
}

// Another program holds the file open without letting it be deleted (as a spreadsheet does):
// the finished file cannot take its place, the old content stays, and the temporary goes.
TEST(WindowsExport, FileHeldOpenKeepsItsOldContent) {
  TempDir dir;
  const fs::path path = dir.path() / "held.csv";
  testing::WriteFile(path, "old content");
  const HANDLE held = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  const WriteResult result = WriteWholeFile(Utf8(path), "new content");
  CloseHandle(held);
  EXPECT_FALSE(result);
  EXPECT_NE(result.reason.find(Utf8(path)), std::string::npos) << result.reason;
  EXPECT_EQ(ReadFile(path), "old content");
  EXPECT_EQ(Listing(dir.path()), std::vector<std::string>{"held.csv"});
}

TEST(WindowsExport, DesktopFolderIsAFolderEndingInABackslash) {
  const std::string desktop = DesktopFolder();
  if (desktop.empty()) GTEST_SKIP() << "this system names no desktop folder";
  EXPECT_EQ(desktop.back(), '\\');
  EXPECT_TRUE(fs::is_directory(FromUtf8(desktop)));
}

}  // namespace
}  // namespace qorvex
