#include "sample-site/make_server.h"

namespace qorvex {

namespace {

// Asked for HTTPS without TLS in the build: refuse to start rather than serve plain HTTP.
class NoTlsServer : public httplib::Server {
 public:
  bool is_valid() const override { return false; }
};

}  // namespace

std::unique_ptr<httplib::Server> MakeServer(const SampleSiteOptions& options) {
  if (options.tlsCert.empty()) return std::make_unique<httplib::Server>();
  return std::make_unique<NoTlsServer>();
}

}  // namespace qorvex
