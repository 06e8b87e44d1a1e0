// The desktop folder as the freedesktop.org user directories name it.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "results/csv.h"

namespace qorvex {

namespace {

bool IsDirectory(const std::string& path) {
  std::error_code ignored;
  return !path.empty() && std::filesystem::is_directory(path, ignored);
}

std::string WithSlash(std::string path) {
  if (path.empty() || path.back() != '/') path.push_back('/');
  return path;
}

// The value of XDG_DESKTOP_DIR in a user-dirs.dirs file: a shell assignment of a double-quoted
// path that is absolute or starts with $HOME. Empty when missing or malformed.
std::string DesktopFromUserDirs(const std::string& file, const std::string& home) {
  std::ifstream in(file);
  std::string line;
  std::string found;
  while (std::getline(in, line)) {
    size_t i = line.find_first_not_of(" \t");
    if (i == std::string::npos || line[i] == '#') continue;
    static constexpr std::string_view kKey = "XDG_DESKTOP_DIR=";
    if (line.compare(i, kKey.size(), kKey) != 0) continue;
    i += kKey.size();
    if (i >= line.size() || line[i] != '"') continue;
    std::string value;
    bool closed = false;
    for (++i; i < line.size(); ++i) {
      if (line[i] == '\\' && i + 1 < line.size()) {
        value.push_back(line[++i]);
      } else if (line[i] == '"') {
        closed = true;
        break;
      } else {
        value.push_back(line[i]);
      }
    }
    if (!closed) continue;
    static constexpr std::string_view kHome = "$HOME";
    if (value.compare(0, kHome.size(), kHome) == 0 &&
        (value.size() == kHome.size() || value[kHome.size()] == '/')) {
      if (home.empty()) continue;
      value = home + value.substr(kHome.size());
    } else if (value.empty() || value[0] != '/') {
      continue;
    }
    found = value;  // the last assignment wins, as in the shell
  }
  return found;
}

}  // namespace

std::string DesktopFolder() {
  const char* homeVar = std::getenv("HOME");
  const std::string home = homeVar ? homeVar : "";
  const char* configVar = std::getenv("XDG_CONFIG_HOME");
  std::string config = configVar ? configVar : "";
  if (config.empty() || config[0] != '/') config = home.empty() ? "" : home + "/.config";
  if (!config.empty()) {
    const std::string desktop = DesktopFromUserDirs(config + "/user-dirs.dirs", home);
    if (IsDirectory(desktop)) return WithSlash(desktop);
  }
  if (!home.empty() && IsDirectory(home + "/Desktop")) return WithSlash(home + "/Desktop");
  return std::string();
}

}  // namespace qorvex
