#include "fetch/fetch_internal.h"

namespace qorvex {

// The C library returns freed memory by itself here.
void ReturnFreedMemory() {}

}  // namespace qorvex
