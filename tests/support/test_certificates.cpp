/*
 * Runs the openssl command line from the constructor to build two self-signed authorities and
 * three server certificates in a fresh temporary folder, which the destructor deletes. The steps
 * are chained so that the first failure stops the rest, and the success flag is set only when the
 * whole chain went through. The authorities come first because signing a leaf reads their .pem and
 * .key files.
 */
#include "tests/support/test_certificates.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace qorvex::testing {
namespace {

bool Run(const std::string& command) {
  return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

}  // namespace

TestCertificates::TestCertificates() {
  std::string pattern = (std::filesystem::temp_directory_path() / "qorvex-certs-XXXXXX").string();
  // mkdtemp replaces the X characters in place, so pattern must be writable. On failure dir_ stays
  // empty, which tells the destructor there is nothing to delete.
  if (::mkdtemp(pattern.data()) == nullptr) return;
  dir_ = pattern;
  const std::string d = "'" + dir_ + "'";
  const std::string key = "-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";
  const auto authority = [&](const std::string& name) {
    return Run("openssl req -x509 " + key + " -days 2 -subj '/CN=" + name + "' -keyout " + d + "/" +
               name + ".key -out " + d + "/" + name +
               ".pem -addext basicConstraints=critical,CA:TRUE"
               " -addext keyUsage=critical,keyCertSign,cRLSign");
  };
  const auto leaf = [&](const std::string& name, const std::string& ca, const std::string& names) {
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before openssl reads it through -extfile.
    std::ofstream(dir_ + "/" + name + ".ext")
        << "basicConstraints=CA:FALSE\nkeyUsage=digitalSignature\n"
           "extendedKeyUsage=serverAuth\nsubjectAltName="
        << names << "\n";
    return Run("openssl req " + key + " -subj '/CN=" + name + "' -keyout " + d + "/" + name +
               ".key -out " + d + "/" + name + ".csr") &&
           Run("openssl x509 -req -days 2 -in " + d + "/" + name + ".csr -CA " + d + "/" + ca +
               ".pem -CAkey " + d + "/" + ca + ".key -CAcreateserial -out " + d + "/" + name +
               ".pem -extfile " + d + "/" + name + ".ext");
  };
  ok_ = authority("ca") && authority("stranger") &&
        leaf("server", "ca", "IP:127.0.0.1,DNS:localhost") &&
        leaf("otherhost", "ca", "DNS:elsewhere.test") &&
        leaf("untrusted", "stranger", "IP:127.0.0.1,DNS:localhost");
}

TestCertificates::~TestCertificates() {
  if (dir_.empty()) return;
  // With an error code, a failed removal is not thrown out of the destructor.
  std::error_code ignored;
  std::filesystem::remove_all(dir_, ignored);
}

}  // namespace qorvex::testing
