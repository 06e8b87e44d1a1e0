// The platform's code page 936 conversion, behind the portable entry points of codepage.h. One
// back end is built: ICU (codepage_icu.cpp) or Windows' own (codepage_win32.cpp), chosen by the
// build. Both are safe to call from any number of threads at once.
#pragma once

#include <string>
#include <string_view>

#include "text/text.h"

namespace qorvex::detail {

/// Non-empty UTF-8 without zero bytes, re-encoded in code page 936: each invalid sequence and
/// each character the code page lacks becomes '?', with no best-fit look-alikes. Empty when the
/// platform refuses the conversion.
Text ConvertUtf8ToAnsi(std::string_view utf8);

/// Non-empty code page 936 text without zero bytes, re-encoded in UTF-8: each invalid or cut-off
/// sequence becomes U+FFFD and the byte after an invalid trail byte is read again.
std::string ConvertAnsiToUtf8(std::string_view ansi);

}  // namespace qorvex::detail
