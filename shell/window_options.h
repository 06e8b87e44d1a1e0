// The window program's command line, read the same way by every window: the site and fetch
// options that qorvex-cli also takes, the journal options, help and version. No toolkit here.
#pragma once

#include <set>
#include <string>
#include <vector>

#include "collect/engine.h"
#include "collect/front_options.h"
#include "fetch/fetcher.h"
#include "shell/site_file.h"

namespace qorvex {

/// What the arguments ask for: a window, or only a text to show.
enum class WindowAction { Run, ShowHelp, ShowVersion };

struct WindowOptions {
  WindowAction action = WindowAction::Run;
  /// For ShowHelp: the whole help text, in Chinese (UTF-8, lines ended by "\n").
  std::string helpText;
  /// The site and the fetch settings the window goes by: from the command line alone until
  /// ApplySiteFile has put it over the site file's.
  SiteConfig site;
  /// Proxy, CA file, retries and rate, as qorvex-cli takes them.
  FetchSettings fetch;
  /// The site and network options as the command line gives them, and which it gave.
  FrontOptions front;
  std::set<FrontOption> frontGiven;
  /// --config: the site file to read instead of looking for qorvex.ini (UTF-8 path).
  std::string configFile;
  /// Open the journal in the user's data folder with its table filled.
  bool resume = false;
  /// A journal (UTF-8 path) to open filled, or create, instead of the default one.
  std::string journal;
  bool ok = true;
  /// Why the arguments were refused (one line in Chinese, UTF-8).
  std::string error;
  /// The refusal is the site file's: error is its whole message, already in the user's words.
  bool siteFileRefused = false;
  /// The command line or the site file named a site (set by ApplySiteFile): a journal of another
  /// site is then refused, and without one the journal's own site is used.
  bool siteGiven = false;
};

/// Reads the arguments after the program's name (UTF-8). "--name value" and "--name=value" are
/// both taken; the first refused argument ends the reading with ok false.
WindowOptions ParseWindowOptions(const std::vector<std::string>& arguments,
                                 const std::string& programName);

/// Reads the site file (--config's, or the first qorvex.ini in places) under the command line's
/// options and sets site and fetch from both. A refused file makes options refused (ok false),
/// its error the file's message.
void ApplySiteFile(WindowOptions& options, const SiteFilePlaces& places);

}  // namespace qorvex
