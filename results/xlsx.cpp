#include "results/xlsx.h"

#include <xlsxwriter.h>
#include <zlib.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <memory>
#include <system_error>
#include <vector>

#include "results/export.h"
#include "results/file_output_platform.h"
#include "text/codepage.h"

namespace qorvex {

namespace {

// The sheet's XML reads "_x" followed by four hex digits and "_" as an escaped character.
// Text that happens to look like that keeps its own underscore written as such an escape.
constexpr std::string_view kEscapedUnderscore = "_x005F_";

bool IsHexDigit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

bool StartsEscapeLookalike(std::string_view text, size_t i) {
  if (i + 7 > text.size() || text[i] != '_' || (text[i + 1] != 'x' && text[i + 1] != 'X') ||
      text[i + 6] != '_') {
    return false;
  }
  for (size_t k = i + 2; k < i + 6; ++k) {
    if (!IsHexDigit(text[k])) return false;
  }
  return true;
}

// Bytes of the UTF-8 character that starts with this byte. The text comes from the code page
// converter, so it is valid UTF-8.
size_t CharacterBytes(unsigned char lead) {
  if (lead < 0x80) return 1;
  if (lead < 0xE0) return 2;
  if (lead < 0xF0) return 3;
  return 4;
}

// Closes without writing when the export gives up before the end.
struct WorkbookDiscarder {
  void operator()(lxw_workbook* workbook) const { lxw_workbook_free(workbook); }
};
using Workbook = std::unique_ptr<lxw_workbook, WorkbookDiscarder>;

WriteResult LibraryFailure(const std::string& path, const char* what, lxw_error error) {
  WriteResult result;
  result.ok = false;
  result.reason = path + ": " + what + ": " + lxw_strerror(error);
  return result;
}

std::string CellName(int row, int column) {
  std::string name;
  name.push_back(static_cast<char>('A' + column));
  name += std::to_string(row + 1);
  return name;
}

uint32_t LittleEndian(const unsigned char* bytes, int count) {
  uint32_t value = 0;
  for (int i = count - 1; i >= 0; --i)
    value = (value << 8) | bytes[i];
  return value;
}

// The root element's name of an XML text: "worksheet" for "<?xml ...?><worksheet ...>".
std::string_view RootName(std::string_view head) {
  size_t at = 0;
  while ((at = head.find('<', at)) != std::string_view::npos && at + 1 < head.size() &&
         (head[at + 1] == '?' || head[at + 1] == '!')) {
    ++at;
  }
  if (at == std::string_view::npos) return {};
  const size_t end = head.find_first_of(" />\r\n\t", at + 1);
  if (end == std::string_view::npos) return {};
  return head.substr(at + 1, end - at - 1);
}

// Inflates one stored member in pieces, checks its CRC and that the XML ends by closing the
// element it opened with. The head and tail are all that is kept, so memory stays small.
bool MemberIsWhole(std::ifstream& in, uint32_t method, uint32_t compressedSize, uint32_t size,
                   uint32_t crc) {
  if (method != Z_DEFLATED && method != 0) return false;
  z_stream stream{};
  if (method == Z_DEFLATED && inflateInit2(&stream, -MAX_WBITS) != Z_OK) return false;
  std::vector<unsigned char> input(1 << 16);
  std::vector<unsigned char> output(1 << 16);
  std::string head;
  std::string tail;
  uLong actualCrc = crc32(0, nullptr, 0);
  uint64_t produced = 0;
  uint32_t left = compressedSize;
  bool ok = true;
  bool ended = method == 0 && size == 0;
  auto take = [&](const unsigned char* data, size_t n) {
    actualCrc = crc32(actualCrc, data, static_cast<uInt>(n));
    produced += n;
    if (head.size() < 512)
      head.append(reinterpret_cast<const char*>(data), std::min<size_t>(n, 512));
    tail.append(reinterpret_cast<const char*>(data), n);
    if (tail.size() > 512) tail.erase(0, tail.size() - 512);
  };
  while (ok && left > 0) {
    const auto n = static_cast<uint32_t>(std::min<size_t>(left, input.size()));
    if (!in.read(reinterpret_cast<char*>(input.data()), n)) {
      ok = false;
      break;
    }
    left -= n;
    if (method == 0) {
      take(input.data(), n);
      ended = left == 0;
      continue;
    }
    stream.next_in = input.data();
    stream.avail_in = n;
    while (stream.avail_in > 0 && !ended) {
      stream.next_out = output.data();
      stream.avail_out = static_cast<uInt>(output.size());
      const int status = inflate(&stream, Z_NO_FLUSH);
      if (status != Z_OK && status != Z_STREAM_END) {
        ok = false;
        break;
      }
      take(output.data(), output.size() - stream.avail_out);
      ended = status == Z_STREAM_END;
    }
  }
  if (method == Z_DEFLATED) inflateEnd(&stream);
  if (!ok || !ended || produced != size || actualCrc != crc) return false;
  const std::string_view root = RootName(head);
  size_t end = tail.find_last_not_of(" \r\n\t");
  if (root.empty() || end == std::string::npos) return false;
  const std::string closing = "</" + std::string(root) + ">";
  return tail.size() >= closing.size() && end + 1 >= closing.size() &&
         tail.compare(end + 1 - closing.size(), closing.size(), closing) == 0;
}

// The library writes the sheet through temporary files without checking those writes, so a
// full disk can leave a short sheet in a workbook it calls finished. Reads the workbook back
// and accepts it only when every member is complete.
bool WorkbookIsWhole(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  in.seekg(0, std::ios::end);
  const auto fileSize = static_cast<uint64_t>(in.tellg());
  if (fileSize < 22) return false;
  // The end record has no comment here, so it is the last 22 bytes.
  unsigned char end[22];
  in.seekg(static_cast<std::streamoff>(fileSize - 22));
  if (!in.read(reinterpret_cast<char*>(end), 22) || LittleEndian(end, 4) != 0x06054b50) {
    return false;
  }
  const uint32_t entries = LittleEndian(end + 10, 2);
  const uint32_t directorySize = LittleEndian(end + 12, 4);
  const uint32_t directoryOffset = LittleEndian(end + 16, 4);
  if (entries == 0 || static_cast<uint64_t>(directoryOffset) + directorySize + 22 > fileSize) {
    return false;
  }
  std::vector<unsigned char> directory(directorySize);
  in.seekg(directoryOffset);
  if (!in.read(reinterpret_cast<char*>(directory.data()), directorySize)) return false;
  size_t at = 0;
  for (uint32_t e = 0; e < entries; ++e) {
    if (at + 46 > directory.size() || LittleEndian(&directory[at], 4) != 0x02014b50) return false;
    const unsigned char* entry = &directory[at];
    const uint32_t method = LittleEndian(entry + 10, 2);
    const uint32_t crc = LittleEndian(entry + 16, 4);
    const uint32_t compressedSize = LittleEndian(entry + 20, 4);
    const uint32_t size = LittleEndian(entry + 24, 4);
    const uint32_t local = LittleEndian(entry + 42, 4);
    at += 46 + LittleEndian(entry + 28, 2) + LittleEndian(entry + 30, 2) +
          LittleEndian(entry + 32, 2);
    unsigned char header[30];
    in.seekg(local);
    if (!in.read(reinterpret_cast<char*>(header), 30) || LittleEndian(header, 4) != 0x04034b50) {
      return false;
    }
    in.seekg(static_cast<std::streamoff>(local) + 30 + LittleEndian(header + 26, 2) +
             LittleEndian(header + 28, 2));
    if (!MemberIsWhole(in, method, compressedSize, size, crc)) return false;
  }
  return true;
}

// Code page 936 text as UTF-8. Most cells (numbers, e-mail addresses, keys) are ASCII, which
// both encodings share byte for byte, so only the others go through the converter.
std::string CellUtf8(std::string_view cell) {
  // The converter reads a text only up to a zero byte; so does this.
  const size_t zero = cell.find('\0');
  if (zero != std::string_view::npos) cell = cell.substr(0, zero);
  for (const char c : cell) {
    if (static_cast<unsigned char>(c) >= 0x80) return AnsiToUtf8(cell);
  }
  return std::string(cell);
}

}  // namespace

std::string SpreadsheetCellText(std::string_view cell, bool* cut) {
  const std::string utf8 = CellUtf8(cell);
  std::string out;
  out.reserve(utf8.size());
  int characters = 0;
  *cut = false;
  for (size_t i = 0; i < utf8.size();) {
    const size_t bytes =
        std::min(CharacterBytes(static_cast<unsigned char>(utf8[i])), utf8.size() - i);
    const bool escape = StartsEscapeLookalike(utf8, i);
    // The limit counts what the sheet stores, escapes included, so the cell is always accepted.
    const int needed = escape ? static_cast<int>(kEscapedUnderscore.size()) : 1;
    if (characters + needed > kSpreadsheetCellLimit) {
      *cut = true;
      break;
    }
    if (escape) {
      out.append(kEscapedUnderscore);
    } else {
      out.append(utf8, i, bytes);
    }
    characters += needed;
    i += bytes;
  }
  return out;
}

WriteResult WriteXlsxFile(const ResultTable& table, const std::string& path) {
  ReplacementFile file(path);
  if (!file.Status()) return file.Status();

  // Constant memory: each row goes to a temporary file as soon as the next one starts, and
  // cells are stored in the row rather than in a table of shared strings.
  lxw_workbook_options options{};
  options.constant_memory = LXW_TRUE;
  // The library opens its file with the C library's fopen.
  const std::string tempPath = detail::NarrowPathForLibraries(file.TempPath());
  Workbook workbook(workbook_new_opt(tempPath.c_str(), &options));
  if (!workbook)
    return LibraryFailure(path, "cannot start the workbook", LXW_ERROR_MEMORY_MALLOC_FAILED);
  lxw_worksheet* sheet = workbook_add_worksheet(workbook.get(), nullptr);
  if (sheet == nullptr) {
    return LibraryFailure(path, "cannot start the sheet", LXW_ERROR_CREATING_TMPFILE);
  }

  for (int c = 0; c < kColumnCount; ++c) {
    const int width = Columns()[c].width;
    lxw_row_col_options hidden{};
    hidden.hidden = width == 0 ? LXW_TRUE : LXW_FALSE;
    worksheet_set_column_pixels_opt(sheet, c, c, width, nullptr, &hidden);
  }
  worksheet_freeze_panes(sheet, 1, 0);

  WriteResult result;
  int cutCells = 0;
  auto writeRow = [&](int row, const auto& cells) {
    for (int c = 0; c < kColumnCount; ++c) {
      bool cut = false;
      const std::string text = SpreadsheetCellText(cells[c], &cut);
      if (cut) ++cutCells;
      if (text.empty()) continue;  // an empty cell is simply absent
      const lxw_error error = worksheet_write_string(sheet, row, c, text.c_str(), nullptr);
      if (error != LXW_NO_ERROR) {
        result = LibraryFailure(path, "cannot write a cell", error);
        return false;
      }
    }
    return true;
  };

  std::array<Text, kColumnCount> titles;
  for (int c = 0; c < kColumnCount; ++c)
    titles[c] = ResultTable::ColumnTitle(c);
  writeRow(0, titles);
  int lastRow = 0;
  ForEachExportRow(table, [&](const RowCells& cells) {
    if (!result) return false;
    if (lastRow + 1 >= static_cast<int>(LXW_ROW_MAX)) {
      result.ok = false;
      result.reason = path + ": the table has more rows than a sheet can hold";
      return false;
    }
    return writeRow(++lastRow, cells);
  });
  if (!result) return result;

  // The rows went to the library's temporary file; a failed write there is only seen here.
  if (sheet->optimize_tmpfile != nullptr &&
      (std::fflush(sheet->optimize_tmpfile) != 0 || std::ferror(sheet->optimize_tmpfile))) {
    return WriteFailure(path, "cannot write the workbook's temporary data", errno);
  }
  worksheet_autofilter(sheet, 0, 0, lastRow, kColumnCount - 1);
  // The digits of phone and QQ numbers are meant as text; no warning marks on every cell.
  const std::string range = "A1:" + CellName(lastRow, kColumnCount - 1);
  worksheet_ignore_errors(sheet, LXW_IGNORE_NUMBER_STORED_AS_TEXT, range.c_str());

  // The whole file is written here; the library frees the workbook whatever the outcome.
  errno = 0;
  const lxw_error closed = workbook_close(workbook.release());
  if (closed != LXW_NO_ERROR) {
    result = LibraryFailure(path, "cannot write the workbook", closed);
    if (errno != 0) result.reason += " (" + std::generic_category().message(errno) + ")";
    return result;
  }
  if (!WorkbookIsWhole(file.TempPath())) {
    return WriteFailure(path, "the workbook was written incompletely", ENOSPC);
  }
  result = file.Commit();
  result.cutCells = cutCells;
  return result;
}

}  // namespace qorvex
