#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "results/file_lock.h"

namespace qorvex {

// flock, not fcntl: an fcntl lock belongs to the process and is dropped when any descriptor of
// the file closes, and SQLite opens and closes its own descriptors of the same file. flock
// belongs to this descriptor only and does not meet SQLite's fcntl locks.
struct FileLock::Handle {
  int fd = -1;
  ~Handle() {
    if (fd >= 0) close(fd);
  }
};

FileLock::FileLock(std::unique_ptr<Handle> handle) : handle_(std::move(handle)) {}
FileLock::~FileLock() = default;

std::unique_ptr<FileLock> FileLock::TryAcquire(const std::filesystem::path& path, Outcome& outcome,
                                               std::string& reason) {
  auto handle = std::make_unique<Handle>();
  handle->fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (handle->fd < 0) {
    outcome = Outcome::Failed;
    reason = std::generic_category().message(errno);
    return nullptr;
  }
  int rc;
  do {
    rc = flock(handle->fd, LOCK_EX | LOCK_NB);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    outcome = errno == EWOULDBLOCK ? Outcome::InUse : Outcome::Failed;
    reason = std::generic_category().message(errno);
    return nullptr;
  }
  outcome = Outcome::Acquired;
  return std::unique_ptr<FileLock>(new FileLock(std::move(handle)));
}

}  // namespace qorvex
