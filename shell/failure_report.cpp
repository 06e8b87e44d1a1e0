#include "shell/failure_report.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "text/codepage.h"

namespace qorvex {
namespace {

std::filesystem::path Utf8Path(const std::string& utf8) {
  return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

// Tabs and line breaks would split a line of the failure list.
std::string OneLine(std::string text) {
  for (char& c : text) {
    if (c == '\t' || c == '\r' || c == '\n') c = ' ';
  }
  return text;
}

}  // namespace

Text SiteUnreachableText(const FailureCounts& counts) {
  return Utf8ToAnsi("无法连接站点：" + counts.firstSearchReason);
}

Text FailureSummary(const FailureCounts& counts) {
  const std::string line = FailureLine(counts);
  if (line.empty()) return {};
  std::string summary = line;
  const int64_t contactPages = counts.Total() - counts.searchFailed;
  if (counts.searchFailed > 0) {
    summary +=
        "\r\n其中搜索结果页 " + std::to_string(counts.searchFailed) + " 页：这些页上的公司不在表中";
  }
  if (contactPages > 0) {
    // Rows whose contact page failed keep an empty contact person, which is what the next
    // detail collection fetches.
    summary +=
        "\r\n未取得的 " + std::to_string(contactPages) + " 家公司信息可按“采集公司信息”重新采集";
  }
  return Utf8ToAnsi(summary);
}

Text WithFailureSummary(const Text& question, const FailureCounts& counts) {
  const Text summary = FailureSummary(counts);
  if (summary.empty()) return question;
  const size_t lineEnd = question.find("\r\n");
  if (lineEnd == Text::npos) return question + "\r\n" + summary;
  return question.substr(0, lineEnd) + "\r\n" + summary + question.substr(lineEnd);
}

std::string WriteFailureList(const std::string& path, const std::vector<FailedFetch>& failures) {
  // Through a path made from UTF-8, so that Windows opens a Chinese name by its wide form.
  errno = 0;
  std::ofstream file(Utf8Path(path), std::ios::binary | std::ios::trunc);
  if (!file) return std::strerror(errno != 0 ? errno : ENOENT);
  for (const FailedFetch& failure : failures) {
    file << OneLine(failure.url) << '\t' << OneLine(failure.reason) << '\n';
  }
  file.close();
  if (!file) return std::strerror(errno != 0 ? errno : EIO);
  return {};
}

std::string FailureListPathFor(const std::string& exportPath) {
  // The system's own idea of folder and name: on Windows a backslash separates folders too.
  std::filesystem::path list = Utf8Path(exportPath);
  const std::u8string stem = list.stem().u8string();
  list.replace_filename(stem + u8"-失败页.txt");
  const std::u8string utf8 = list.u8string();
  return std::string(utf8.begin(), utf8.end());
}

}  // namespace qorvex
