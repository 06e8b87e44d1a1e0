// Finding a byte string inside another: glibc's memmem where there is one
// (byte_search_memmem.cpp), a Horspool search from the standard library elsewhere
// (byte_search_portable.cpp; Windows' C library has no memmem).
#pragma once

#include <cstddef>

namespace qorvex::detail {

/// The first occurrence of needle (needleSize > 0 bytes) in haystack, or null.
const void* FindBytes(const void* haystack, std::size_t haystackSize, const void* needle,
                      std::size_t needleSize);

}  // namespace qorvex::detail
