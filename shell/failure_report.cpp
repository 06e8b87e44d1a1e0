#include "shell/failure_report.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "text/codepage.h"

namespace qorvex {
namespace {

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
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return std::strerror(errno);
  for (const FailedFetch& failure : failures) {
    std::fprintf(file, "%s\t%s\n", OneLine(failure.url).c_str(), OneLine(failure.reason).c_str());
  }
  const bool written = std::ferror(file) == 0;
  const int error = errno;
  if (std::fclose(file) != 0) return std::strerror(errno);
  return written ? std::string() : std::strerror(error);
}

std::string FailureListPathFor(const std::string& exportPath) {
  const size_t slash = exportPath.find_last_of('/');
  const size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
  size_t stemEnd = exportPath.find_last_of('.');
  if (stemEnd == std::string::npos || stemEnd <= nameStart) stemEnd = exportPath.size();
  return exportPath.substr(0, stemEnd) + "-失败页.txt";
}

}  // namespace qorvex
