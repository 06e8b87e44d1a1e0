// The window's form: every control's name, caption, place and default, the status panels and
// the opening that both windows build from, byte for byte.
#include "shell/window_form.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "text/codepage.h"

namespace qorvex {
namespace {

// Walks the expected rows and the form's table side by side, so a control added, removed or moved
// in the table needs the same change here.
TEST(WindowFormTest, ControlsInTabOrderWithTheirCaptionsPlacesAndDefaults) {
  const struct {
    const char* name;
    ControlKind kind;
    const char* text;  // UTF-8
    FormPlace place;
    bool ticked;
  } expected[] = {
      {"标签1",
       ControlKind::Label,
       "关键字                    地址           过滤           线程        超时",
       {10, 9, 438, 24},
       false},
      {"编辑框_关键词", ControlKind::EditBox, "", {51, 11, 108, 22}, false},
      {"编辑框_地址", ControlKind::EditBox, "", {196, 11, 53, 22}, false},
      {"编辑框_过滤", ControlKind::EditBox, "", {286, 11, 53, 22}, false},
      {"编辑框_线程", ControlKind::EditBox, "10", {376, 11, 36, 22}, false},
      {"编辑框_超时", ControlKind::EditBox, "10", {446, 11, 36, 22}, false},
      {"按钮_开始公司", ControlKind::Button, "开始采集公司", {490, 8, 83, 26}, false},
      {"按钮_开始信息", ControlKind::Button, "采集公司信息", {576, 8, 83, 26}, false},
      {"按钮_停止", ControlKind::Button, "停止", {662, 8, 44, 26}, false},
      {"按钮_清空公司", ControlKind::Button, "清空全部", {709, 8, 63, 26}, false},
      {"按钮_清空信息", ControlKind::Button, "清空信息", {775, 8, 63, 26}, false},
      {"按钮_导出", ControlKind::Button, "导出", {841, 8, 44, 26}, false},
      {"超级列表框1", ControlKind::List, "", {6, 38, 879, 419}, false},
      {"标签2", ControlKind::Label, "不可空:", {8, 457, 80, 24}, false},
      {"选择框_联系人", ControlKind::CheckBox, "联系人", {52, 462, 64, 16}, false},
      {"选择框_手机", ControlKind::CheckBox, "手机", {112, 462, 52, 16}, false},
      {"选择框_电话", ControlKind::CheckBox, "电话", {161, 462, 52, 16}, false},
      {"选择框_传真", ControlKind::CheckBox, "传真", {212, 462, 52, 16}, false},
      {"选择框_邮箱", ControlKind::CheckBox, "邮箱", {261, 462, 52, 16}, false},
      {"选择框_QQ", ControlKind::CheckBox, "QQ", {312, 462, 52, 16}, false},
      {"选择框_地址", ControlKind::CheckBox, "地址", {352, 462, 52, 16}, false},
      {"选择框_采集确认", ControlKind::CheckBox, "信息采集确认", {547, 462, 93, 16}, false},
      {"选择框_导出提示", ControlKind::CheckBox, "提示导出", {641, 462, 71, 16}, true},
      {"选择框_手机电话识别", ControlKind::CheckBox, "号码识别交换", {714, 462, 95, 16}, true},
      {"选择框_手机号强过滤", ControlKind::CheckBox, "手机强过滤", {809, 462, 80, 16}, true},
      {"状态条1", ControlKind::StatusBar, "", {0, 483, 892, 20}, false},
  };
  // Must stop the test on a mismatch, since the loop uses one index for both tables and could
  // otherwise run past the end of the form's.
  ASSERT_EQ(std::size(expected), FormControls().size());
  for (size_t i = 0; i < std::size(expected); ++i) {
    const FormEntry& entry = FormControls()[i];
    SCOPED_TRACE(expected[i].name);
    // A row's position has to equal its enumerator's value; moving one without the other fails
    // here, even if the captions still look right.
    EXPECT_EQ(static_cast<size_t>(entry.control), i);
    EXPECT_STREQ(entry.name, expected[i].name);
    EXPECT_EQ(entry.kind, expected[i].kind);
    // Captions are held in the ANSI code page and converted before comparing, while the names
    // above are compared as they are.
    EXPECT_EQ(AnsiToUtf8(entry.text), expected[i].text);
    EXPECT_EQ(entry.place.left, expected[i].place.left);
    EXPECT_EQ(entry.place.top, expected[i].place.top);
    EXPECT_EQ(entry.place.width, expected[i].place.width);
    EXPECT_EQ(entry.place.height, expected[i].place.height);
    EXPECT_EQ(entry.ticked, expected[i].ticked);
    // Only the two number boxes filter what is typed, and only the time limit is limited.
    const bool number =
        entry.control == FormControl::ThreadBox || entry.control == FormControl::TimeoutBox;
    EXPECT_EQ(entry.digitsOnly, number);
    // A maxLength of 0 stands for no limit. Three digits let the time limit go up to 999.
    EXPECT_EQ(entry.maxLength, entry.control == FormControl::TimeoutBox ? 3 : 0);
    // Within the client area.
    EXPECT_LE(entry.place.left + entry.place.width, kFormClientWidth);
    // Touching the edge is allowed. The status bar reaches furthest: 0 + 892 across and 483 + 20 =
    // 503 down, so the client area cannot be smaller than 892 by 503.
    EXPECT_LE(entry.place.top + entry.place.height, kFormClientHeight);
  }
  EXPECT_EQ(AnsiToUtf8(FormCaption()), "Qorvex采集");
}

// The runs' own box enums are separate from FormControl, so the mapping is checked through the
// control's name: an offset that is wrong by one would return a neighbour's. The check boxes
// sampled include the first and the last of their row.
TEST(WindowFormTest, BoxesAndCheckBoxesOfTheRunsAreTheirControls) {
  const std::pair<EditBox, const char*> boxes[] = {{EditBox::Keyword, "编辑框_关键词"},
                                                   {EditBox::Area, "编辑框_地址"},
                                                   {EditBox::Filter, "编辑框_过滤"},
                                                   {EditBox::Threads, "编辑框_线程"},
                                                   {EditBox::Timeout, "编辑框_超时"}};
  for (const auto& [box, name] : boxes)
    EXPECT_STREQ(FormControlOf(FormControlOfBox(box)).name, name);
  const std::pair<CheckBox, const char*> checks[] = {
      {CheckBox::RequireContact, "选择框_联系人"},
      {CheckBox::RequireQQ, "选择框_QQ"},
      {CheckBox::ConfirmDetails, "选择框_采集确认"},
      {CheckBox::StrongMobile, "选择框_手机号强过滤"}};
  for (const auto& [box, name] : checks)
    EXPECT_STREQ(FormControlOf(FormControlOfCheckBox(box)).name, name);
}

// Checks that the panel table and the opening agree. The mailbox redraws a panel only when its
// text differs from what it believes is shown, so an opening text unlike the table's could leave a
// panel with the wrong text.
TEST(WindowFormTest, StatusPanelsWidthsAndOpeningTextsMakeTheOpening) {
  const std::pair<int, const char*> panels[kPanelCount] = {
      {120, " 关键字:"}, {100, "过滤字:"}, {90, "地址:"},    {70, "共0页"},       {80, "共0条"},
      {80, "第0条"},     {70, "过滤0条"},  {100, "有效0条"}, {80, "状态:未开始"}, {0, ""}};
  const WindowMailbox::Opening opening = FormOpening();
  for (size_t i = 0; i < kPanelCount; ++i) {
    EXPECT_EQ(FormPanels()[i].width, panels[i].first) << i;
    EXPECT_EQ(AnsiToUtf8(FormPanels()[i].text), panels[i].second) << i;
    // Compared without conversion, because both sides hold the same ANSI bytes.
    EXPECT_EQ(opening.panels[i], FormPanels()[i].text) << i;
  }
  EXPECT_EQ(opening.boxes[static_cast<size_t>(EditBox::Keyword)], "");
  EXPECT_EQ(opening.boxes[static_cast<size_t>(EditBox::Threads)], "10");
  EXPECT_EQ(opening.boxes[static_cast<size_t>(EditBox::Timeout)], "10");
  // Collecting the ticked boxes into a set catches an unexpected tick as well as a missing one.
  std::set<CheckBox> ticked;
  for (size_t i = 0; i < kCheckBoxCount; ++i) {
    if (opening.ticked[i]) ticked.insert(static_cast<CheckBox>(i));
  }
  EXPECT_EQ(ticked, (std::set<CheckBox>{CheckBox::ExportPrompt, CheckBox::NumberSwap,
                                        CheckBox::StrongMobile}));
}

// The caption row's words go between the boxes: 关键字 left of the keyword box, and each later
// word between the box before it and its own box.
TEST(WindowFormTest, CaptionRowGapsLieBetweenTheBoxes) {
  // Each pair is a gap's left and right edge. The first runs from the label's left, 10, to the
  // keyword box at 51. After that a gap starts where a box ends: 51 + 108 = 159 up to 196, 196 +
  // 53 = 249 up to 286, 286 + 53 = 339 up to 376, and 376 + 36 = 412 up to 446. Moving or resizing
  // a box in the table therefore changes these numbers too.
  EXPECT_EQ(CaptionRowGaps(), (std::vector<std::pair<int, int>>{
                                  {10, 51}, {159, 196}, {249, 286}, {339, 376}, {412, 446}}));
}

}  // namespace
}  // namespace qorvex
