// The Qt window program's options: those every window takes (shell/window_options.h, read
// there), and a hidden demonstration mode that runs one search and saves a picture of the window.
#pragma once

#include <QString>
#include <QStringList>
#include <set>
#include <string>

#include "collect/engine.h"
#include "collect/front_options.h"
#include "shell/site_file.h"

namespace qorvex {

/// What the arguments ask for: a window, or only a text on standard output.
enum class CommandAction { Run, ShowHelp, ShowVersion };

struct CommandLine {
  CommandAction action = CommandAction::Run;
  /// For ShowHelp: the whole help text.
  QString helpText;
  SiteConfig site;
  /// Proxy, CA file, retries and rate, as qorvex-cli takes them.
  FetchSettings fetch;
  /// The site and network options as the command line gives them, which it gave, and the site
  /// file --config names: what ApplySiteFile puts over the site file.
  FrontOptions front;
  std::set<FrontOption> frontGiven;
  std::string configFile;
  /// The command line or the site file named a site (set by ApplySiteFile).
  bool siteGiven = false;
  /// Hidden: type this keyword, start a company search and take a screenshot.
  QString demoKeyword;
  QString screenshotPath;
  /// Hidden: the longest wait before the screenshot, in milliseconds.
  int afterMs = 60000;
  /// Open the journal in the user's data folder with its table filled.
  bool resume = false;
  /// A journal to open (filled) or create instead of the one in the user's data folder.
  QString journal;
  /// Hidden: open a question and the save dialog, save pictures of them into this folder.
  QString dialogPicturesFolder;
  bool ok = true;
  QString error;
};

/// Reads the arguments (the program name first). Needs no application object, so --help and
/// --version can be answered before any display is opened.
CommandLine ParseCommandLine(const QStringList& arguments);

/// Reads the site file (--config's, or the first qorvex.ini in places) under the command line's
/// options and sets site and fetch from both; a refused file refuses the command line (ok
/// false) with the file's message.
void ApplySiteFile(CommandLine& line, const SiteFilePlaces& places);

/// The program's arguments as Qt reads them, taken before an application object exists.
QStringList ArgumentList(int argc, char** argv);

}  // namespace qorvex
