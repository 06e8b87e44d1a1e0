// Reads an exported workbook back for the tests: the zip archive's members, and the cells of
// the first sheet with their XML escapes undone, independent of the library that wrote them.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <utility>

namespace qorvex::readback {

/// Every member of a zip archive by name, inflated and checked against its CRC. Nothing when
/// the file is not a readable archive.
std::optional<std::map<std::string, std::string>> ReadZip(const std::string& path);

struct SheetCell {
  std::string type;  // the t attribute: "inlineStr", "s", "n" (absent), ...
  std::string text;  // UTF-8, escapes undone
};

struct Sheet {
  std::string xml;                                 // the sheet's XML as stored
  std::map<std::pair<int, int>, SheetCell> cells;  // (row, column), 0-based
};

/// The first sheet of the workbook at path, or nothing when it cannot be read.
std::optional<Sheet> ReadFirstSheet(const std::string& path);

/// The value of attribute name in the first element <tag ...> of xml, or nothing.
std::optional<std::string> AttributeOf(const std::string& xml, const std::string& tag,
                                       const std::string& name, size_t from = 0);

}  // namespace qorvex::readback
