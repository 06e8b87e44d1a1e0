// Temporary folders and whole-file reads and writes for the tests.
#include "tests/support/files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <random>

namespace qorvex::testing {

std::string ReadFile(const std::filesystem::path& path) {
  return ReadFileIfAny(path).value_or(std::string());
}

std::optional<std::string> ReadFileIfAny(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteFile(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

std::vector<std::string> Listing(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

TempDir::TempDir(std::string_view prefix) {
  // create_directory fails on a name that exists, so two tests (or two test programs run at
  // once) never share a folder.
  std::random_device random;
  for (int attempt = 0; attempt < 100 && path_.empty(); ++attempt) {
    // The prefix is UTF-8 on every system (a Chinese folder name, say).
    const std::string name = std::string(prefix) + "-" + std::to_string(random());
    const std::filesystem::path candidate =
        std::filesystem::path(::testing::TempDir()) / std::u8string(name.begin(), name.end());
    std::error_code error;
    if (std::filesystem::create_directory(candidate, error)) path_ = candidate;
  }
}

TempDir::~TempDir() {
  std::error_code ignored;
  if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
}

}  // namespace qorvex::testing
