// Temporary files that a killed export left behind: the next export into the folder clears the
// ones that are provably ours and touches nothing else.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "results/export.h"
#include "results/result_table.h"
#include "tests/support/files.h"

namespace qorvex {
namespace {

namespace fs = std::filesystem;

// The id of a process that has ended: a child that exits at once, reaped.
pid_t EndedProcess() {
  const pid_t child = fork();
  if (child == 0) _exit(0);
  int status = 0;
  waitpid(child, &status, 0);
  return child;
}

TEST(StaleTemporaries, TheNextExportClearsOursAndLeavesEverythingElse) {
  const testing::TempDir folder("qorvex-stale");
  const testing::TempDir outsideFolder("qorvex-stale-outside");
  ASSERT_FALSE(folder.path().empty() || outsideFolder.path().empty());
  const fs::path& dir = folder.path();
  const fs::path outside = outsideFolder / "not-ours";
  std::ofstream(outside) << "not ours";

  const std::string dead = std::to_string(EndedProcess());
  const std::string alive = std::to_string(getpid());
  const std::string hex = "0123456789abcdef";
  struct Entry {
    std::string name;
    bool cleared;
  };
  const Entry entries[] = {
      {".qorvex-" + dead + "-" + hex + ".tmp", true},
      {".qorvex-" + dead + "-fedcba9876543210.tmp", true},
      // An export of a process still running is under way.
      {".qorvex-" + alive + "-" + hex + ".tmp", false},
      // Names that only look alike.
      {".qorvex-" + dead + "-0123.tmp", false},
      {".qorvex-" + dead + "-" + hex + ".tmp.bak", false},
      {".qorvex-notes.tmp", false},
      {"qorvex-" + dead + "-" + hex + ".tmp", false},
      {".qorvex-" + dead + "-0123456789ABCDEF.tmp", false},
      {"report.csv", false},
  };
  for (const Entry& e : entries)
    std::ofstream(dir / e.name) << "x";
  // A link and a folder that carry the name of ours are not files we made.
  const std::string linkName = ".qorvex-" + dead + "-aaaaaaaaaaaaaaaa.tmp";
  fs::create_symlink(outside, dir / linkName);
  const std::string folderName = ".qorvex-" + dead + "-bbbbbbbbbbbbbbbb.tmp";
  fs::create_directory(dir / folderName);

  ResultTable table;
  table.SetCell(table.AppendRow(), kColumnId, "qv1");
  ASSERT_TRUE(WriteExport(table, (dir / "out.csv").string(), ExportFormat::Csv));

  for (const Entry& e : entries)
    EXPECT_EQ(fs::exists(dir / e.name), !e.cleared) << e.name;
  EXPECT_TRUE(fs::is_symlink(dir / linkName));
  EXPECT_TRUE(fs::is_directory(dir / folderName));
  EXPECT_TRUE(fs::exists(outside));
  EXPECT_TRUE(fs::exists(dir / "out.csv"));
}

}  // namespace
}  // namespace qorvex
