/*
 * Reads an ini-style file of site and network settings and merges it with the command line's
 * options. SettingsWithSiteFile picks the file, ReadSiteFile loads its bytes, and ParseSiteFile
 * decodes them to UTF-8 and passes them line by line to ReadSection and ReadKey, which share one
 * Reading. Accepted values go through ApplyFrontOption into the result's options, and their keys
 * into its given set. The first fault ends the parse and empties the result. CommandLineOverFile
 * then uses the given set to decide which source wins.
 */
#include "shell/site_file.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <system_error>
#include <vector>

#include "text/codepage.h"

namespace qorvex {
namespace {

namespace fs = std::filesystem;

// A section's name, in lower case because ReadSection lowers what the file says, and the keys that
// may stand in it.
struct SectionKeys {
  std::string_view section;
  std::vector<FrontOption> keys;
};

// SectionNamed and SectionOf both hand out elements of this one array, so ReadKey can compare
// sections by address. A key listed here also appears in the error messages that name the usable
// keys.
const SectionKeys kSections[] = {
    {"site", {FrontOption::SearchUrl, FrontOption::CompanyBase, FrontOption::LinkMarker}},
    {"network",
     {FrontOption::Proxy, FrontOption::CaFile, FrontOption::Retries, FrontOption::MaxRate}},
};

// The keys that describe one site together; CommandLineOverFile takes them from a single source as
// a group.
constexpr FrontOption kSiteKeys[] = {FrontOption::SearchUrl, FrontOption::CompanyBase,
                                     FrontOption::LinkMarker};

std::string Utf8Of(const fs::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

// Goes through u8string because a path built from a plain std::string would be read in the
// platform's narrow encoding, which on Windows need not be UTF-8.
fs::path PathOfUtf8(const std::string& utf8) {
  return fs::path(std::u8string(utf8.begin(), utf8.end()));
}

// Changes only A to Z, whatever the locale, so the bytes of a Chinese name in UTF-8 pass through
// intact.
std::string AsciiLower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// Returns a view into the caller's text, which must outlive it. Dropping '\r' here is what makes
// lines ending in CR LF work, as ParseSiteFile splits at '\n' alone.
std::string_view Trimmed(std::string_view text) {
  const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!text.empty() && space(text.front()))
    text.remove_prefix(1);
  while (!text.empty() && space(text.back()))
    text.remove_suffix(1);
  return text;
}

std::string_view KeyName(FrontOption id) {
  for (const FrontOptionDef& option : FrontOptionDefs()) {
    if (option.id == id) return option.longName;
  }
  return {};
}

// Compares exactly, so the caller lowers the name first.
std::optional<FrontOption> KeyNamed(std::string_view name) {
  for (const FrontOptionDef& option : FrontOptionDefs()) {
    if (option.longName == name) return option.id;
  }
  return std::nullopt;
}

const SectionKeys* SectionNamed(std::string_view name) {
  for (const SectionKeys& section : kSections) {
    if (section.section == name) return &section;
  }
  return nullptr;
}

const SectionKeys& SectionOf(FrontOption id) {
  for (const SectionKeys& section : kSections) {
    if (std::find(section.keys.begin(), section.keys.end(), id) != section.keys.end()) {
      return section;
    }
  }
  return kSections[0];
}

std::string KeyList(const SectionKeys& section) {
  std::string list;
  for (FrontOption id : section.keys) {
    if (!list.empty()) list += "、";
    list += KeyName(id);
  }
  return list;
}

// What a value of the key must look like, for a user who got it wrong. The check itself is the
// command line's.
std::string ValueRule(FrontOption id, const std::string& commandLineError) {
  switch (id) {
    case FrontOption::SearchUrl:
      return "应为以 http:// 或 https:// 开头的搜索地址，如 http://主机:端口/scom?kw=";
    case FrontOption::CompanyBase:
    case FrontOption::LinkMarker:
      // These two have no wording of their own and fall through to the command line's message
      // below.
      break;
    case FrontOption::Proxy:
      return "应为“主机:端口”，如 127.0.0.1:8080";
    case FrontOption::CaFile: {
      // The command line's reason, such as "cannot be read", follows its "'<path>': ".
      const size_t reason = commandLineError.find("': ");
      // Skips the three characters of the separator: "'x.pem': cannot be read" leaves "cannot be
      // read". A message without the separator is shown whole.
      return "证书文件不可用（" +
             (reason == std::string::npos ? commandLineError
                                          : commandLineError.substr(reason + 3)) +
             "）";
    }
    case FrontOption::Retries:
      return "应为 0 到 " + std::to_string(kMaxRetries) + " 的整数";
    case FrontOption::MaxRate:
      return "应为每秒的请求数，0.001 到 " + std::to_string(static_cast<int>(kMaxRate));
  }
  return commandLineError;
}

// What has been read so far, and the first fault.
struct Reading {
  fs::path folder;  // a relative ca-file is found from here
  // Not owned: points at the SiteFile local to ParseSiteFile, which outlives the Reading.
  SiteFile* result = nullptr;
  int errorLine = 0;  // 0: no fault yet
  std::string error;
  std::string section;              // lower case; empty before the first section line
  bool sectionKnown = false;        // an unknown section is named at its own line only
  std::map<std::string, int> seen;  // "section/key" -> its line

  // Keeps the first fault and ignores later ones. Line numbers start at 1, so a nonzero errorLine
  // is also the signal that stops ParseSiteFile's loop.
  void Fault(int line, std::string what) {
    if (errorLine != 0) return;
    errorLine = line;
    error = std::move(what);
  }
};

// A comment after a value starts with ';' after a space, so that a ';' inside an address stays.
std::string_view WithoutComment(std::string_view value) {
  // "a;b ; c" gives "a;b": the first ';' follows a letter and stays, the second follows a space
  // and ends the value.
  for (size_t at = 1; at < value.size(); ++at) {
    if (value[at] == ';' && (value[at - 1] == ' ' || value[at - 1] == '\t')) {
      return Trimmed(value.substr(0, at));
    }
  }
  return value;
}

// Expects content that is trimmed and begins with '['. For "[Site] ; main" the bracket closes at
// 5, the name is the 4 characters from 1, and the section becomes "site".
void ReadSection(Reading& reading, int line, std::string_view content) {
  const size_t close = content.find(']');
  if (close == std::string_view::npos) {
    reading.Fault(line, "节名缺少“]”");
    return;
  }
  const std::string_view after = Trimmed(content.substr(close + 1));
  // Only a comment may follow the bracket, and here it needs no space before it.
  if (!after.empty() && after.front() != ';' && after.front() != '#') {
    reading.Fault(line, "节名之后不应再有文字");
    return;
  }
  const std::string_view name = Trimmed(content.substr(1, close - 1));
  reading.section = AsciiLower(name);
  reading.sectionKnown = SectionNamed(reading.section) != nullptr;
  if (!reading.sectionKnown) {
    reading.Fault(line, "未知的节 [" + std::string(name) + "]（可用的节：[site]、[network]）");
  }
}

void ReadKey(Reading& reading, int line, std::string_view content) {
  // Splits at the first '=', so a search address that itself ends in "kw=" keeps its own equals
  // sign in the value.
  const size_t equals = content.find('=');
  if (equals == std::string_view::npos) {
    reading.Fault(line, "应为“键=值”的形式");
    return;
  }
  const std::string_view nameText = Trimmed(content.substr(0, equals));
  const std::string_view valueText = WithoutComment(Trimmed(content.substr(equals + 1)));
  if (nameText.empty()) {
    reading.Fault(line, "“=”之前缺少键名");
    return;
  }
  if (!reading.section.empty() && !reading.sectionKnown) return;  // named at its section line
  const std::string name = AsciiLower(nameText);
  const SectionKeys* known = SectionNamed(reading.section);
  const std::optional<FrontOption> key = KeyNamed(name);
  if (!key) {
    std::string what = "未知的键 " + std::string(nameText);
    // A space inside the name suggests that the '=' after the key was left out and the one found
    // belongs to the value, as in a key followed by a space and an address ending in "kw=". The
    // hint then says so instead of listing keys.
    if (nameText.find_first_of(" \t") != std::string_view::npos) {
      what += "（键和值之间应为“=”）";
    } else if (known != nullptr) {
      what += "（[" + std::string(known->section) + "] 节可用的键：" + KeyList(*known) + "）";
    }
    reading.Fault(line, std::move(what));
    return;
  }
  const SectionKeys& home = SectionOf(*key);
  // Also true before the first section line, where known is null: a recognised key outside any
  // section is refused with the name of the section it belongs in.
  if (known != &home) {
    reading.Fault(line, "键 " + name + " 应写在 [" + std::string(home.section) + "] 节中");
    return;
  }
  const std::string where = reading.section + "/" + name;
  if (const auto earlier = reading.seen.find(where); earlier != reading.seen.end()) {
    reading.Fault(line,
                  "键 " + name + " 重复（第" + std::to_string(earlier->second) + "行已给出）");
    return;
  }
  // Recorded before the value is looked at, so a key left empty still counts as given once, and a
  // second line with the same key is a duplicate.
  reading.seen[where] = line;
  std::string value(valueText);
  // Quotes around a value, as Windows users write paths with spaces, are no part of it.
  if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
    value = value.substr(1, value.size() - 2);
  }
  // An empty value keeps the default, so a template may list every key.
  if (value.empty()) return;
  if (*key == FrontOption::CaFile) {
    const fs::path file = PathOfUtf8(value);
    // Makes the certificate path independent of the folder the program was started from. The fault
    // below still quotes valueText, the value as the user wrote it.
    if (file.is_relative()) value = Utf8Of(reading.folder / file);
  }
  // Writes the value into the options and returns an empty string, or returns why it was refused.
  const std::string refused = ApplyFrontOption(*key, value, reading.result->options);
  if (!refused.empty()) {
    reading.Fault(line,
                  name + " 的值“" + std::string(valueText) + "”无效：" + ValueRule(*key, refused));
    return;
  }
  // Reached only by a non-empty, accepted value. CommandLineOverFile relies on this to tell a
  // value set in the file from a default.
  reading.result->given.insert(*key);
}

// One line: a blank line, a comment (';' or '#' first), a section line ("[name]") or a
// "key = value" line; spaces around each part do not count.
void ReadLine(Reading& reading, int line, std::string_view text) {
  const std::string_view content = Trimmed(text);
  if (content.empty() || content.front() == ';' || content.front() == '#') return;
  if (content.front() == '[') {
    ReadSection(reading, line, content);
  } else {
    ReadKey(reading, line, content);
  }
}

std::string FileMessage(const fs::path& path, int line, const std::string& what) {
  const std::string message = "配置文件 " + Utf8Of(path);
  if (line == 0) return message + " " + what;
  return message + " 第" + std::to_string(line) + "行：" + what;
}

// Takes a copy and clears its options and keys, so that values read before the fault cannot take
// effect. The path stays.
SiteFile Refused(SiteFile result, std::string message) {
  result.ok = false;
  result.error = std::move(message);
  result.options = {};
  result.given.clear();
  return result;
}

}  // namespace

SiteFile ParseSiteFile(std::string_view bytes, const fs::path& path) {
  SiteFile result;
  result.path = path;
  // Must come before the search for zero bytes: UTF-16 stores ASCII characters with a zero byte,
  // and the user would be told that this is no text file instead of how to save it again.
  if (bytes.size() >= 2 &&
      ((bytes[0] == '\xFF' && bytes[1] == '\xFE') || (bytes[0] == '\xFE' && bytes[1] == '\xFF'))) {
    return Refused(result,
                   FileMessage(path, 0,
                               "以 Unicode（UTF-16）保存，无法读取；请在记事本中另存为 UTF-8 "
                               "或 ANSI 编码"));
  }
  if (const size_t zero = bytes.find('\0'); zero != std::string_view::npos) {
    const int line = 1 + static_cast<int>(std::count(bytes.begin(), bytes.begin() + zero, '\n'));
    return Refused(result, FileMessage(path, line, "含有零字节，不是文本文件"));
  }
  // A byte order mark says UTF-8; so does text that is well-formed UTF-8 throughout. Anything
  // else was saved in the ANSI code page of a Chinese Windows.
  std::string text;
  if (bytes.starts_with("\xEF\xBB\xBF")) {
    // The mark's three bytes must go, or they would stick to the first line and hide a '[' or ';'
    // at its start.
    text = bytes.substr(3);
  } else if (IsUtf8(bytes)) {
    text = bytes;
  } else {
    text = AnsiToUtf8(bytes);
  }

  Reading reading;
  reading.folder = path.parent_path();
  reading.result = &result;
  int line = 0;
  for (size_t at = 0; at < text.size() && reading.errorLine == 0;) {
    // The last line may lack a line break; find then returns npos and min cuts it to the text's
    // size. For "a\nb" the lines are 0 to 1 and 2 to 3, and at becomes 4, which ends the loop.
    const size_t end = std::min(text.find('\n', at), text.size());
    ReadLine(reading, ++line, std::string_view(text).substr(at, end - at));
    at = end + 1;
  }
  if (reading.errorLine != 0) {
    return Refused(result, FileMessage(path, reading.errorLine, reading.error));
  }
  return result;
}

SiteFile ReadSiteFile(const fs::path& path) {
  SiteFile result;
  result.path = path;
  std::error_code error;
  const fs::file_status status = fs::status(path, error);
  if (!fs::exists(status)) return Refused(result, FileMessage(path, 0, "不存在"));
  // Asked before opening, because on Linux a folder can be opened as a stream and fails only when
  // read.
  if (fs::is_directory(status)) return Refused(result, FileMessage(path, 0, "是一个文件夹"));
  std::ifstream in(path, std::ios::binary);
  if (!in.is_open()) return Refused(result, FileMessage(path, 0, "无法打开"));
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return Refused(result, FileMessage(path, 0, "无法读取"));
  return ParseSiteFile(bytes, path);
}

FrontOptions CommandLineOverFile(const SiteFile& file, const FrontOptions& line,
                                 const std::set<FrontOption>& lineGiven) {
  FrontOptions merged = line;
  // One site key on the command line is enough to ignore all of the file's site keys, since an
  // address from one source with a link marker from the other could describe no real site. The
  // network keys below are decided one by one.
  const bool lineNamesSite = std::any_of(std::begin(kSiteKeys), std::end(kSiteKeys),
                                         [&](FrontOption id) { return lineGiven.count(id) > 0; });
  if (!lineNamesSite) {
    merged.searchUrl = file.options.searchUrl;
    merged.companyBase = file.options.companyBase;
    merged.linkMarker = file.options.linkMarker;
  }
  const auto fromFile = [&](FrontOption id) {
    // The file's value counts only where the command line is silent and the file really gave one;
    // otherwise merged keeps the line's value.
    return lineGiven.count(id) == 0 && file.given.count(id) > 0;
  };
  if (fromFile(FrontOption::Proxy)) merged.fetch.proxy = file.options.fetch.proxy;
  if (fromFile(FrontOption::CaFile)) merged.fetch.caFile = file.options.fetch.caFile;
  if (fromFile(FrontOption::Retries)) merged.fetch.retries = file.options.fetch.retries;
  if (fromFile(FrontOption::MaxRate)) merged.fetch.maxRate = file.options.fetch.maxRate;
  return merged;
}

SiteSettings SettingsWithSiteFile(const FrontOptions& line, const std::set<FrontOption>& lineGiven,
                                  const std::string& namedFile, const SiteFilePlaces& places) {
  SiteSettings settings;
  settings.options = line;
  std::vector<fs::path> candidates;
  if (!namedFile.empty()) {
    // Added without checking that it exists, so a missing named file becomes an error in
    // ReadSiteFile. The default places are optional, and only files found there become candidates.
    candidates.push_back(PathOfUtf8(namedFile));
  } else {
    // The order is the priority: the loop below stops at the first file that gives a value, so the
    // user's file is read only when the program's is absent or gives nothing.
    for (const fs::path& folder : {places.programFolder, places.userFolder}) {
      if (folder.empty()) continue;
      const fs::path file = folder / PathOfUtf8(std::string(kSiteFileName));
      std::error_code error;
      if (fs::exists(file, error)) candidates.push_back(file);
    }
  }
  for (fs::path path : candidates) {
    // Messages name the file in full, wherever the program was started from.
    std::error_code error;
    // The absolute path also gives ParseSiteFile a full parent folder, from which a relative
    // certificate path is resolved.
    if (const fs::path absolute = fs::absolute(path, error); !error) path = absolute;
    const SiteFile file = ReadSiteFile(path);
    // A faulty file ends the search rather than giving way to the next candidate, and options stay
    // those of the command line.
    if (!file.ok) {
      settings.ok = false;
      settings.error = file.error;
      return settings;
    }
    // A template with every value left empty does not hide the user's file. A file named by the
    // user is taken even when it gives nothing.
    if (file.given.empty() && namedFile.empty()) continue;
    settings.file = path;
    settings.options = CommandLineOverFile(file, line, lineGiven);
    return settings;
  }
  return settings;
}

std::string ConfigOptionHelp() {
  return "read the site and network settings from this file instead of qorvex.ini beside the "
         "program or in the user's configuration folder (%APPDATA%\\qorvex on Windows, "
         "~/.config/qorvex elsewhere); the command line's options win";
}

}  // namespace qorvex
