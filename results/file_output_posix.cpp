#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "results/file_output_platform.h"

namespace qorvex::detail {

namespace fs = std::filesystem;

fs::path PathFromUtf8(const std::string& utf8) {
  return fs::path(utf8);
}

bool ForbiddenInFileName(unsigned char c) {
  return c == '/';
}

bool DeviceFileName(std::string_view) {
  return false;
}

std::string NarrowPathForLibraries(const fs::path& path) {
  return path.string();
}

std::FILE* OpenFile(const fs::path& path, const char* mode) {
  return std::fopen(path.c_str(), mode);
}

int CreateNewFile(const fs::path& path) {
  // O_EXCL: created here and now, never an existing file that happens to have the name.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) return errno != 0 ? errno : EIO;
  ::close(fd);
  return 0;
}

int MoveOver(const fs::path& from, const fs::path& to) {
  std::error_code error;
  // The new file takes the place of the old one; keep the old one's permissions with it.
  const fs::file_status old = fs::status(to, error);
  if (fs::is_regular_file(old)) fs::permissions(from, old.permissions(), error);
  error.clear();
  fs::rename(from, to, error);
  return error ? error.value() : 0;
}

}  // namespace qorvex::detail
