// Windows only: strings are UTF-8 (or the core's code page 936 Text) inside the programs and
// UTF-16 only at the Windows call; the window and qorvex-cli both convert here.
#pragma once

#include <string>
#include <string_view>

#include "text/text.h"

namespace qorvex::win32 {

/// UTF-8 to UTF-16; bad sequences become U+FFFD.
std::wstring Wide(std::string_view utf8);
/// UTF-16 to UTF-8; a lone surrogate becomes U+FFFD.
std::string Utf8(std::wstring_view wide);
/// The core's code page 936 text as UTF-16.
std::wstring WideFromAnsi(const Text& ansi);
/// UTF-16 as the core's code page 936 text.
Text AnsiFromWide(std::wstring_view wide);

}  // namespace qorvex::win32
