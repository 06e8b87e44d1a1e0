/*
 * Takes a workbook apart with zlib and plain string searches. ReadZip loads the whole file, finds
 * the central directory through the record at the end and unpacks each member; ReadFirstSheet
 * picks the sheet's XML from that map and scans it for cells, using AttributeOf for their
 * attributes and Unescape for their text. A member that fails its size or CRC check makes the
 * whole read return nothing, so a test never sees a partial archive.
 */
#include "tests/support/xlsx_reader.h"

#include <zlib.h>

#include <cstdint>
#include <fstream>
#include <iterator>

namespace qorvex::readback {

namespace {

// Builds a little-endian number from its last byte down to its first: the bytes 34 12 give 0x1234.
// The cast to unsigned char stops bytes from 0x80 up from being sign-extended. The caller must
// have checked that the bytes lie inside data.
uint32_t Le(const std::string& data, size_t at, int bytes) {
  uint32_t value = 0;
  for (int i = bytes - 1; i >= 0; --i)
    value = (value << 8) | static_cast<unsigned char>(data[at + i]);
  return value;
}

std::optional<std::string> Inflate(std::string_view compressed, size_t size) {
  std::string out(size, '\0');
  z_stream stream{};
  // Negative window bits select raw deflate data, as zip members carry no zlib header or checksum
  // trailer.
  if (inflateInit2(&stream, -MAX_WBITS) != Z_OK) return std::nullopt;
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(compressed.data()));
  stream.avail_in = static_cast<uInt>(compressed.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  const int status = inflate(&stream, Z_FINISH);
  // The buffer has exactly the declared size, so data that is longer, shorter or cut off fails one
  // of these two conditions.
  const bool whole = status == Z_STREAM_END && stream.total_out == size;
  inflateEnd(&stream);
  if (!whole) return std::nullopt;
  return out;
}

// Writes one code point as one to four UTF-8 bytes, six bits in each continuation byte. U+4E2D
// takes the three-byte branch and becomes E4 B8 AD.
void AppendUtf8(std::string& out, uint32_t code) {
  if (code < 0x80) {
    out.push_back(static_cast<char>(code));
  } else if (code < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (code >> 6)));
    out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
  } else if (code < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (code >> 12)));
    out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (code >> 18)));
    out.push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
  }
}

bool IsHex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// XML character references, then the sheet's own "_xHHHH_" escapes, each in one pass.
std::string Unescape(const std::string& xml) {
  // Decoded characters go to a separate string and are not scanned again in this pass, so
  // "&amp;lt;" yields "&lt;" and not "<".
  std::string text;
  for (size_t i = 0; i < xml.size(); ++i) {
    if (xml[i] != '&') {
      text.push_back(xml[i]);
      continue;
    }
    const size_t end = xml.find(';', i);
    const std::string name = xml.substr(i + 1, end - i - 1);
    if (name == "amp") {
      text.push_back('&');
    } else if (name == "lt") {
      text.push_back('<');
    } else if (name == "gt") {
      text.push_back('>');
    } else if (name == "quot") {
      text.push_back('"');
    } else if (name == "apos") {
      text.push_back('\'');
    } else if (name.size() > 2 && name[0] == '#' && name[1] == 'x') {
      AppendUtf8(text, static_cast<uint32_t>(std::stoul(name.substr(2), nullptr, 16)));
    } else if (name.size() > 1 && name[0] == '#') {
      AppendUtf8(text, static_cast<uint32_t>(std::stoul(name.substr(1))));
    } else {
      // A name that is not recognised is put back as it stood.
      text += "&" + name + ";";
    }
    i = end;
  }
  // This pass needs the decoded text. "_x000D_" becomes a carriage return, while "_x005F_x000D_"
  // gives the literal text "_x000D_": the first escape yields an underscore and the scan resumes
  // behind it, at "x000D_".
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '_' && i + 6 < text.size() && text[i + 1] == 'x' && IsHex(text[i + 2]) &&
        IsHex(text[i + 3]) && IsHex(text[i + 4]) && IsHex(text[i + 5]) && text[i + 6] == '_') {
      AppendUtf8(out, static_cast<uint32_t>(std::stoul(text.substr(i + 2, 4), nullptr, 16)));
      // Together with the loop's own increment this passes the seven characters of the escape.
      i += 6;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

// "C12" -> (11, 2).
std::optional<std::pair<int, int>> CellPosition(const std::string& ref) {
  // Letters count in base 26 with A as 1, not 0, so that "AA" differs from "A": "AB" gives 1 * 26
  // + 2 = 28, index 27 after the subtraction below.
  int column = 0;
  size_t i = 0;
  while (i < ref.size() && ref[i] >= 'A' && ref[i] <= 'Z')
    column = column * 26 + (ref[i++] - 'A' + 1);
  // Both parts are required; "12" has no letters and "C" has no row.
  if (i == 0 || i == ref.size()) return std::nullopt;
  return std::make_pair(std::stoi(ref.substr(i)) - 1, column - 1);
}

}  // namespace

std::optional<std::map<std::string, std::string>> ReadZip(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  const std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The end-of-central-directory record sits in the last 64 KiB + 22 bytes.
  if (data.size() < 22) return std::nullopt;
  size_t eocd = std::string::npos;
  // Searches backwards from the last place the 22-byte record can start. Its trailing comment
  // holds at most 65535 bytes, which gives the limit of 65557. The test for zero comes before the
  // decrement, since size_t would wrap.
  for (size_t at = data.size() - 22;; --at) {
    if (Le(data, at, 4) == 0x06054b50) {
      eocd = at;
      break;
    }
    if (at == 0 || data.size() - at > 65557) break;
  }
  if (eocd == std::string::npos) return std::nullopt;
  // Within the end record, offset 10 holds the number of entries and offset 16 the position of the
  // central directory.
  const uint32_t entries = Le(data, eocd + 10, 2);
  size_t at = Le(data, eocd + 16, 4);
  std::map<std::string, std::string> members;
  for (uint32_t e = 0; e < entries; ++e) {
    // 46 is the fixed part of a directory header; the name, extra field and comment follow it.
    if (at + 46 > data.size() || Le(data, at, 4) != 0x02014b50) return std::nullopt;
    const uint32_t method = Le(data, at + 10, 2);
    const uint32_t crc = Le(data, at + 16, 4);
    const uint32_t compressedSize = Le(data, at + 20, 4);
    const uint32_t size = Le(data, at + 24, 4);
    const uint32_t nameLength = Le(data, at + 28, 2);
    const uint32_t extraLength = Le(data, at + 30, 2);
    const uint32_t commentLength = Le(data, at + 32, 2);
    const uint32_t local = Le(data, at + 42, 4);
    const std::string name = data.substr(at + 46, nameLength);
    // Moves on to the next directory header now; the rest of the loop works at the member's local
    // header.
    at += 46 + nameLength + extraLength + commentLength;

    if (local + 30 > data.size() || Le(data, local, 4) != 0x04034b50) return std::nullopt;
    // The local header has its own name and extra lengths, which may differ from the directory's,
    // so the start of the data is worked out from these.
    const size_t start = local + 30 + Le(data, local + 26, 2) + Le(data, local + 28, 2);
    if (start + compressedSize > data.size()) return std::nullopt;
    const std::string_view stored(data.data() + start, compressedSize);
    std::optional<std::string> content;
    if (method == 0) {
      content = std::string(stored);
    } else if (method == 8) {
      content = Inflate(stored, size);
    }
    // Any method other than stored (0) or deflated (8) leaves content empty and ends up here.
    if (!content || content->size() != size) return std::nullopt;
    const uLong actual =
        crc32(0, reinterpret_cast<const Bytef*>(content->data()), static_cast<uInt>(size));
    if (actual != crc) return std::nullopt;
    members[name] = std::move(*content);
  }
  return members;
}

std::optional<std::string> AttributeOf(const std::string& xml, const std::string& tag,
                                       const std::string& name, size_t from) {
  size_t open = xml.find("<" + tag, from);
  while (open != std::string::npos) {
    const char after = xml[open + 1 + tag.size()];
    // The name must end here, or a search for "c" would stop at "<cols" or "<col".
    if (after == ' ' || after == '>' || after == '/') break;
    open = xml.find("<" + tag, open + 1);
  }
  if (open == std::string::npos) return std::nullopt;
  const size_t close = xml.find('>', open);
  const std::string element = xml.substr(open, close - open);
  // The leading space and the =" demand the whole name, so "r" does not match inside "xr". These
  // three characters are the 3 added below. The value is returned with its escapes still in place.
  const size_t at = element.find(" " + name + "=\"");
  if (at == std::string::npos) return std::nullopt;
  const size_t begin = at + name.size() + 3;
  return element.substr(begin, element.find('"', begin) - begin);
}

std::optional<Sheet> ReadFirstSheet(const std::string& path) {
  const auto members = ReadZip(path);
  if (!members) return std::nullopt;
  const auto found = members->find("xl/worksheets/sheet1.xml");
  if (found == members->end()) return std::nullopt;
  Sheet sheet;
  sheet.xml = found->second;
  const std::string& xml = sheet.xml;
  const size_t dataStart = xml.find("<sheetData");
  const size_t dataEnd = xml.find("</sheetData>");
  if (dataStart == std::string::npos) return std::nullopt;
  if (dataEnd == std::string::npos) return sheet;  // <sheetData/>: no cells
  for (size_t at = xml.find("<c ", dataStart); at != std::string::npos && at < dataEnd;
       at = xml.find("<c ", at + 1)) {
    const size_t tagEnd = xml.find('>', at);
    const std::string tag = xml.substr(at, tagEnd - at + 1);
    const auto ref = AttributeOf(tag, "c", "r");
    const auto position = ref ? CellPosition(*ref) : std::nullopt;
    // One cell without a usable reference rejects the whole sheet, so no cell is silently lost.
    if (!position) return std::nullopt;
    SheetCell cell;
    cell.type = AttributeOf(tag, "c", "t").value_or("");
    // A self-closed cell has no </c> of its own; searching for one would run into a later cell's
    // text.
    if (tag[tag.size() - 2] != '/') {
      const size_t end = xml.find("</c>", tagEnd);
      const std::string inner = xml.substr(tagEnd + 1, end - tagEnd - 1);
      // Every <t> run of the cell, in order.
      for (size_t t = inner.find("<t"); t != std::string::npos; t = inner.find("<t", t + 1)) {
        // Accepts <t> and <t xml:space="preserve">, but not longer element names that begin with
        // t. A cell without such a run, such as a plain number in <v>, keeps an empty text.
        if (inner[t + 2] != '>' && inner[t + 2] != ' ') continue;
        const size_t textStart = inner.find('>', t) + 1;
        const size_t textEnd = inner.find("</t>", textStart);
        cell.text += Unescape(inner.substr(textStart, textEnd - textStart));
      }
    }
    sheet.cells[*position] = std::move(cell);
  }
  return sheet;
}

}  // namespace qorvex::readback
