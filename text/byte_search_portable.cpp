/*
 * Prepares a Horspool searcher from the needle on each call and runs it over the haystack as
 * unsigned bytes.
 */
#include <algorithm>
#include <functional>

#include "text/byte_search.h"

namespace qorvex::detail {

const void* FindBytes(const void* haystack, std::size_t haystackSize, const void* needle,
                      std::size_t needleSize) {
  const auto* first = static_cast<const unsigned char*>(haystack);
  const auto* last = first + haystackSize;
  const auto* sought = static_cast<const unsigned char*>(needle);
  const auto* found =
      std::search(first, last, std::boyer_moore_horspool_searcher(sought, sought + needleSize));
  // std::search reports a miss as the end pointer, not null.
  return found == last ? nullptr : found;
}

}  // namespace qorvex::detail
