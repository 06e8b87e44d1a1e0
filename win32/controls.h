// The window's controls: their ids, in the order of the shared form (shell/window_form.h), whose
// names tests and the screenshot helper find a control by.
#pragma once

#include <windows.h>

namespace qorvex::win32 {

enum ControlId : int {
  kCaptionRow = 100,    // 标签1
  kKeywordBox,          // 编辑框_关键词
  kAreaBox,             // 编辑框_地址
  kFilterBox,           // 编辑框_过滤
  kThreadBox,           // 编辑框_线程
  kTimeoutBox,          // 编辑框_超时
  kStartSearchButton,   // 按钮_开始公司
  kStartDetailButton,   // 按钮_开始信息
  kStopButton,          // 按钮_停止
  kClearAllButton,      // 按钮_清空公司
  kClearDetailsButton,  // 按钮_清空信息
  kExportButton,        // 按钮_导出
  kList,                // 超级列表框1
  kRequiredCaption,     // 标签2
  kFirstCheckBox,       // 选择框_联系人, then the others in the order of CheckBox
  kStatusBar = kFirstCheckBox + 11,  // 状态条1
};

/// The id of the control with this name (UTF-8), or 0.
int ControlIdOf(const char* name);

/// The control with this name in the window, or null.
HWND FindControl(HWND window, const char* name);

}  // namespace qorvex::win32
