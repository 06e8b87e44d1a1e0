// Where the site file is looked for on Windows: beside the program (the folder the zip unpacks
// to), then the user's roaming application data folder, which follows the user from machine to
// machine as settings should.
#include <windows.h>
// shlobj.h needs windows.h first.
#include <shlobj.h>

#include <string>

#include "shell/site_file.h"

namespace qorvex {

SiteFilePlaces SiteFilePlaces::ForThisProgram() {
  SiteFilePlaces places;
  std::wstring program(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length =
        GetModuleFileNameW(nullptr, program.data(), static_cast<DWORD>(program.size()));
    if (length == 0) break;
    if (length < program.size()) {
      program.resize(length);
      places.programFolder = std::filesystem::path(program).parent_path();
      break;
    }
    if (program.size() >= 32768) break;
    program.resize(program.size() * 2);
  }
  PWSTR folder = nullptr;
  if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_RoamingAppData, 0, nullptr, &folder))) {
    places.userFolder = std::filesystem::path(folder) / L"qorvex";
  }
  CoTaskMemFree(folder);
  return places;
}

}  // namespace qorvex
