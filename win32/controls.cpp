#include "win32/controls.h"

#include <cstring>

namespace qorvex::win32 {
namespace {

struct Named {
  int id;
  const char* name;
};

const Named kNames[] = {
    {kCaptionRow, "标签1"},
    {kKeywordBox, "编辑框_关键词"},
    {kAreaBox, "编辑框_地址"},
    {kFilterBox, "编辑框_过滤"},
    {kThreadBox, "编辑框_线程"},
    {kTimeoutBox, "编辑框_超时"},
    {kStartSearchButton, "按钮_开始公司"},
    {kStartDetailButton, "按钮_开始信息"},
    {kStopButton, "按钮_停止"},
    {kClearAllButton, "按钮_清空公司"},
    {kClearDetailsButton, "按钮_清空信息"},
    {kExportButton, "按钮_导出"},
    {kList, "超级列表框1"},
    {kRequiredCaption, "标签2"},
    {kFirstCheckBox + 0, "选择框_联系人"},
    {kFirstCheckBox + 1, "选择框_手机"},
    {kFirstCheckBox + 2, "选择框_电话"},
    {kFirstCheckBox + 3, "选择框_传真"},
    {kFirstCheckBox + 4, "选择框_邮箱"},
    {kFirstCheckBox + 5, "选择框_QQ"},
    {kFirstCheckBox + 6, "选择框_地址"},
    {kFirstCheckBox + 7, "选择框_采集确认"},
    {kFirstCheckBox + 8, "选择框_导出提示"},
    {kFirstCheckBox + 9, "选择框_手机电话识别"},
    {kFirstCheckBox + 10, "选择框_手机号强过滤"},
    {kStatusBar, "状态条1"},
};

}  // namespace

int ControlIdOf(const char* name) {
  for (const Named& named : kNames) {
    if (std::strcmp(named.name, name) == 0) return named.id;
  }
  return 0;
}

HWND FindControl(HWND window, const char* name) {
  const int id = ControlIdOf(name);
  return id == 0 ? nullptr : GetDlgItem(window, id);
}

}  // namespace qorvex::win32
