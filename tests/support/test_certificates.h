// Throwaway certificate authorities and server certificates, made with the openssl tool when a
// test asks, in a folder of their own that goes with the object.
#pragma once

#include <string>

namespace qorvex::testing {

// A throwaway self-signed authority, valid for a century.
inline constexpr char kSelfSignedCaPem[] =
    "-----BEGIN CERTIFICATE-----\n"
    "MIIBijCCAS+gAwIBAgIUUzEk73EOX8jWBzOEhM2IG02x4t8wCgYIKoZIzj0EAwIw\n"
    "GTEXMBUGA1UEAwwOcW9ydmV4LXRlc3QtY2EwIBcNMjYxMjEyMjI0NDMzWhgPMjEy\n"
    "NjExMTgyMjQ0MzNaMBkxFzAVBgNVBAMMDnFvcnZleC10ZXN0LWNhMFkwEwYHKoZI\n"
    "zj0CAQYIKoZIzj0DAQcDQgAEKven1s8kIjo6e01cJ5yNjfGTvOePQBzwGrQBFCNI\n"
    "O7GQouXp7mlOTeiIjBTmCb7RM++aiwAY0is5odYcFHlLHKNTMFEwHQYDVR0OBBYE\n"
    "FGJzRNBTlhLHRnXVHkXH315iT/EKMB8GA1UdIwQYMBaAFGJzRNBTlhLHRnXVHkXH\n"
    "315iT/EKMA8GA1UdEwEB/wQFMAMBAf8wCgYIKoZIzj0EAwIDSQAwRgIhAKmugozR\n"
    "dwXloQXEBgDvFkE0pztH9GZeo/qBPMES3gukAiEA4kTB7PWVyWDURABdncHgh6Ro\n"
    "B3gY0E8S6VsHHIKZOpQ=\n"
    "-----END CERTIFICATE-----\n";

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
