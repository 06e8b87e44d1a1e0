#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>

#include "cli/platform.h"
#include "cli/progress.h"

namespace qorvex::cli {

namespace {

// Ctrl-C and SIGTERM: the first asks the run to stop and keep what it has, the second ends the
// process at once. Only a lock-free atomic and _exit are touched in the handler.
std::atomic<int> interruptions{0};
static_assert(std::atomic<int>::is_always_lock_free, "touched in a signal handler");

extern "C" void OnInterrupt(int) {
  if (interruptions.fetch_add(1) > 0) _exit(kExitInterrupted);
}

}  // namespace

std::vector<std::string> ProgramArguments(int argc, char** argv) {
  return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc);
}

void PrepareConsole() {
  // A peer that closes its socket, or a reader that goes away, must not end the process.
  std::signal(SIGPIPE, SIG_IGN);
}

void CatchInterruptions() {
  struct sigaction action {};
  action.sa_handler = OnInterrupt;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
}

bool Interrupted() {
  return interruptions.load() > 0;
}

bool StderrIsTerminal() {
  return isatty(STDERR_FILENO) != 0;
}

int TerminalColumns() {
  winsize size{};
  if (ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0) return size.ws_col;
  return 0;
}

std::string DefaultOutputFolder() {
  return std::string();
}

std::string OutputPathProblem(const std::string& path) {
  if (path.empty()) return std::strerror(ENOENT);
  struct stat info {};
  if (stat(path.c_str(), &info) == 0) {
    if (S_ISDIR(info.st_mode)) return std::strerror(EISDIR);
    return access(path.c_str(), W_OK) == 0 ? std::string() : std::strerror(errno);
  }
  if (errno != ENOENT) return std::strerror(errno);
  // A new file: its folder must exist and take new entries.
  const size_t slash = path.find_last_of('/');
  const std::string folder =
      slash == std::string::npos ? std::string(".") : (slash == 0 ? "/" : path.substr(0, slash));
  if (stat(folder.c_str(), &info) != 0) return std::strerror(errno);
  if (!S_ISDIR(info.st_mode)) return std::strerror(ENOTDIR);
  return access(folder.c_str(), W_OK | X_OK) == 0 ? std::string() : std::strerror(errno);
}

std::FILE* OpenUtf8(const std::string& path, const char* mode) {
  return std::fopen(path.c_str(), mode);
}

}  // namespace qorvex::cli
