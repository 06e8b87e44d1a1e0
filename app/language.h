// Qt's own texts (the buttons of the questions, the save dialog's labels and its overwrite
// question, the boxes' context menus) in the language the window speaks.
#pragma once

class QCoreApplication;

namespace qorvex {

/// Loads Qt's Chinese catalogue into the application. Every text of the window is Chinese, so
/// the catalogue is loaded whatever the system's locale says. False when the catalogue is not
/// installed; Qt's texts then stay in English.
bool LoadChineseQtTexts(QCoreApplication& app);

}  // namespace qorvex
