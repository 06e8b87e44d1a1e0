// The window's control names: each control carries its name as objectName, so tests and the
// screenshot helper find it with findChild. The form's controls take theirs from the form.
#pragma once

#include "shell/window_form.h"

namespace qorvex::names {

// Spelled out here, unlike the controls below, whose names come from the form's entries.
inline constexpr char kWindow[] = "MainWindow";

// Reading the name from the form's entry keeps one spelling: a control renamed there is looked up
// under its new name here. Being inline, each constant is one variable shared by every source file
// that includes this header.
inline const char* const kCaptionRow = FormControlOf(FormControl::CaptionRow).name;
// StartDemo looks this up as a QLineEdit and uses the result directly, so the name and the widget
// type must both hold.
inline const char* const kKeywordBox = FormControlOf(FormControl::KeywordBox).name;
inline const char* const kAreaBox = FormControlOf(FormControl::AreaBox).name;
inline const char* const kFilterBox = FormControlOf(FormControl::FilterBox).name;
inline const char* const kThreadBox = FormControlOf(FormControl::ThreadBox).name;
inline const char* const kTimeoutBox = FormControlOf(FormControl::TimeoutBox).name;

// StartDemo clicks this as a QPushButton to begin its search, under the same condition as the
// keyword box.
inline const char* const kStartSearchButton = FormControlOf(FormControl::StartSearchButton).name;
inline const char* const kStartDetailButton = FormControlOf(FormControl::StartDetailButton).name;
inline const char* const kStopButton = FormControlOf(FormControl::StopButton).name;
inline const char* const kClearAllButton = FormControlOf(FormControl::ClearAllButton).name;
inline const char* const kClearDetailsButton = FormControlOf(FormControl::ClearDetailsButton).name;
inline const char* const kExportButton = FormControlOf(FormControl::ExportButton).name;

inline const char* const kList = FormControlOf(FormControl::List).name;
inline const char* const kRequiredCaption = FormControlOf(FormControl::RequiredCaption).name;

// Check boxes take two steps: FormControlOfCheckBox turns the CheckBox value into its FormControl,
// whose entry then gives the name.
inline const char* const kRequireContact =
    FormControlOf(FormControlOfCheckBox(CheckBox::RequireContact)).name;
inline const char* const kRequireMobile =
    FormControlOf(FormControlOfCheckBox(CheckBox::RequireMobile)).name;
inline const char* const kRequirePhone =
    FormControlOf(FormControlOfCheckBox(CheckBox::RequirePhone)).name;
inline const char* const kRequireFax =
    FormControlOf(FormControlOfCheckBox(CheckBox::RequireFax)).name;
inline const char* const kRequireEmail =
    FormControlOf(FormControlOfCheckBox(CheckBox::RequireEmail)).name;
inline const char* const kRequireQQ =
    FormControlOf(FormControlOfCheckBox(CheckBox::RequireQQ)).name;
inline const char* const kRequireAddress =
    FormControlOf(FormControlOfCheckBox(CheckBox::RequireAddress)).name;
inline const char* const kConfirmDetails =
    FormControlOf(FormControlOfCheckBox(CheckBox::ConfirmDetails)).name;
inline const char* const kExportPrompt =
    FormControlOf(FormControlOfCheckBox(CheckBox::ExportPrompt)).name;
inline const char* const kNumberSwap =
    FormControlOf(FormControlOfCheckBox(CheckBox::NumberSwap)).name;
inline const char* const kStrongMobile =
    FormControlOf(FormControlOfCheckBox(CheckBox::StrongMobile)).name;

inline const char* const kStatusBar = FormControlOf(FormControl::StatusBar).name;
/// Panel i of the status bar is named kStatusPanelPrefix followed by i (0..9).
inline constexpr char kStatusPanelPrefix[] = "状态条1_";
// These names are not ASCII, so code turning them into a QString must decode them as UTF-8, as the
// QString::fromUtf8 calls do.
inline constexpr char kClock[] = "时钟1";
// MakeSaveDialog sets this as the dialog's objectName, and StartDialogPictures finds the open
// dialog by it; both must use this constant.
inline constexpr char kSaveDialog[] = "通用对话框1";

}  // namespace qorvex::names
