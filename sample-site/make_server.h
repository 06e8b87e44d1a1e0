// The site's server object: HTTPS with a certificate where the build has TLS
// (make_server_tls.cpp, OpenSSL), plain HTTP only where it has none (make_server_plain.cpp).
#pragma once

#include <httplib.h>

#include <memory>

#include "sample-site/sample_site.h"

namespace qorvex {

/// A server for the options: HTTPS when they name a certificate. A certificate the build cannot
/// serve gives a server that is not valid, so that starting it fails.
std::unique_ptr<httplib::Server> MakeServer(const SampleSiteOptions& options);

}  // namespace qorvex
