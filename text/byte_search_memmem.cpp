/*
 * Hands the search straight to memmem, whose null for a miss already fits the declared result.
 */
#include <cstring>

#include "text/byte_search.h"

namespace qorvex::detail {

const void* FindBytes(const void* haystack, std::size_t haystackSize, const void* needle,
                      std::size_t needleSize) {
  return memmem(haystack, haystackSize, needle, needleSize);
}

}  // namespace qorvex::detail
