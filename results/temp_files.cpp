/*
 * Makes names for temporary files and deletes leftovers that carry such names. The maker and the
 * parser share the prefix, the suffix and the digit count, so a change to the form has to reach
 * both. The sweep deletes a file only after its name, its owner, its type and the owner's end have
 * been checked.
 */
#include "results/temp_files.h"

#include <random>
#include <system_error>

namespace qorvex {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kPrefix = ".qorvex-";
constexpr std::string_view kSuffix = ".tmp";
constexpr size_t kRandomDigits = 16;

bool IsLowerHex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
}

}  // namespace

std::string NewTemporaryName() {
  static constexpr char kHex[] = "0123456789abcdef";
  std::random_device random;
  std::string name = std::string(kPrefix) + std::to_string(CurrentProcessId()) + "-";
  // Two draws of eight hex digits make up the kRandomDigits the parser demands. The lowest four
  // bits come first, so a draw of 0x1234abcd is written "dcba4321".
  for (int i = 0; i < 2; ++i) {
    unsigned value = random();
    for (int d = 0; d < 8; ++d, value >>= 4)
      name.push_back(kHex[value & 0xF]);
  }
  return name + std::string(kSuffix);
}

std::optional<unsigned long> TemporaryNameOwner(std::string_view name) {
  if (name.size() <= kPrefix.size() + kSuffix.size() || !name.starts_with(kPrefix) ||
      !name.ends_with(kSuffix)) {
    return std::nullopt;
  }
  std::string_view middle = name.substr(kPrefix.size());
  middle.remove_suffix(kSuffix.size());
  const size_t dash = middle.find('-');
  if (dash == std::string_view::npos || dash == 0 || dash > 10) return std::nullopt;
  const std::string_view digits = middle.substr(0, dash);
  const std::string_view random = middle.substr(dash + 1);
  if (random.size() != kRandomDigits) return std::nullopt;
  for (char c : random) {
    if (!IsLowerHex(c)) return std::nullopt;
  }
  unsigned long pid = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    pid = pid * 10 + static_cast<unsigned long>(c - '0');
  }
  // std::to_string writes no leading zero, so "0123" cannot be an owner written by
  // NewTemporaryName.
  if (pid == 0 || (digits.size() > 1 && digits[0] == '0')) return std::nullopt;
  return pid;
}

int ClearStaleTemporaries(const fs::path& folder) {
  int cleared = 0;
  std::error_code error;
  fs::directory_iterator it(folder.empty() ? fs::path(".") : folder, error);
  for (; !error && it != fs::directory_iterator(); it.increment(error)) {
    const std::string name = it->path().filename().string();
    const std::optional<unsigned long> owner = TemporaryNameOwner(name);
    // A temporary of this very process may belong to an export that is still running.
    if (!owner || *owner == CurrentProcessId()) continue;
    // Only a plain file is something an export made; a link or a folder of that name is not.
    std::error_code statusError;
    if (!fs::is_regular_file(it->symlink_status(statusError)) || statusError) continue;
    if (!ProcessHasEnded(*owner)) continue;
    std::error_code removeError;
    // remove returns false without an error when the file is already gone, so the count holds only
    // files deleted here.
    if (fs::remove(it->path(), removeError)) ++cleared;
  }
  return cleared;
}

}  // namespace qorvex
