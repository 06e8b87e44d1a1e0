// The few file system calls that differ between POSIX and Windows, under ReplacementFile and
// the other writers of results/. One twin is built: file_output_posix.cpp or
// file_output_win32.cpp. Paths cross this border as UTF-8 and as std::filesystem::path.
#pragma once

#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>

namespace qorvex::detail {

/// The path that a UTF-8 string names (on Windows the string is not the ANSI code page's).
std::filesystem::path PathFromUtf8(const std::string& utf8);

/// The path as a C library's fopen reads it: the UTF-8 bytes on POSIX; on Windows the ANSI code
/// page, or the short (8.3) form of an existing path when that code page lacks a character.
std::string NarrowPathForLibraries(const std::filesystem::path& path);

/// Whether a file name on this system cannot hold the byte c (an ASCII character; bytes of UTF-8
/// sequences are never forbidden).
bool ForbiddenInFileName(unsigned char c);

/// Whether base (a file name's part before its first dot) names a device instead of a file.
bool DeviceFileName(std::string_view base);

/// fopen with a binary mode ("rb", "wb", "ab"); null with errno set on failure.
std::FILE* OpenFile(const std::filesystem::path& path, const char* mode);

/// Creates the file, empty, only when nothing has that name yet: 0, or an errno value (EEXIST
/// when the name is taken).
int CreateNewFile(const std::filesystem::path& path);

/// Moves the finished file over the target in one step, replacing it, with the old target's
/// permissions where the system has them: 0, or an errno value.
int MoveOver(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace qorvex::detail
