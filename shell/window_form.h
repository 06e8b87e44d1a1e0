// The window's form, once for every toolkit: each control's name, kind, caption, place and
// default in tab order, the status panels' widths and opening texts, and the client size. Texts
// are code page 936 bytes; each window turns them into its toolkit's strings when it builds.
#pragma once

#include <array>
#include <utility>
#include <vector>

#include "collect/front_end.h"
#include "shell/window_mailbox.h"
#include "text/text.h"

namespace qorvex {

/// Left, top, width and height in pixels of the client area at 96 DPI.
struct FormPlace {
  int left = 0;
  int top = 0;
  int width = 0;
  int height = 0;
};

/// The window's controls in tab order. The check boxes follow the order of CheckBox.
enum class FormControl : int {
  CaptionRow,
  KeywordBox,
  AreaBox,
  FilterBox,
  ThreadBox,
  TimeoutBox,
  StartSearchButton,
  StartDetailButton,
  StopButton,
  ClearAllButton,
  ClearDetailsButton,
  ExportButton,
  List,
  RequiredCaption,
  FirstCheckBox,
  StatusBar = FirstCheckBox + kCheckBoxCount,
};
inline constexpr int kFormControlCount = static_cast<int>(FormControl::StatusBar) + 1;

enum class ControlKind { Label, EditBox, Button, List, CheckBox, StatusBar };

struct FormEntry {
  FormControl control;
  ControlKind kind;
  const char* name;  // UTF-8; the control's name (objectName, or the name tests look up)
  const char* text;  // code page 936: the caption, or an edit box's opening text
  FormPlace place;
  bool ticked = false;      // a check box that opens ticked
  bool digitsOnly = false;  // an edit box that takes typed digits and "-" only
  int maxLength = 0;        // an edit box's most characters; 0 for no limit
};

/// Every control of the form, in tab order (the order of FormControl).
const std::array<FormEntry, kFormControlCount>& FormControls();
inline const FormEntry& FormControlOf(FormControl control) {
  return FormControls()[static_cast<size_t>(control)];
}
/// The form's control for an edit box or a check box that the runs read.
FormControl FormControlOfBox(EditBox box);
FormControl FormControlOfCheckBox(CheckBox box);

/// A status panel: its width (the last one takes the rest of the bar: 0) and opening text.
struct FormPanel {
  int width;
  const char* text;  // code page 936
};
const std::array<FormPanel, kPanelCount>& FormPanels();

inline constexpr int kFormClientWidth = 892;
inline constexpr int kFormClientHeight = 503;
/// The window's caption (code page 936).
const char* FormCaption();

/// The caption row's words lie in the gaps left of the five edit boxes that cover it: each
/// gap's left and right edge, in client coordinates at 96 DPI.
std::vector<std::pair<int, int>> CaptionRowGaps();

/// What the window shows when it opens, for its mailbox.
WindowMailbox::Opening FormOpening();

}  // namespace qorvex
