// Reads exported CSV text back for the tests, independent of the code that wrote it.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qorvex::testing {

using CsvRecord = std::vector<std::string>;

/// Records end in CR LF; quoted fields may hold commas, quotes and line breaks. Nothing when the
/// text is not well formed (an open quote, text after a closing quote, a last line without
/// CR LF).
std::optional<std::vector<CsvRecord>> ParseCsv(std::string_view text);

}  // namespace qorvex::testing
