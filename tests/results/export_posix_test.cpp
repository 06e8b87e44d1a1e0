// Export behaviour that rests on POSIX: a file size limit standing in for a full disk, a
// process killed while it writes, symbolic links and permission bits, and the freedesktop.org
// desktop folder.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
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

/// While it lives, no file this process writes may grow past bytes, as if the disk were full:
/// writes past the limit fail (the signal that would end the process is ignored meanwhile).
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    getrlimit(RLIMIT_FSIZE, &saved_);
    previous_ = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit = saved_;
    limit.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &limit);
  }
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &saved_);
    std::signal(SIGXFSZ, previous_);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  rlimit saved_{};
  void (*previous_)(int) = nullptr;
};

// A write that fails midway (here: the process may write no more than a few bytes into any
// file, as on a full disk) leaves an existing file as it was and no other file behind.
TEST(FileNameForThisSystem, OnlyTheSeparatorIsReplacedHere) {
  EXPECT_EQ(FileNameForThisSystem("a/b:c?*<>|\"\\d-nul.x-.csv"), "a_b:c?*<>|\"\\d-nul.x-.csv");
  EXPECT_EQ(FileNameForThisSystem("nul.x--.csv"), "nul.x--.csv");
}

TEST(WriteWholeFile, FailureMidwayKeepsTheOldFile) {
  TempDir dir;
  const fs::path path = dir.path() / "out.csv";
  testing::WriteFile(path, "old content");
  const std::string bytes(1 << 20, 'x');
  WriteResult result;
  {
    FileSizeLimit limit(4096);
    result = WriteWholeFile(path.string(), bytes);
  }
  EXPECT_FALSE(result);
  EXPECT_NE(result.reason.find(path.string()), std::string::npos) << result.reason;
  EXPECT_EQ(testing::ReadFile(path), "old content");
  EXPECT_EQ(testing::Listing(dir.path()), std::vector<std::string>{"out.csv"});

  // And nothing at all when there was no file before.
  fs::remove(path);
  {
    FileSizeLimit limit(4096);
    result = WriteWholeFile(path.string(), bytes);
  }
  EXPECT_FALSE(result);
  EXPECT_TRUE(testing::Listing(dir.path()).empty());
}

TEST(WriteWholeFile, KeepsLinksAndPermissions) {
  TempDir dir;
  const fs::path real = dir.path() / "real.csv";
  const fs::path link = dir.path() / "link.csv";
  testing::WriteFile(real, "old");
  fs::permissions(real, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  fs::create_symlink(real, link);
  ASSERT_TRUE(WriteWholeFile(link.string(), "new"));
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(testing::ReadFile(real), "new");
  EXPECT_EQ(fs::status(real).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  EXPECT_EQ(testing::Listing(dir.path()), (std::vector<std::string>{"link.csv", "real.csv"}));
}

// Both formats: a write that fails midway, as on a full disk, keeps the old file whole.
TEST(WriteExport, FailureMidwayKeepsTheOldFile) {
  ResultTable table;
  for (int i = 0; i < 20000; ++i)
    table.AppendCompany("qv" + std::to_string(i), "name " + std::to_string(i));
  for (const ExportFormat format : {ExportFormat::Csv, ExportFormat::Xlsx}) {
    SCOPED_TRACE(format == ExportFormat::Csv ? "csv" : "xlsx");
    TempDir dir;
    const fs::path path = dir.path() / "out";
    testing::WriteFile(path, "old content");
    WriteResult result;
    {
      FileSizeLimit limit(64 * 1024);
      result = WriteExport(table, path.string(), format);
    }
    EXPECT_FALSE(result);
    EXPECT_NE(result.reason.find(path.string()), std::string::npos) << result.reason;
    EXPECT_EQ(ReadFile(path), "old content");
    EXPECT_EQ(Listing(dir.path()), std::vector<std::string>{"out"});
  }
}

// The library assembles the sheet in a temporary file of its own without checking that write.
// A limit just below the sheet's size lets every row through and cuts only the sheet's last
// bytes; the export must notice and keep the old file.
TEST(XlsxExport, SheetCutShortAtItsEndIsNoticed) {
  ResultTable table;
  for (int i = 0; i < 2000; ++i)
    table.AppendCompany("qv" + std::to_string(i), "name " + std::to_string(i));
  TempDir dir;
  const fs::path path = dir.path() / "out.xlsx";
  ASSERT_TRUE(WriteXlsxFile(table, path.string()));
  const auto members = readback::ReadZip(path.string());
  ASSERT_TRUE(members.has_value());
  const size_t sheetSize = members->at("xl/worksheets/sheet1.xml").size();
  ASSERT_GT(sheetSize, 40000u);

  testing::WriteFile(path, "old content");
  WriteResult result;
  {
    FileSizeLimit limit(sheetSize - 20);
    result = WriteXlsxFile(table, path.string());
  }
  EXPECT_FALSE(result);
  EXPECT_NE(result.reason.find("incompletely"), std::string::npos) << result.reason;
  EXPECT_EQ(ReadFile(path), "old content");
  EXPECT_EQ(Listing(dir.path()), std::vector<std::string>{"out.xlsx"});
}

// The process may end at any moment while it writes (the window is closed while a worker
// exports): the chosen name then holds its old content or the whole new file, never a part.
TEST(WriteExport, ProcessEndingMidwayNeverLeavesAPartialFile) {
  // Sizes that make one export take a good fraction of a second in either format.
  auto fill = [](ResultTable& table, int rows) {
    for (int i = 0; i < rows; ++i) {
      const RowId id = table.AppendCompany("qv" + std::to_string(i), "name " + std::to_string(i));
      table.SetCellsById(id, kColumnContact, {"c", "13800138000", "010-1234", "", "a@b.cn", "1"});
    }
  };
  ResultTable csvTable;
  ResultTable xlsxTable;
  fill(csvTable, 30000);
  fill(xlsxTable, 4000);
  for (const ExportFormat format : {ExportFormat::Csv, ExportFormat::Xlsx}) {
    SCOPED_TRACE(format == ExportFormat::Csv ? "csv" : "xlsx");
    const ResultTable& table = format == ExportFormat::Csv ? csvTable : xlsxTable;
    TempDir dir;
    const fs::path path = dir.path() / "out";
    const auto begin = std::chrono::steady_clock::now();
    ASSERT_TRUE(WriteExport(table, path.string(), format));
    const auto duration = std::chrono::steady_clock::now() - begin;
    const std::string whole = ReadFile(path);
    const auto wholeSheet = readback::ReadFirstSheet(path.string());
    ASSERT_EQ(wholeSheet.has_value(), format == ExportFormat::Xlsx);
    // Ends spread over the whole length of one export, so that some fall while it writes.
    constexpr int kSteps = 16;
    for (int step = 1; step <= kSteps; ++step) {
      const auto delay = duration * step / kSteps;
      SCOPED_TRACE(step);
      testing::WriteFile(path, "old content");
      const pid_t child = fork();
      ASSERT_GE(child, 0);
      if (child == 0) {
        WriteExport(table, path.string(), format);
        _exit(0);
      }
      std::this_thread::sleep_for(delay);
      kill(child, SIGKILL);
      int status = 0;
      waitpid(child, &status, 0);
      const std::string now = ReadFile(path);
      const bool old = now == "old content";
      // A workbook carries the time it was written, so its sheet is compared instead.
      bool complete = now == whole;
      if (format == ExportFormat::Xlsx && !old) {
        const auto sheet = readback::ReadFirstSheet(path.string());
        complete = sheet.has_value() && sheet->xml == wholeSheet->xml;
      }
      EXPECT_TRUE(old || complete) << now.size() << " bytes";
    }
  }
}

// DesktopFolder reads the environment; each case runs with a HOME of its own.
class DesktopFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Save("HOME", home_);
    Save("XDG_CONFIG_HOME", config_);
    setenv("HOME", dir_.path().c_str(), 1);
    unsetenv("XDG_CONFIG_HOME");
  }
  void TearDown() override {
    Restore("HOME", home_);
    Restore("XDG_CONFIG_HOME", config_);
  }
  static void Save(const char* name, std::optional<std::string>& slot) {
    if (const char* value = std::getenv(name)) slot = value;
  }
  static void Restore(const char* name, const std::optional<std::string>& slot) {
    if (slot) {
      setenv(name, slot->c_str(), 1);
    } else {
      unsetenv(name);
    }
  }
  void WriteUserDirs(const fs::path& configDir, const std::string& content) {
    fs::create_directories(configDir);
    std::ofstream(configDir / "user-dirs.dirs") << content;
  }
  std::string Home() const { return dir_.path().string(); }

  TempDir dir_;
  std::optional<std::string> home_;
  std::optional<std::string> config_;
};

TEST_F(DesktopFolderTest, NothingThereGivesEmpty) {
  EXPECT_EQ(DesktopFolder(), "");
}

TEST_F(DesktopFolderTest, FallsBackToDesktopInHome) {
  fs::create_directory(dir_.path() / "Desktop");
  EXPECT_EQ(DesktopFolder(), Home() + "/Desktop/");
}

TEST_F(DesktopFolderTest, ReadsUserDirsWithHomeExpanded) {
  fs::create_directory(dir_.path() / "Desktop");
  fs::create_directory(dir_.path() / "\xE6\xA1\x8C\xE9\x9D\xA2");  // 桌面 in UTF-8
  WriteUserDirs(dir_.path() / ".config",
                "# written by a tool\n"
                "XDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\n"
                "XDG_DESKTOP_DIR=\"$HOME/\xE6\xA1\x8C\xE9\x9D\xA2\"\n");
  EXPECT_EQ(DesktopFolder(), Home() + "/\xE6\xA1\x8C\xE9\x9D\xA2/");
}

TEST_F(DesktopFolderTest, HonoursConfigHomeAndAbsolutePaths) {
  const fs::path elsewhere = dir_.path() / "my desk";
  fs::create_directory(elsewhere);
  const fs::path config = dir_.path() / "cfg";
  WriteUserDirs(config, "XDG_DESKTOP_DIR=\"" + elsewhere.string() + "/\"\n");
  setenv("XDG_CONFIG_HOME", config.c_str(), 1);
  EXPECT_EQ(DesktopFolder(), elsewhere.string() + "/");
}

TEST_F(DesktopFolderTest, IgnoresEntriesThatLeadNowhere) {
  const struct {
    const char* name;
    std::string line;
  } cases[] = {
      {"folder missing", "XDG_DESKTOP_DIR=\"$HOME/Gone\""},
      {"relative path", "XDG_DESKTOP_DIR=\".\""},
      {"no quotes", "XDG_DESKTOP_DIR=$HOME/Desk2"},
      {"unclosed quote", "XDG_DESKTOP_DIR=\"$HOME/Desk2"},
      {"commented out", "# XDG_DESKTOP_DIR=\"$HOME/Desk2\""},
      {"variable glued to a name", "XDG_DESKTOP_DIR=\"$HOMEX/Desk2\""},
  };
  fs::create_directory(dir_.path() / "Desktop");
  fs::create_directory(dir_.path() / "Desk2");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriteUserDirs(dir_.path() / ".config", c.line + "\n");
    EXPECT_EQ(DesktopFolder(), Home() + "/Desktop/");
  }
}

}  // namespace
}  // namespace qorvex
