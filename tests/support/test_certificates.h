// Throwaway certificate authorities and server certificates, made with the openssl tool when a
// test asks, in a folder of their own that goes with the object.
#pragma once

#include <string>

namespace qorvex::testing {

class TestCertificates {
 public:
  /// Makes everything at once; Ok() says whether the openssl tool managed.
  TestCertificates();
  ~TestCertificates();
  TestCertificates(const TestCertificates&) = delete;
  TestCertificates& operator=(const TestCertificates&) = delete;

  bool Ok() const { return ok_; }
  /// The authority a test trusts (PEM).
  std::string CaFile() const { return dir_ + "/ca.pem"; }
  /// Signed by CaFile() for 127.0.0.1 and localhost.
  std::string ServerCert() const { return dir_ + "/server.pem"; }
  std::string ServerKey() const { return dir_ + "/server.key"; }
  /// Signed by CaFile() for another host name only.
  std::string OtherHostCert() const { return dir_ + "/otherhost.pem"; }
  std::string OtherHostKey() const { return dir_ + "/otherhost.key"; }
  /// For 127.0.0.1, signed by an authority nobody trusts.
  std::string UntrustedCert() const { return dir_ + "/untrusted.pem"; }
  std::string UntrustedKey() const { return dir_ + "/untrusted.key"; }

 private:
  std::string dir_;
  bool ok_ = false;
};

}  // namespace qorvex::testing
