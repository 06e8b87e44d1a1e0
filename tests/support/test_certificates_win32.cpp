// Windows: the certificates are made with the openssl tool, which a Windows test cannot start,
// and the HTTPS test servers need OpenSSL. Nothing is made; Ok() is false.
#include "tests/support/test_certificates.h"

namespace qorvex::testing {

TestCertificates::TestCertificates() = default;

TestCertificates::~TestCertificates() = default;

}  // namespace qorvex::testing
