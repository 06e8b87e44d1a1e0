// The certificate authorities a transfer trusts when the caller names a CA file of its own.
#pragma once

#include <curl/curl.h>

#include <memory>
#include <string>

namespace qorvex {

/// The system's trusted certificates followed by those of caFile, built once per file and kept
/// for the process, so libcurl may read the bytes where they lie; null when caFile holds no
/// certificate. easy tells where the system's bundle is.
std::shared_ptr<const std::string> TrustBundle(CURL* easy, const std::string& caFile);

}  // namespace qorvex
