// A table brought back from a journal: the settings its searches stand for, which name its
// export and fill the status bar, and the counters that describe the rows it holds.
#pragma once

#include <vector>

#include "collect/engine.h"
#include "results/journal.h"
#include "results/result_table.h"
#include "text/text.h"

namespace qorvex {

/// The keyword, area and exclusion word of a table made by several searches (code page 936).
struct RestoredSettings {
  Text keyword;
  Text area;
  Text filterText;
};

/// The keywords of the searches, each once, joined by "+" in the order given; the area and the
/// exclusion word when every search shares them, otherwise empty. All empty without searches.
RestoredSettings SettingsOfSearches(const std::vector<SearchKey>& searches);

/// What the status bar counts for a restored table: its rows as the companies found (totalCount),
/// those with any contact cell filled as handled and valid; no pages, nothing filtered.
CounterValues CountersOfTable(const ResultTable& table);

}  // namespace qorvex
