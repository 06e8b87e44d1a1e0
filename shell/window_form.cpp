/*
 * Holds the form as constant tables and answers questions about it by index. One table gives the
 * controls and another the status panels. The functions hand out a table, turn a box's number into
 * its row, or work something out from the rows, such as the caption row's gaps and the mailbox's
 * opening state. Row order therefore carries meaning: an enum and its table must change together.
 */
#include "shell/window_form.h"

namespace qorvex {
namespace {

using K = ControlKind;
using C = FormControl;

// The check boxes share one enumerator, so each one's row is counted from it: FirstCheckBox is 14,
// which puts the box of value 3 at row 17.
constexpr int CheckIndex(CheckBox box) {
  return static_cast<int>(C::FirstCheckBox) + static_cast<int>(box);
}
constexpr C CheckControl(CheckBox box) {
  return static_cast<C>(CheckIndex(box));
}

// FormControlOf indexes this array by the enum's value and does not look at a row's control field,
// so a row out of place would hand out another control's text and position. The caption row is a
// single label that the edit boxes partly cover; its runs of spaces put each word left of its box.
const std::array<FormEntry, kFormControlCount> kControls = {{
    // 关键字 (20 spaces) 地址 (11) 过滤 (11) 线程 (8) 超时
    {C::CaptionRow,
     K::Label,
     "标签1",
     "\xB9\xD8\xBC\xFC\xD7\xD6                    \xB5\xD8\xD6\xB7           "
     "\xB9\xFD\xC2\xCB           \xCF\xDF\xB3\xCC        \xB3\xAC\xCA\xB1",
     {10, 9, 438, 24}},
    {C::KeywordBox, K::EditBox, "编辑框_关键词", "", {51, 11, 108, 22}},
    {C::AreaBox, K::EditBox, "编辑框_地址", "", {196, 11, 53, 22}},
    {C::FilterBox, K::EditBox, "编辑框_过滤", "", {286, 11, 53, 22}},
    {C::ThreadBox, K::EditBox, "编辑框_线程", "10", {376, 11, 36, 22}, false, true},
    {C::TimeoutBox, K::EditBox, "编辑框_超时", "10", {446, 11, 36, 22}, false, true, 3},
    {C::StartSearchButton,
     K::Button,
     "按钮_开始公司",
     "\xBF\xAA\xCA\xBC\xB2\xC9\xBC\xAF\xB9\xAB\xCB\xBE",  // 开始采集公司
     {490, 8, 83, 26}},
    {C::StartDetailButton,
     K::Button,
     "按钮_开始信息",
     "\xB2\xC9\xBC\xAF\xB9\xAB\xCB\xBE\xD0\xC5\xCF\xA2",  // 采集公司信息
     {576, 8, 83, 26}},
    {C::StopButton, K::Button, "按钮_停止", "\xCD\xA3\xD6\xB9", {662, 8, 44, 26}},  // 停止
    {C::ClearAllButton,
     K::Button,
     "按钮_清空公司",
     "\xC7\xE5\xBF\xD5\xC8\xAB\xB2\xBF",  // 清空全部
     {709, 8, 63, 26}},
    {C::ClearDetailsButton,
     K::Button,
     "按钮_清空信息",
     "\xC7\xE5\xBF\xD5\xD0\xC5\xCF\xA2",  // 清空信息
     {775, 8, 63, 26}},
    {C::ExportButton, K::Button, "按钮_导出", "\xB5\xBC\xB3\xF6", {841, 8, 44, 26}},  // 导出
    {C::List, K::List, "超级列表框1", "", {6, 38, 879, 419}},
    {C::RequiredCaption,
     K::Label,
     "标签2",
     "\xB2\xBB\xBF\xC9\xBF\xD5:",
     {8, 457, 80, 24}},  // 不可空:
    {CheckControl(CheckBox::RequireContact),
     K::CheckBox,
     "选择框_联系人",
     "\xC1\xAA\xCF\xB5\xC8\xCB",  // 联系人
     {52, 462, 64, 16}},
    {CheckControl(CheckBox::RequireMobile),
     K::CheckBox,
     "选择框_手机",
     "\xCA\xD6\xBB\xFA",  // 手机
     {112, 462, 52, 16}},
    {CheckControl(CheckBox::RequirePhone),
     K::CheckBox,
     "选择框_电话",
     "\xB5\xE7\xBB\xB0",  // 电话
     {161, 462, 52, 16}},
    {CheckControl(CheckBox::RequireFax),
     K::CheckBox,
     "选择框_传真",
     "\xB4\xAB\xD5\xE6",  // 传真
     {212, 462, 52, 16}},
    {CheckControl(CheckBox::RequireEmail),
     K::CheckBox,
     "选择框_邮箱",
     "\xD3\xCA\xCF\xE4",  // 邮箱
     {261, 462, 52, 16}},
    {CheckControl(CheckBox::RequireQQ), K::CheckBox, "选择框_QQ", "QQ", {312, 462, 52, 16}},
    {CheckControl(CheckBox::RequireAddress),
     K::CheckBox,
     "选择框_地址",
     "\xB5\xD8\xD6\xB7",  // 地址
     {352, 462, 52, 16}},
    {CheckControl(CheckBox::ConfirmDetails),
     K::CheckBox,
     "选择框_采集确认",
     "\xD0\xC5\xCF\xA2\xB2\xC9\xBC\xAF\xC8\xB7\xC8\xCF",  // 信息采集确认
     {547, 462, 93, 16}},
    {CheckControl(CheckBox::ExportPrompt),
     K::CheckBox,
     "选择框_导出提示",
     "\xCC\xE1\xCA\xBE\xB5\xBC\xB3\xF6",  // 提示导出
     {641, 462, 71, 16},
     true},
    {CheckControl(CheckBox::NumberSwap),
     K::CheckBox,
     "选择框_手机电话识别",
     "\xBA\xC5\xC2\xEB\xCA\xB6\xB1\xF0\xBD\xBB\xBB\xBB",  // 号码识别交换
     {714, 462, 95, 16},
     true},
    {CheckControl(CheckBox::StrongMobile),
     K::CheckBox,
     "选择框_手机号强过滤",
     "\xCA\xD6\xBB\xFA\xC7\xBF\xB9\xFD\xC2\xCB",  // 手机强过滤
     {809, 462, 80, 16},
     true},
    {C::StatusBar, K::StatusBar, "状态条1", "", {0, 483, kFormClientWidth, 20}},
}};

// A row's place is the panel number that PostPanelText takes. Some literals are split before a 0
// because a hex escape takes in every hex digit that follows: \xB2 joined to 0 would read as
// \xB20, too large for a char. The fixed widths add up to 790, which leaves the last panel about
// 102 of the bar's 892 pixels.
const std::array<FormPanel, kPanelCount> kPanels = {{
    {120, " \xB9\xD8\xBC\xFC\xD7\xD6:"},  //  关键字:
    {100, "\xB9\xFD\xC2\xCB\xD7\xD6:"},   // 过滤字:
    {90, "\xB5\xD8\xD6\xB7:"},            // 地址:
    {70,
     "\xB9\xB2"
     "0\xD2\xB3"},  // 共0页
    {80,
     "\xB9\xB2"
     "0\xCC\xF5"},  // 共0条
    {80,
     "\xB5\xDA"
     "0\xCC\xF5"},  // 第0条
    {70,
     "\xB9\xFD\xC2\xCB"
     "0\xCC\xF5"},  // 过滤0条
    {100,
     "\xD3\xD0\xD0\xA7"
     "0\xCC\xF5"},                                      // 有效0条
    {80, "\xD7\xB4\xCC\xAC:\xCE\xB4\xBF\xAA\xCA\xBC"},  // 状态:未开始
    {0, ""},
}};

// Listed from left to right, as CaptionRowGaps needs.
constexpr EditBox kBoxes[kEditBoxCount] = {EditBox::Keyword, EditBox::Area, EditBox::Filter,
                                           EditBox::Threads, EditBox::Timeout};

}  // namespace

const std::array<FormEntry, kFormControlCount>& FormControls() {
  return kControls;
}

// Relies on EditBox counting from 0 in the same order as KeywordBox to TimeoutBox: value 2 gives
// FilterBox. The value is not range-checked.
FormControl FormControlOfBox(EditBox box) {
  return static_cast<FormControl>(static_cast<int>(FormControl::KeywordBox) +
                                  static_cast<int>(box));
}

FormControl FormControlOfCheckBox(CheckBox box) {
  return CheckControl(box);
}

const std::array<FormPanel, kPanelCount>& FormPanels() {
  return kPanels;
}

const char* FormCaption() {
  return "Qorvex\xB2\xC9\xBC\xAF";  // Qorvex采集
}

// Each gap runs from the right edge of the box before it, or the label's own left edge for the
// first, to the left edge of the next box. The keyword box at 51 is 108 wide, so the gaps begin
// {10, 51}, {159, 196}.
std::vector<std::pair<int, int>> CaptionRowGaps() {
  std::vector<std::pair<int, int>> gaps;
  int left = FormControlOf(FormControl::CaptionRow).place.left;
  for (EditBox box : kBoxes) {
    const FormPlace& place = FormControlOf(FormControlOfBox(box)).place;
    gaps.emplace_back(left, place.left);
    left = place.left + place.width;
  }
  return gaps;
}

// The mailbox takes these panel texts as already on screen and passes on only differences, so a
// window must really open with them.
WindowMailbox::Opening FormOpening() {
  WindowMailbox::Opening opening;
  for (size_t i = 0; i < kPanelCount; ++i)
    opening.panels[i] = kPanels[i].text;
  for (EditBox box : kBoxes)
    opening.boxes[static_cast<size_t>(box)] = FormControlOf(FormControlOfBox(box)).text;
  for (size_t i = 0; i < kCheckBoxCount; ++i)
    opening.ticked[i] = FormControlOf(CheckControl(static_cast<CheckBox>(i))).ticked;
  return opening;
}

}  // namespace qorvex
