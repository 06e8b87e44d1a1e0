// The POSIX twin of the child-process runner: posix_spawn with both streams on pipes.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/support/child_process_platform.h"

// Starts a program with posix_spawn and gathers its two output streams through pipes. Start builds
// the pipes, the argument list and the environment, then hands the reading ends to the child
// object, which owns them from then on. Pump moves what arrives into one string per stream and
// closes an end when nothing more comes; Finish then reaps the process and moves the strings out.
extern char** environ;

namespace qorvex::testing::detail {

namespace {

class PosixChild : public StartedChild {
 public:
  PosixChild(pid_t pid, int out, int err) : pid_(pid), fds_{{out, POLLIN, 0}, {err, POLLIN, 0}} {}
  ~PosixChild() override {
    for (pollfd& p : fds_) {
      if (p.fd >= 0) close(p.fd);
    }
  }

  std::int64_t Id() const override { return pid_; }
  void Interrupt() override { ::kill(pid_, SIGINT); }
  void Kill() override { ::kill(pid_, SIGKILL); }

  // The end is when both streams close: the child has gone (or handed them on).
  bool Pump(int milliseconds) override {
    // A failed poll, such as one cut short by a signal, counts as not ended, so the caller tries
    // again. A closed stream has fd -1, which poll skips.
    if (poll(fds_, 2, milliseconds) < 0) return false;
    for (int i = 0; i < 2; ++i) {
      if (fds_[i].fd < 0 || fds_[i].revents == 0) continue;
      char buffer[4096];
      // A hang-up sets revents too, so the read that returns 0 is reached and the end gets closed
      // below.
      const ssize_t n = read(fds_[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        streams_[i].append(buffer, static_cast<size_t>(n));
      } else {
        close(fds_[i].fd);
        fds_[i].fd = -1;
      }
    }
    return fds_[0].fd < 0 && fds_[1].fd < 0;
  }

  void Finish(ChildRun& run) override {
    int status = 0;
    waitpid(pid_, &status, 0);
    // A child ended by a signal has no exit status, so exitCode keeps its -1.
    if (WIFEXITED(status)) run.exitCode = WEXITSTATUS(status);
    run.out = std::move(streams_[0]);
    run.err = std::move(streams_[1]);
  }

 private:
  pid_t pid_;
  pollfd fds_[2];
  std::string streams_[2];
};

}  // namespace

std::unique_ptr<StartedChild> StartedChild::Start(const ChildCommand& command) {
  int outPipe[2];
  int errPipe[2];
  if (pipe2(outPipe, O_CLOEXEC) != 0) return nullptr;
  if (pipe2(errPipe, O_CLOEXEC) != 0) {
    close(outPipe[0]);
    close(outPipe[1]);
    return nullptr;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  // The pipes are close-on-exec but dup2's copies are not, so the new program keeps its standard
  // streams open.
  posix_spawn_file_actions_adddup2(&actions, outPipe[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, errPipe[1], STDERR_FILENO);
  if (!command.workDir.empty())
    posix_spawn_file_actions_addchdir_np(&actions, command.workDir.c_str());

  std::vector<std::string> strings = {command.program.string()};
  strings.insert(strings.end(), command.args.begin(), command.args.end());
  std::vector<char*> argv;
  // The pointers lead into strings, which must stay unchanged until the spawn.
  for (std::string& s : strings)
    argv.push_back(s.data());
  argv.push_back(nullptr);

  // This process's environment, less what the command sets, and then what it sets.
  std::vector<std::string> variables;
  for (char** entry = environ; *entry; ++entry) {
    const std::string variable = *entry;
    const std::string name = variable.substr(0, variable.find('='));
    bool replaced = false;
    for (const auto& [setName, value] : command.env)
      replaced = replaced || setName == name;
    if (!replaced) variables.push_back(variable);
  }
  for (const auto& [name, value] : command.env)
    variables.push_back(name + "=" + value);
  std::vector<char*> envp;
  for (std::string& s : variables)
    envp.push_back(s.data());
  envp.push_back(nullptr);

  pid_t pid = 0;
  const int spawned =
      posix_spawn(&pid, command.program.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  // While this process held a writing end, reads would never see the end of the stream and Pump
  // could not return true.
  close(outPipe[1]);
  close(errPipe[1]);
  if (spawned != 0) {
    close(outPipe[0]);
    close(errPipe[0]);
    return nullptr;
  }
  return std::make_unique<PosixChild>(pid, outPipe[0], errPipe[0]);
}

}  // namespace qorvex::testing::detail
