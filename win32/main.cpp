// The window program for Windows: options, one window, and an end without waiting for any
// thread. A window program has no console, so help and refusals are message boxes.
#include <windows.h>
// shellapi.h needs windows.h first.
#include <shellapi.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "collect/front_options.h"
#include "fetch/fetcher.h"
#include "shell/bundled_site.h"
#include "shell/journal_session.h"
#include "shell/window_options.h"
#include "shell/window_program.h"
#include "text/wide_win32.h"
#include "win32/main_window.h"

namespace {

// The arguments after the program's name, in UTF-8, from the wide command line.
std::vector<std::string> Arguments() {
  std::vector<std::string> arguments;
  int count = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
  if (wide == nullptr) return arguments;
  for (int i = 1; i < count; ++i)
    arguments.push_back(qorvex::win32::Utf8(wide[i]));
  LocalFree(wide);
  return arguments;
}

void Tell(const std::string& text, UINT icon) {
  MessageBoxW(nullptr, qorvex::win32::Wide(text).c_str(), L"Qorvex", MB_OK | icon);
}

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int showCommand) {
  qorvex::WindowOptions line = qorvex::ParseWindowOptions(Arguments(), "qorvex.exe");
  qorvex::ApplySiteFile(line, qorvex::SiteFilePlaces::ForThisProgram());
  if (!line.ok) {
    // A bad site file is the user's to mend in Notepad: its message names the file and line.
    Tell(line.siteFileRefused ? line.error
                              : "qorvex: " + line.error + "\n\nqorvex.exe --help 列出所有选项。",
         MB_ICONERROR);
    return 2;
  }
  switch (line.action) {
    case qorvex::WindowAction::ShowHelp:
      Tell(line.helpText, MB_ICONINFORMATION);
      return 0;
    case qorvex::WindowAction::ShowVersion:
      Tell("qorvex " QORVEX_VERSION, MB_ICONINFORMATION);
      return 0;
    case qorvex::WindowAction::Run:
      break;
  }

  qorvex::FetchGlobalInit();  // before any thread fetches
  // Lives until the process ends, as the window does.
  const std::unique_ptr<qorvex::BundledSite> bundled =
      qorvex::StandInForMissingSite(line.siteGiven, line.site);
  qorvex::win32::MainWindow::Options options;
  options.site = line.site;
  options.fetchSettings = line.fetch;
  options.closed = []() { PostQuitMessage(0); };
  // Never destroyed: the process ends while workers may still run, as closing the window asks.
  auto* window = new qorvex::win32::MainWindow(std::move(options));
  if (window->hwnd() == nullptr) {
    Tell("The window could not be created.", MB_ICONERROR);
    return 1;
  }
  window->Show(showCommand);

  qorvex::WindowProgramHooks hooks;
  hooks.tellNow = [window](const std::string& text) {
    MessageBoxW(window->hwnd(), qorvex::win32::Wide(text).c_str(), L"Qorvex",
                MB_OK | MB_ICONWARNING);
  };
  // From any thread: the message box is shown by the window's thread without holding it up.
  hooks.tellLater = [window](const std::string& text) { window->TellLater(text); };
  hooks.showRestored = [window](const std::vector<qorvex::SearchKey>& searches) {
    window->ShowRestoredTable(searches);
  };
  hooks.useSite = [window](const qorvex::SiteConfig& site) { window->UseSite(site); };
  qorvex::JournalRequest request = qorvex::JournalRequestFor(line.resume, line.journal);
  request.site = line.site;
  request.siteGiven = line.siteGiven;
  qorvex::WindowProgram program(window->session(), window->table(), std::move(request),
                                std::move(hooks));
  // Sample data must never pass for real data: said beside the window as it opens, unless rows
  // brought back from a journal took the window to the site they came from.
  if (bundled && qorvex::SameSite(program.Site(), bundled->Site())) {
    window->TellLater(qorvex::BundledSiteNotice(true));
  }

  MSG message;
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    if (window->PreTranslateMessage(message)) continue;
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  program.Finish();
  std::_Exit(0);
}
