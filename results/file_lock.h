// An advisory lock that makes one process the owner of a file. It is held through an open handle
// of the file, so the system lets go of it when the process ends in any way (a kill included),
// and no stale lock ever outlives its owner. Each platform has its own back end beside this
// header (file_lock_posix.cpp, file_lock_win32.cpp); CMake builds the one that fits.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

namespace qorvex {

class FileLock {
 public:
  enum class Outcome { Acquired, InUse, Failed };

  /// Takes the lock on path without waiting, creating the file (empty) when it does not exist.
  /// InUse when another owner holds it, Failed (with reason, UTF-8) when the file cannot be
  /// opened. Another FileLock on the same file in this process is another owner.
  static std::unique_ptr<FileLock> TryAcquire(const std::filesystem::path& path, Outcome& outcome,
                                              std::string& reason);

  /// Lets go of the lock.
  ~FileLock();
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

 private:
  struct Handle;
  explicit FileLock(std::unique_ptr<Handle> handle);
  std::unique_ptr<Handle> handle_;
};

}  // namespace qorvex
