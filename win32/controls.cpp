/*
 * Resolves a form name to a control id, and that id to a window handle.
 */
#include "win32/controls.h"

#include <cstring>

#include "shell/window_form.h"

namespace qorvex::win32 {
int ControlIdOf(const char* name) {
  for (const FormEntry& entry : FormControls()) {
    // The list, at form position 12, gets 100 + 12 = 112, which equals kList.
    if (std::strcmp(entry.name, name) == 0) return kCaptionRow + static_cast<int>(entry.control);
  }
  return 0;
}

HWND FindControl(HWND window, const char* name) {
  const int id = ControlIdOf(name);
  return id == 0 ? nullptr : GetDlgItem(window, id);
}

}  // namespace qorvex::win32
