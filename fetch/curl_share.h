// The process-wide cookie store, with the name and TLS session caches, that every transfer
// shares.
#pragma once

#include <curl/curl.h>

namespace qorvex {

/// The share every transfer joins; null when it could not be made. FetchGlobalInit makes it.
CURLSH* SharedStore();

}  // namespace qorvex
