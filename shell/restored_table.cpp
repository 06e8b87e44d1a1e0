/*
 * Derives what a restored window shows from the journaled searches and the table's rows. Both
 * functions only read their arguments.
 */
#include "shell/restored_table.h"

#include <algorithm>
#include <climits>

namespace qorvex {

RestoredSettings SettingsOfSearches(const std::vector<SearchKey>& searches) {
  RestoredSettings settings;
  if (searches.empty()) return settings;
  std::vector<Text> keywords;
  for (const SearchKey& search : searches) {
    if (std::find(keywords.begin(), keywords.end(), search.keyword) == keywords.end()) {
      keywords.push_back(search.keyword);
    }
  }
  // Keywords "a", "b", "a" become "a+b": the first appearance fixes the order.
  for (size_t i = 0; i < keywords.size(); ++i)
    settings.keyword += (i == 0 ? "" : "+") + keywords[i];
  auto shared = [&](Text SearchKey::*field) {
    const Text& first = searches.front().*field;
    // One differing search empties the field, since a single value would misdescribe the others'
    // rows.
    const bool same = std::all_of(searches.begin(), searches.end(),
                                  [&](const SearchKey& s) { return s.*field == first; });
    return same ? first : Text();
  };
  settings.area = shared(&SearchKey::area);
  settings.filterText = shared(&SearchKey::filter);
  return settings;
}

CounterValues CountersOfTable(const ResultTable& table) {
  CounterValues counters;
  for (const auto& [id, cells] : table.RowsBetween(0, table.LastIssuedId(), INT_MAX)) {
    ++counters.totalCount;
    // One filled cell from kColumnContact onwards is enough, and the row counts once.
    const bool handled = std::any_of(cells.begin() + kColumnContact, cells.end(),
                                     [](const Text& cell) { return !cell.empty(); });
    if (handled) ++counters.processedCount;
  }
  // Five rows, three with contact cells, give total 5, processed 3 and valid 3.
  counters.validCount = counters.processedCount;
  return counters;
}

}  // namespace qorvex
