// The site file, qorvex.ini: the site and network settings a user keeps so that a double-click
// reaches their own directory site. Read alike by every window and by qorvex-cli, so nothing here
// draws: the front ends show its one-line message their own way. Its keys are the long names of
// the options both front ends take, checked by the same rules as on the command line:
//
//   [site]     search-url, company-base, link-marker
//   [network]  proxy, ca-file, retries, max-rate
//
// Each line is blank, a comment (';' or '#' first), a section ("[site]") or "key = value";
// spaces around the parts do not count, names ignore case, a value may be quoted, and a comment
// after a value starts with " ;". Notepad's encodings are read: UTF-8 with or without a byte
// order mark, and ANSI (GBK). The first fault refuses the whole file.
#pragma once

#include <filesystem>
#include <set>
#include <string>
#include <string_view>

#include "collect/front_options.h"

namespace qorvex {

inline constexpr std::string_view kSiteFileName = "qorvex.ini";

/// Where a site file is looked for when none is named: beside the program first (the portable
/// folder a zip unpacks to), then the user's own configuration folder.
struct SiteFilePlaces {
  std::filesystem::path programFolder;  // empty: not looked at
  std::filesystem::path userFolder;     // empty: not looked at
  /// This program's folder and the user's qorvex folder (%APPDATA%\qorvex on Windows,
  /// $XDG_CONFIG_HOME/qorvex or ~/.config/qorvex elsewhere). Defined per platform.
  static SiteFilePlaces ForThisProgram();
};

/// What one site file says.
struct SiteFile {
  bool ok = true;
  /// Why the file was refused: one line in Chinese that names the file, the line and the fault.
  std::string error;
  /// The file read; empty when there was none.
  std::filesystem::path path;
  FrontOptions options;
  /// The keys the file gave a value (a key left empty keeps its default and is not here).
  std::set<FrontOption> given;
};

/// Reads a site file's bytes. path names the file in messages, and a relative ca-file is found
/// from its folder: the file and its certificate travel together, wherever the program starts.
SiteFile ParseSiteFile(std::string_view bytes, const std::filesystem::path& path);

/// Reads the site file at path; a file that is missing or cannot be read is refused.
SiteFile ReadSiteFile(const std::filesystem::path& path);

/// The command line's options over the file's. The site is one whole: when the command line
/// names any of search-url, company-base and link-marker, the file's three are set aside (a
/// search address given alone then brings its own company base and marker, not the file's). The
/// network keys are taken one by one.
FrontOptions CommandLineOverFile(const SiteFile& file, const FrontOptions& line,
                                 const std::set<FrontOption>& lineGiven);

/// The shared options a window or run goes by.
struct SiteSettings {
  bool ok = true;
  /// As SiteFile::error.
  std::string error;
  /// The site file that was read; empty when there was none.
  std::filesystem::path file;
  FrontOptions options;
};

/// The command line's options over those of the site file: the one named by --config (UTF-8;
/// then a missing file is refused), or else the first qorvex.ini in places that gives a value.
/// A file beside the program that gives none (the template the zip ships, all commented out)
/// is passed over, so that the user's own folder still counts; a bad one is refused wherever
/// it is. No file at all is fine.
SiteSettings SettingsWithSiteFile(const FrontOptions& line, const std::set<FrontOption>& lineGiven,
                                  const std::string& namedFile, const SiteFilePlaces& places);

/// The help line of --config, for both front ends' help texts.
std::string ConfigOptionHelp();

}  // namespace qorvex
