#include <windows.h>

#include <atomic>

#include "sample-site/stop_request.h"

namespace qorvex {

namespace {

HANDLE stopEvent = nullptr;
std::atomic<DWORD> stopKind{CTRL_C_EVENT};

// Runs on a thread the system starts for the event. After a close, logoff or shutdown event
// the process ends as soon as the handler returns, so the handler gives the main thread time.
BOOL WINAPI OnConsoleEvent(DWORD event) {
  stopKind = event;
  SetEvent(stopEvent);
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) Sleep(INFINITE);
  return TRUE;
}

}  // namespace

StopRequest::StopRequest() {
  stopEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
}

std::string StopRequest::Wait() {
  WaitForSingleObject(stopEvent, INFINITE);
  switch (stopKind.load()) {
    case CTRL_C_EVENT:
      return "Ctrl-C";
    case CTRL_BREAK_EVENT:
      return "Ctrl-Break";
    default:
      return "console closed";
  }
}

}  // namespace qorvex
