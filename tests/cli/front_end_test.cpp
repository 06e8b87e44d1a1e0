/*
 * Drives a CliFrontEnd directly, with the tests in the place of the core. Parsed turns an argument
 * list into options, a front end is built from them, and the test then makes the calls a run would
 * make: reading boxes, asking questions, asking for a save path, showing notices, setting panels.
 * What comes back is checked in two ways, through return values and through the RunOutcome that
 * the front end gathers along the way. That outcome builds up over a front end's life, so the
 * table-driven tests construct a new one for each case. The last test calls one front end from
 * several threads at once.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <thread>
#include <vector>

#include "cli/cli_front_end.h"
#include "cli/progress.h"

namespace qorvex::cli {
namespace {

// The question texts are raw code page 936 bytes with CRLF between their two lines. The question
// test also swaps them between kinds, so they must stay different from each other.
const Text kDetailsQuestion =  // 采集公司已完成\r\n是否开始采集信息
    "\xB2\xC9\xBC\xAF\xB9\xAB\xCB\xBE\xD2\xD1\xCD\xEA\xB3\xC9\r\n"
    "\xCA\xC7\xB7\xF1\xBF\xAA\xCA\xBC\xB2\xC9\xBC\xAF\xD0\xC5\xCF\xA2";
const Text kExportQuestion =  // 采集信息已完成\r\n是否导出
    "\xB2\xC9\xBC\xAF\xD0\xC5\xCF\xA2\xD2\xD1\xCD\xEA\xB3\xC9\r\n"
    "\xCA\xC7\xB7\xF1\xB5\xBC\xB3\xF6";
const Text kDone = "\xCD\xEA\xB3\xC9";  // 完成

// EXPECT is used because ASSERT needs a function returning void. A failed parse is therefore
// reported with its message, and the test goes on with whatever options came back.
CliOptions Parsed(const std::vector<std::string>& args) {
  const ParseResult result = ParseOptions(args);
  EXPECT_EQ(result.outcome, ParseOutcome::Run) << result.error;
  return result.options;
}

TEST(CliFrontEnd, BoxesHoldTheOptionsInCodePage936) {
  // The arguments are UTF-8 and the boxes must hold code page 936. A thread count of 99 comes out
  // as 50, while -4 is taken as the value of -T, not as another option, and reaches its box
  // unchanged.
  const CliFrontEnd frontEnd(
      Parsed({"-k", "手机", "-a", "深圳", "-x", "Ab", "-t", "99", "-T", "-4"}));
  EXPECT_EQ(frontEnd.BoxText(EditBox::Keyword), "\xCA\xD6\xBB\xFA");  // 手机
  EXPECT_EQ(frontEnd.BoxText(EditBox::Area), "\xC9\xEE\xDB\xDA");     // 深圳
  EXPECT_EQ(frontEnd.BoxText(EditBox::Filter), "Ab");
  EXPECT_EQ(frontEnd.BoxText(EditBox::Threads), "50");
  EXPECT_EQ(frontEnd.BoxText(EditBox::Timeout), "-4");
}

// With no arguments three boxes are ticked. --companies-only adds ConfirmDetails, the two --no-
// options each take one box away, and each field named after -r ticks its own Require box.
TEST(CliFrontEnd, CheckBoxesFollowTheOptions) {
  struct Case {
    std::vector<std::string> args;
    std::vector<CheckBox> ticked;
  } cases[] = {
      {{}, {CheckBox::ExportPrompt, CheckBox::NumberSwap, CheckBox::StrongMobile}},
      {{"--no-swap", "--no-strong-mobile", "--companies-only"},
       {CheckBox::ExportPrompt, CheckBox::ConfirmDetails}},
      {{"-r", "contact,mobile,phone,fax,email,qq,address", "--no-swap"},
       {CheckBox::ExportPrompt, CheckBox::StrongMobile, CheckBox::RequireContact,
        CheckBox::RequireMobile, CheckBox::RequirePhone, CheckBox::RequireFax,
        CheckBox::RequireEmail, CheckBox::RequireQQ, CheckBox::RequireAddress}},
  };
  // Each box listed here is compared in each case, so a tick too many fails as surely as one
  // missing. A new box has to be added by hand to be checked.
  const CheckBox all[] = {
      CheckBox::RequireContact, CheckBox::RequireMobile,  CheckBox::RequirePhone,
      CheckBox::RequireFax,     CheckBox::RequireEmail,   CheckBox::RequireQQ,
      CheckBox::RequireAddress, CheckBox::ConfirmDetails, CheckBox::ExportPrompt,
      CheckBox::NumberSwap,     CheckBox::StrongMobile};
  for (const Case& c : cases) {
    const CliFrontEnd frontEnd(Parsed(c.args));
    for (CheckBox box : all) {
      const bool expected = std::find(c.ticked.begin(), c.ticked.end(), box) != c.ticked.end();
      EXPECT_EQ(frontEnd.IsTicked(box), expected)
          << "box " << static_cast<int>(box) << " with " << testing::PrintToString(c.args);
    }
  }
}

// Details follow the search unless only companies were asked for; the export is left to the
// program, which writes once the run is at rest. The kind of question decides, never its
// wording or owner.
TEST(CliFrontEnd, QuestionsAnswerByTheirKind) {
  const Owner window = Owner::MainWindow;
  const Owner none = Owner::None;
  const struct {
    const char* label;
    bool companiesOnly;
    Question question;
    // A reference is enough, since the texts are constants that outlive the table.
    const Text& text;
    Owner owner;
    bool answer;
    // Counts questions asked, not questions agreed to: "only companies" answers no and still
    // expects 1. Discard is answered no and raises neither count.
    int details;
    int exports;
  } cases[] = {
      {"details", false, Question::StartDetails, kDetailsQuestion, window, true, 1, 0},
      {"export", false, Question::Export, kExportQuestion, none, false, 0, 1},
      {"only companies", true, Question::StartDetails, kDetailsQuestion, window, false, 1, 0},
      {"only companies, export", true, Question::Export, kExportQuestion, none, false, 0, 1},
      {"details in other words", false, Question::StartDetails, kExportQuestion, none, true, 1, 0},
      {"export in other words", false, Question::Export, kDetailsQuestion, window, false, 0, 1},
      {"discard", false, Question::Discard, kDetailsQuestion, window, false, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    CliFrontEnd frontEnd(Parsed(c.companiesOnly ? std::vector<std::string>{"--companies-only"}
                                                : std::vector<std::string>{}));
    EXPECT_EQ(frontEnd.AskYesNo(c.question, c.text, kDone, c.owner), c.answer);
    const RunOutcome outcome = frontEnd.Outcome();
    EXPECT_EQ(outcome.detailsQuestions, c.details);
    EXPECT_EQ(outcome.exportQuestions, c.exports);
  }
}

std::string PathOf(const std::optional<SaveChoice>& choice) {
  return choice ? choice->path : "<none>";
}

// A name in the current folder, in full (UTF-8).
std::string Here(const std::string& name) {
  // Going through u8string has the name's bytes read as UTF-8 whatever the locale. The result is
  // copied back because u8string() returns char8_t text in C++20.
  const std::u8string full =
      (std::filesystem::current_path() / std::u8string(name.begin(), name.end())).u8string();
  return std::string(full.begin(), full.end());
}

// On Linux the help names the current folder, whatever folder the core offers (the window's
// desktop); the path handed back is full, as it is printed.
TEST(CliFrontEnd, SavePathIsTheOutputOrTheProposedNameHereInFull) {
  // 手机-深圳-.csv, as the core proposes it
  const Text proposed = "\xCA\xD6\xBB\xFA-\xC9\xEE\xDB\xDA-.csv";
  CliFrontEnd byName(Parsed({}));
  EXPECT_EQ(PathOf(byName.AskSavePath(proposed, "/home/someone/Desktop/")), Here("手机-深圳-.csv"));
  EXPECT_EQ(byName.Outcome().savePath, Here("手机-深圳-.csv"));
  EXPECT_TRUE(byName.Outcome().savePathAsked);

  // The slash in the proposed name becomes an underscore, so ../x--.csv ends up as the plain name
  // .._x--.csv in the current folder, not in its parent.
  CliFrontEnd unsafe(Parsed({}));
  EXPECT_EQ(PathOf(unsafe.AskSavePath("../x--.csv", "")), Here(".._x--.csv"));

  // A full -o path comes back unchanged and the proposed name is ignored; a relative one is
  // completed from the current folder.
  CliFrontEnd given(Parsed({"-o", "/tmp/out/file.csv"}));
  EXPECT_EQ(PathOf(given.AskSavePath(proposed, "")), "/tmp/out/file.csv");
  CliFrontEnd relative(Parsed({"-o", "out/file.csv"}));
  EXPECT_EQ(PathOf(relative.AskSavePath(proposed, "")), Here("out/file.csv"));
}

// The output name's ending picks the format, --format overrides it, and the proposed name
// follows --format.
TEST(CliFrontEnd, FormatFromTheEndingOrTheFormatOption) {
  const Text proposed = "\xCA\xD6\xBB\xFA--.csv";  // 手机--.csv
  // The ending is matched without regard to case, and a name with no known ending means CSV.
  // --format changes the format but never a name given with -o: out.xlsx with --format csv stays
  // out.xlsx. Only the proposed name has its ending replaced.
  const struct {
    std::vector<std::string> args;
    std::string path;
    ExportFormat format;
  } cases[] = {
      {{}, "手机--.csv", ExportFormat::Csv},
      {{"-o", "out.xlsx"}, "out.xlsx", ExportFormat::Xlsx},
      {{"-o", "OUT.XLSX"}, "OUT.XLSX", ExportFormat::Xlsx},
      {{"-o", "out.csv"}, "out.csv", ExportFormat::Csv},
      {{"-o", "result"}, "result", ExportFormat::Csv},
      {{"-o", "out.xlsx", "--format", "csv"}, "out.xlsx", ExportFormat::Csv},
      {{"-o", "result", "--format", "xlsx"}, "result", ExportFormat::Xlsx},
      {{"-o", "out.csv", "--format", "xlsx"}, "out.csv", ExportFormat::Xlsx},
      {{"--format", "xlsx"}, "手机--.xlsx", ExportFormat::Xlsx},
      {{"--format", "csv"}, "手机--.csv", ExportFormat::Csv},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    CliFrontEnd frontEnd(Parsed(c.args));
    const std::optional<SaveChoice> choice = frontEnd.AskSavePath(proposed, "");
    // Ends the test here, because the lines below dereference the choice.
    ASSERT_TRUE(choice.has_value());
    EXPECT_EQ(choice->path, Here(c.path));
    EXPECT_EQ(choice->format, c.format);
    EXPECT_EQ(frontEnd.Outcome().savePath, Here(c.path));
  }
}

// Exit status 3 follows the core's no-result notice, whatever it says; a message of another kind
// is a notice, even in the same words.
TEST(CliFrontEnd, NoResultIsTheNoticeKindNotItsWording) {
  const Text noResult = "\xC3\xBB\xD3\xD0\xB2\xC9\xBC\xAF\xBD\xE1\xB9\xFB";  // 没有采集结果
  const Text result = "\xBD\xE1\xB9\xFB";                                    // 结果
  // Crosses two notice kinds with two wordings; the expected values change with the kind alone.
  const struct {
    const char* label;
    Notice notice;
    Text text;
    bool noResult;
    int exitStatus;
  } cases[] = {
      {"no result", Notice::NoResult, noResult, true, kExitNoResult},
      {"no result in other words", Notice::NoResult, result, true, kExitNoResult},
      {"another notice in the same words", Notice::ExportNotes, noResult, false, kExitWritten},
      {"another notice", Notice::ExportNotes, result, false, kExitWritten},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    CliFrontEnd frontEnd(Parsed({"-o", "out.csv"}));
    // Puts a save path into the outcome first. The no-result cases must give kExitNoResult even
    // so.
    ASSERT_TRUE(frontEnd.AskSavePath("x.csv", "").has_value());
    frontEnd.ShowMessage(c.notice, c.text, result);
    const RunOutcome outcome = frontEnd.Outcome();
    EXPECT_EQ(outcome.noResult, c.noResult);
    // A no-result notice only sets the flag and is not kept in the list; the other kind is kept.
    EXPECT_EQ(outcome.notices.size(), c.noResult ? 0u : 1u);
    EXPECT_EQ(ReportExport(outcome, false), c.exitStatus);
  }
}

TEST(CliFrontEnd, RecordsWriteFailure) {
  CliFrontEnd frontEnd(Parsed({}));
  EXPECT_FALSE(frontEnd.Outcome().writeFailure.has_value());
  frontEnd.ShowWriteFailure(SaveChoice{"out.csv", ExportFormat::Csv}, "Permission denied");
  // An empty optional never equals a string, so this also proves that a failure was recorded.
  EXPECT_EQ(frontEnd.Outcome().writeFailure, "Permission denied");
}

TEST(CliFrontEnd, PanelsIgnoreOutOfRangeIndicesAndStartsAreCountedByPhase) {
  CliFrontEnd frontEnd(Parsed({}));
  // -1 and 10 lie just outside the valid indices 0 to 9. Neither may change a panel or fail.
  frontEnd.SetPanelText(-1, "x");
  frontEnd.SetPanelText(10, "x");
  for (const Text& panel : frontEnd.Panels())
    EXPECT_EQ(panel, "");
  const Text starting = "\xD5\xFD\xD4\xDA\xBF\xAA\xCA\xBC";  // 正在开始
  frontEnd.SetPanelText(9, starting);                        // the text alone is no start
  frontEnd.RunPhaseChanged(RunPhase::Starting);
  frontEnd.SetPanelText(9, "1.5\xC3\xEB");
  frontEnd.RunPhaseChanged(RunPhase::Stopped);
  frontEnd.SetPanelText(9, starting);
  frontEnd.RunPhaseChanged(RunPhase::Starting);
  // Starting was announced twice, with Stopped between them adding nothing. The starting text was
  // also set twice; had it counted too, this would be 4.
  EXPECT_EQ(frontEnd.Outcome().starts, 2);
  EXPECT_EQ(frontEnd.Panels()[9], starting);
}

// Workers write panels and the timer while the main thread draws; run under ThreadSanitizer.
TEST(CliFrontEnd, ConcurrentWritersAndReader) {
  CliFrontEnd frontEnd(Parsed({}));
  std::vector<std::thread> writers;
  for (int t = 0; t < 8; ++t) {
    // t is captured by value because the loop changes it while the thread runs. The front end is
    // shared by reference and must outlive the joins below.
    writers.emplace_back([&frontEnd, t] {
      for (int i = 0; i < 2000; ++i) {
        // Writes digits only, so the reader can recognise foreign content: thread 3 at i = 42 puts
        // 30042 into panel 2.
        frontEnd.SetPanelText(i % 10, std::to_string(t * 10000 + i));
        frontEnd.SetTimerPeriod(i % 2 == 0 ? 10 : 0);
      }
    });
  }
  for (int i = 0; i < 500; ++i) {
    for (const Text& panel : frontEnd.Panels()) {
      // A panel not yet written is empty and passes too, since the reader may get there before the
      // writers.
      EXPECT_EQ(panel.find_first_not_of("0123456789"), std::string::npos) << panel;
    }
    const int period = frontEnd.TimerPeriod();
    EXPECT_TRUE(period == 0 || period == 10);
  }
  // The joins must come before the end of the test: destroying a joinable thread terminates the
  // process.
  for (auto& w : writers)
    w.join();
  // Which writer came last is not fixed, so only the presence of text is checked.
  EXPECT_EQ(frontEnd.Panels()[9].empty(), false);
}

}  // namespace
}  // namespace qorvex::cli
