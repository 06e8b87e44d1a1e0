// Temporary folders and whole-file reads and writes for the tests.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qorvex::testing {

/// The whole file, or an empty string when it cannot be read.
std::string ReadFile(const std::filesystem::path& path);

/// The whole file, or nothing when it cannot be opened (an empty file is "").
std::optional<std::string> ReadFileIfAny(const std::filesystem::path& path);

void WriteFile(const std::filesystem::path& path, const std::string& bytes);

/// The names in a folder, sorted.
std::vector<std::string> Listing(const std::filesystem::path& folder);

/// A fresh folder of its own under the test's temporary directory, removed with the object.
/// path() is empty when no folder could be made; a test that needs one asserts on it.
class TempDir {
 public:
  /// prefix: the folder name's start, in UTF-8.
  explicit TempDir(std::string_view prefix = "qorvex");
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  /// A name inside the folder.
  std::filesystem::path operator/(const std::filesystem::path& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

}  // namespace qorvex::testing
