// What a window says about pages that could not be fetched: a site that cannot be reached at
// all, a run's failed pages and what fetches them again, and the list of them in a file.
#pragma once

#include <string>
#include <vector>

#include "collect/failure_tally.h"
#include "text/text.h"

namespace qorvex {

/// "无法连接站点：" followed by why the first search page failed (code page 936).
Text SiteUnreachableText(const FailureCounts& counts);

/// A run's failed pages for people (code page 936), lines joined by "\r\n": the failure line
/// ("失败 12 页：超时 9，连接失败 3"), then what became of those pages and what fetches them
/// again. Empty when nothing failed.
Text FailureSummary(const FailureCounts& counts);

/// The question with the summary after its first line ("采集信息已完成\r\n" summary
/// "\r\n是否导出"), or the question unchanged when nothing failed.
Text WithFailureSummary(const Text& question, const FailureCounts& counts);

/// Writes each failed fetch as "address<TAB>reason" and a line break; tabs and line breaks inside
/// either become spaces. Returns why the file could not be written (UTF-8), empty on success.
std::string WriteFailureList(const std::string& path, const std::vector<FailedFetch>& failures);

/// Where the failure list of an export goes: beside it, named after it ("harvest.csv" gives
/// "harvest-失败页.txt"; UTF-8).
std::string FailureListPathFor(const std::string& exportPath);

}  // namespace qorvex
