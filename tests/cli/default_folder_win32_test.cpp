// qorvex-cli.exe as a Windows user runs it: without -o the file goes to the desktop, as its help
// and the README say, and the path printed is the full one. The built program runs beside this
// test program, against the sample site served from this process.
#include <windows.h>
// After windows.h: the shell's folder interface and the folder ids.
#include <gtest/gtest.h>
#include <knownfolders.h>
#include <shlobj.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/csv_reader.h"
#include "tests/support/files.h"
#include "tests/support/sample_site_run.h"
#include "text/user_locale.h"

namespace qorvex::cli {
namespace {

namespace fs = std::filesystem;

// The desktop as the shell names it for this user (under Wine, a folder of the prefix's
// profile); empty when there is none. Asked through the shell's known-folder interface, not
// the older call the program uses, so that the two answers are checked against each other.
fs::path Desktop() {
  PWSTR folder = nullptr;
  if (FAILED(SHGetKnownFolderPath(FOLDERID_Desktop, 0, nullptr, &folder))) return {};
  fs::path desktop(folder);
  CoTaskMemFree(folder);
  return desktop;
}

// The folder of this test program, where the build puts qorvex-cli.exe too.
fs::path ProgramFolder() {
  std::wstring path(MAX_PATH, L'\0');
  path.resize(GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size())));
  return fs::path(path).parent_path();
}

std::string Utf8(const fs::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

TEST(CliOnWindows, WithoutAnOutputTheFileGoesToTheDesktopAndItsFullPathIsPrinted) {
  const fs::path desktop = Desktop();
  ASSERT_FALSE(desktop.empty()) << "no desktop folder";
  std::error_code error;
  fs::create_directories(desktop, error);
  ASSERT_TRUE(fs::is_directory(desktop)) << Utf8(desktop);
  const auto site = testing::StartedSampleSite(80);
  ASSERT_TRUE(site);
  testing::TempDir work{"qorvex-cli-desktop"};
  ASSERT_FALSE(work.path().empty());

  // The desktop is the user's own (under Wine it may be the host user's): an exclusion word
  // that no company name holds gives the file a name of this run, and the test removes it.
  const std::string exclude = "zq" + std::to_string(GetCurrentProcessId());
  const std::string name = "手机--" + exclude + ".csv";
  const fs::path expected = desktop / std::u8string(name.begin(), name.end());
  fs::remove(expected, error);

  testing::ChildCommand command;
  command.program = ProgramFolder() / "qorvex-cli.exe";
  command.args = testing::SiteArgs(*site);
  command.args.insert(command.args.end(), {"-k", "手机", "-x", exclude, "-q"});
  command.workDir = work.path();
  const testing::ChildRun run = testing::RunChild(command);
  const std::optional<std::string> bytes = testing::ReadFileIfAny(expected);
  fs::remove(expected, error);

  ASSERT_FALSE(run.timedOut);
  ASSERT_EQ(run.exitCode, 0) << run.err;
  // Standard output is text: its line ends in CR LF.
  EXPECT_EQ(run.out, Utf8(expected) + "\r\n");
  const std::string printed = run.out.substr(0, run.out.find_first_of("\r\n"));
  EXPECT_TRUE(fs::path(std::u8string(printed.begin(), printed.end())).is_absolute()) << printed;
  ASSERT_TRUE(bytes.has_value()) << "nothing on the desktop at " << Utf8(expected);
  const auto records = testing::ParseCsv(*bytes);
  ASSERT_TRUE(records.has_value());
  EXPECT_EQ(records->size(), site->Search("手机", "").size() + 1);
  // Nothing in the folder it was started from.
  EXPECT_TRUE(testing::Listing(work.path()).empty());
}

// The help and a usage error in the user's interface language, which the program asks Windows
// for as this test does: Chinese under a Chinese one (the Wine runs' default), English otherwise.
TEST(CliOnWindows, HelpAndUsageErrorsAreInTheUsersInterfaceLanguage) {
  const bool chinese = UserLanguageIsChinese();
  const struct {
    std::vector<std::string> args;
    int exitCode;
    std::string chineseText;
    std::string englishText;
  } cases[] = {
      {{"--help"}, 0, "用法：qorvex-cli [选项]", "Usage: qorvex-cli [options]"},
      {{"--bogus"}, 2, "未知选项“--bogus”", "unknown option '--bogus'"},
      {{"--proxy", "nowhere"}, 2, "--proxy 的值“nowhere”无效", "invalid --proxy 'nowhere'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.front());
    testing::ChildCommand command;
    command.program = ProgramFolder() / "qorvex-cli.exe";
    command.args = c.args;
    command.limit = std::chrono::seconds(30);
    const testing::ChildRun run = testing::RunChild(command);
    EXPECT_EQ(run.exitCode, c.exitCode) << run.err;
    const std::string said = run.out + run.err;
    EXPECT_NE(said.find(chinese ? c.chineseText : c.englishText), std::string::npos) << said;
    EXPECT_EQ(said.find(chinese ? c.englishText : c.chineseText), std::string::npos) << said;
  }
}

}  // namespace
}  // namespace qorvex::cli
