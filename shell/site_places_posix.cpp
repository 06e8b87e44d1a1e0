// Where the site file is looked for on Linux: beside the program, then the XDG configuration
// folder.
#include <cstdlib>
#include <system_error>

#include "shell/site_file.h"

namespace qorvex {

SiteFilePlaces SiteFilePlaces::ForThisProgram() {
  SiteFilePlaces places;
  std::error_code error;
  const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
  if (!error) places.programFolder = program.parent_path();
  // The XDG rule: a relative XDG_CONFIG_HOME is to be ignored.
  const char* configHome = std::getenv("XDG_CONFIG_HOME");
  if (configHome && std::filesystem::path(configHome).is_absolute()) {
    places.userFolder = std::filesystem::path(configHome) / "qorvex";
  } else if (const char* home = std::getenv("HOME"); home && *home) {
    places.userFolder = std::filesystem::path(home) / ".config" / "qorvex";
  }
  return places;
}

}  // namespace qorvex
