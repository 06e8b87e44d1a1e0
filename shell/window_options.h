// The window program's command line, read the same way by every window: the site and fetch
// options that qorvex-cli also takes, the journal options, help and version. No toolkit here.
#pragma once

#include <string>
#include <vector>

#include "collect/engine.h"
#include "fetch/fetch.h"

namespace qorvex {

/// What the arguments ask for: a window, or only a text to show.
enum class WindowAction { Run, ShowHelp, ShowVersion };

struct WindowOptions {
  WindowAction action = WindowAction::Run;
  /// For ShowHelp: the whole help text (UTF-8, lines ended by "\n").
  std::string helpText;
  SiteConfig site;
  /// Whether an option named the site (else site holds the defaults): a journal of another site
  /// is then refused, and without one the journal's own site is used.
  bool siteGiven = false;
  /// Proxy, CA file, retries and rate, as qorvex-cli takes them.
  FetchSettings fetch;
  /// Open the journal in the user's data folder with its table filled.
  bool resume = false;
  /// A journal (UTF-8 path) to open filled, or create, instead of the default one.
  std::string journal;
  bool ok = true;
  /// Why the arguments were refused (one line, UTF-8).
  std::string error;
};

/// Reads the arguments after the program's name (UTF-8). "--name value" and "--name=value" are
/// both taken; the first refused argument ends the reading with ok false.
WindowOptions ParseWindowOptions(const std::vector<std::string>& arguments,
                                 const std::string& programName);

}  // namespace qorvex
