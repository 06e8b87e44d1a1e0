// Writing an export file so that the chosen name never holds a partial file: the content goes
// to a hidden temporary file in the same folder and is moved over the chosen name in one step
// once it is complete. A write that fails, or a process that ends midway, leaves the chosen name
// as it was (absent, or its old content).
#pragma once

#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>

namespace qorvex {

/// The outcome of writing a file; reason is UTF-8 for display when ok is false.
struct WriteResult {
  bool ok = true;
  std::string reason;
  /// Cells cut to the spreadsheet's length limit (XLSX only); the file was still written.
  int cutCells = 0;
  explicit operator bool() const { return ok; }
};

/// name (one UTF-8 file name, no folder) with '_' in place of every character that this system's
/// file names cannot hold: the folder separator everywhere; on Windows also < > : " \\ | ? * and
/// control characters (a ':' would write into a hidden stream of another file). A name whose
/// part before the first dot is a device name on this system (Windows: CON, NUL, COM1, ...)
/// gains a leading '_'. Everything else, CJK included, stays as it is.
std::string FileNameForThisSystem(std::string name);

/// A failed WriteResult whose reason names the path, what failed and the system's cause.
WriteResult WriteFailure(const std::string& path, std::string_view what, int error);

/// One replacement of the file at a path. Create it, write the content to TempPath (or through
/// Stream), then Commit. Without a successful Commit the temporary file is removed when this
/// object goes away and the target is untouched.
///
/// The target is resolved through symbolic links, so a link keeps pointing at the new content.
/// An existing target that cannot be opened for writing is refused, as a plain overwrite would
/// be. A target that is neither a regular file nor absent (a device, a pipe) cannot be renamed
/// over: the content is built in the system's temporary folder and copied into it on Commit.
class ReplacementFile {
 public:
  /// Prepares the temporary file for target (a UTF-8 path). Check Status before writing.
  explicit ReplacementFile(const std::string& target);
  ~ReplacementFile();
  ReplacementFile(const ReplacementFile&) = delete;
  ReplacementFile& operator=(const ReplacementFile&) = delete;

  /// Whether the temporary file could be made, and if not, why.
  const WriteResult& Status() const { return status_; }
  /// The temporary file, created empty; valid while Status is ok.
  const std::filesystem::path& TempPath() const { return temp_; }
  /// The temporary file opened for binary writing (opened on first use; null on failure).
  std::FILE* Stream();
  /// Closes the stream and moves the temporary file over the target. Reports what failed
  /// (a delayed write error, the move) with the target's path in the reason.
  WriteResult Commit();

 private:
  WriteResult CopyIntoSpecialTarget();

  std::string shownPath_;  // as the caller gave it, for reasons
  std::filesystem::path target_;
  std::filesystem::path temp_;
  bool special_ = false;
  bool committed_ = false;
  std::FILE* stream_ = nullptr;
  WriteResult status_;
};

}  // namespace qorvex
