/*
 * Owns a file by holding an exclusive Windows lock on one byte position of it. TryAcquire opens
 * the file first and then asks for the lock. The Handle closes the file when destroyed, both after
 * a failed attempt and when the FileLock goes, and closing gives up the lock.
 */
#include <windows.h>

#include <string>

#include "results/file_lock.h"

namespace qorvex {

// The lock covers one byte far past any content, so it never meets the byte ranges that SQLite
// locks inside the file for its own transactions.
namespace {
constexpr DWORD kLockOffsetHigh = 0x7FFFFFFF;
}

struct FileLock::Handle {
  HANDLE file = INVALID_HANDLE_VALUE;
  ~Handle() {
    if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
  }
};

FileLock::FileLock(std::unique_ptr<Handle> handle) : handle_(std::move(handle)) {}
FileLock::~FileLock() = default;

std::unique_ptr<FileLock> FileLock::TryAcquire(const std::filesystem::path& path, Outcome& outcome,
                                               std::string& reason) {
  auto handle = std::make_unique<Handle>();
  // Full sharing lets a second contender open the file too, so contention shows up at LockFileEx
  // as InUse and not here as Failed.
  handle->file = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                             OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle->file == INVALID_HANDLE_VALUE) {
    outcome = Outcome::Failed;
    reason = "cannot open the file (error " + std::to_string(GetLastError()) + ")";
    return nullptr;
  }
  OVERLAPPED at{};
  at.OffsetHigh = kLockOffsetHigh;
  if (!LockFileEx(handle->file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0,
                  &at)) {
    // Read before the reason is built, since the string's allocations may change it.
    const DWORD error = GetLastError();
    outcome = error == ERROR_LOCK_VIOLATION ? Outcome::InUse : Outcome::Failed;
    reason = "cannot lock the file (error " + std::to_string(error) + ")";
    return nullptr;
  }
  outcome = Outcome::Acquired;
  return std::unique_ptr<FileLock>(new FileLock(std::move(handle)));
}

}  // namespace qorvex
