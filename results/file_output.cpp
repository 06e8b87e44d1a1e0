#include "results/file_output.h"

#include <cerrno>
#include <system_error>
#include <vector>

#include "results/file_output_platform.h"
#include "results/temp_files.h"

namespace qorvex {

namespace fs = std::filesystem;

namespace {

// Tries before giving up on finding a free temporary name; a clash needs the same 64 random bits.
constexpr int kNameTries = 16;

// errno after a failed stdio call; the library leaves it set on this system, but a call that
// failed without saying why must not read as success.
int LastError() {
  return errno != 0 ? errno : EIO;
}

// The name carries this process's id, so that a later export can tell a leftover of a killed
// process from a file of an export still under way (temp_files.h).
std::string TempName() {
  return NewTemporaryName();
}

}  // namespace

std::string FileNameForThisSystem(std::string name) {
  for (char& c : name) {
    if (detail::ForbiddenInFileName(static_cast<unsigned char>(c))) c = '_';
  }
  if (detail::DeviceFileName(std::string_view(name).substr(0, name.find('.'))))
    name.insert(0, 1, '_');
  return name;
}

WriteResult WriteFailure(const std::string& path, std::string_view what, int error) {
  WriteResult result;
  result.ok = false;
  result.reason = path + ": " + std::string(what) + ": " +
                  std::generic_category().message(error != 0 ? error : EIO);
  return result;
}

ReplacementFile::ReplacementFile(const std::string& target) : shownPath_(target) {
  // The system would read the path only up to a zero byte and write somewhere else.
  if (target.find('\0') != std::string::npos) {
    status_.ok = false;
    status_.reason = "the file name holds a zero byte";
    return;
  }
  if (target.empty()) {
    status_ = WriteFailure(target, "cannot open for writing", ENOENT);
    return;
  }
  std::error_code error;
  target_ = detail::PathFromUtf8(target);
  if (fs::is_symlink(fs::symlink_status(target_, error))) {
    fs::path resolved = fs::canonical(target_, error);
    if (!error) target_ = std::move(resolved);
  }
  const fs::file_status status = fs::status(target_, error);
  if (fs::is_directory(status) || !target_.has_filename()) {
    status_ = WriteFailure(target, "cannot open for writing", EISDIR);
    return;
  }
  fs::path folder = target_.parent_path();
  if (fs::is_regular_file(status)) {
    // A file the user may not write stays refused, as it was when the export wrote in place;
    // opening for appending changes nothing in it.
    errno = 0;
    std::FILE* probe = detail::OpenFile(target_, "ab");
    if (probe == nullptr) {
      status_ = WriteFailure(target, "cannot open for writing", LastError());
      return;
    }
    std::fclose(probe);
  } else if (fs::exists(status)) {
    special_ = true;
    folder = fs::temp_directory_path(error);
    if (error) {
      status_ = WriteFailure(target, "no temporary folder", error.value());
      return;
    }
  }
  if (folder.empty()) folder = ".";
  int createError = EEXIST;
  for (int attempt = 0; attempt < kNameTries; ++attempt) {
    const fs::path candidate = folder / TempName();
    createError = detail::CreateNewFile(candidate);
    if (createError == 0) {
      temp_ = candidate;
      return;
    }
    if (createError != EEXIST) break;
  }
  status_ = WriteFailure(target, "cannot open for writing", createError);
}

ReplacementFile::~ReplacementFile() {
  if (stream_ != nullptr) std::fclose(stream_);
  if (!committed_ && !temp_.empty()) {
    std::error_code ignored;
    fs::remove(temp_, ignored);
  }
}

std::FILE* ReplacementFile::Stream() {
  if (stream_ == nullptr && status_ && !committed_) stream_ = detail::OpenFile(temp_, "wb");
  return stream_;
}

WriteResult ReplacementFile::Commit() {
  if (!status_) return status_;
  if (committed_) return WriteResult{};
  if (stream_ != nullptr) {
    // A delayed write error (full disk) shows up when the buffer is flushed or the file closed.
    errno = 0;
    const bool flushed = std::fflush(stream_) == 0;
    const int flushError = LastError();
    errno = 0;
    const bool closed = std::fclose(stream_) == 0;
    const int closeError = LastError();
    stream_ = nullptr;
    if (!flushed) return WriteFailure(shownPath_, "write failed", flushError);
    if (!closed) return WriteFailure(shownPath_, "close failed", closeError);
  }
  if (special_) return CopyIntoSpecialTarget();
  if (const int error = detail::MoveOver(temp_, target_); error != 0) {
    return WriteFailure(shownPath_, "cannot replace", error);
  }
  committed_ = true;
  return WriteResult{};
}

WriteResult ReplacementFile::CopyIntoSpecialTarget() {
  std::FILE* in = detail::OpenFile(temp_, "rb");
  if (in == nullptr) return WriteFailure(shownPath_, "cannot read back", LastError());
  errno = 0;
  std::FILE* out = detail::OpenFile(target_, "wb");
  if (out == nullptr) {
    const int error = LastError();
    std::fclose(in);
    return WriteFailure(shownPath_, "cannot open for writing", error);
  }
  std::vector<char> buffer(1 << 16);
  WriteResult result;
  while (result) {
    const size_t n = std::fread(buffer.data(), 1, buffer.size(), in);
    if (n == 0) {
      if (std::ferror(in)) result = WriteFailure(shownPath_, "cannot read back", LastError());
      break;
    }
    errno = 0;
    if (std::fwrite(buffer.data(), 1, n, out) != n) {
      result = WriteFailure(shownPath_, "write failed", LastError());
    }
  }
  std::fclose(in);
  errno = 0;
  const bool flushed = std::fflush(out) == 0;
  const int flushError = LastError();
  const bool closed = std::fclose(out) == 0;
  if (result && !flushed) result = WriteFailure(shownPath_, "write failed", flushError);
  if (result && !closed) result = WriteFailure(shownPath_, "close failed", EIO);
  // The temporary copy goes either way; the target is a stream that cannot be taken back.
  std::error_code ignored;
  fs::remove(temp_, ignored);
  committed_ = true;
  return result;
}

}  // namespace qorvex
