#include <malloc.h>

#include "fetch/fetch_internal.h"

namespace qorvex {

void ReturnFreedMemory() {
  // glibc keeps freed blocks in its arenas; a closed TLS connection frees about a megabyte
  // (its copy of the trusted certificates), which would otherwise stay with the process.
  malloc_trim(0);
}

}  // namespace qorvex
