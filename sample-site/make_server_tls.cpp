/*
 * Picks plain HTTP or an OpenSSL-backed HTTPS server, depending on whether a certificate path is
 * set.
 */
#include "sample-site/make_server.h"

namespace qorvex {

std::unique_ptr<httplib::Server> MakeServer(const SampleSiteOptions& options) {
  if (options.tlsCert.empty()) return std::make_unique<httplib::Server>();
  return std::make_unique<httplib::SSLServer>(options.tlsCert.c_str(), options.tlsKey.c_str());
}

}  // namespace qorvex
