// Each PEM block is decoded and parsed by the system's certificate functions, the ones the TLS
// layer (Schannel) loads a CA file's certificates with.
#include <windows.h>
// wincrypt.h needs the types windows.h declares first.
#include <wincrypt.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string_view>
#include <vector>

#include "fetch/fetch.h"

namespace qorvex {

std::string CaFileProblem(const std::string& path) {
  // The path is UTF-8; a narrow stream would read it in the ANSI code page.
  std::ifstream in(std::filesystem::path(std::u8string(path.begin(), path.end())),
                   std::ios::binary);
  if (!in) return "cannot be read";
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (!in.eof() && in.fail()) return "cannot be read";
  constexpr std::string_view kBegin = "-----BEGIN CERTIFICATE-----";
  constexpr std::string_view kEnd = "-----END CERTIFICATE-----";
  int loaded = 0;
  for (std::size_t at = bytes.find(kBegin); at != std::string::npos; at = bytes.find(kBegin, at)) {
    const std::string damaged = "certificate " + std::to_string(loaded + 1) + " is damaged";
    const std::size_t end = bytes.find(kEnd, at + kBegin.size());
    if (end == std::string::npos) return damaged;
    const DWORD blockSize = static_cast<DWORD>(end + kEnd.size() - at);
    DWORD derSize = 0;
    if (!CryptStringToBinaryA(bytes.data() + at, blockSize, CRYPT_STRING_BASE64HEADER, nullptr,
                              &derSize, nullptr, nullptr)) {
      return damaged;
    }
    std::vector<BYTE> der(derSize);
    if (!CryptStringToBinaryA(bytes.data() + at, blockSize, CRYPT_STRING_BASE64HEADER, der.data(),
                              &derSize, nullptr, nullptr)) {
      return damaged;
    }
    PCCERT_CONTEXT certificate =
        CertCreateCertificateContext(X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, der.data(), derSize);
    if (certificate == nullptr) return damaged;
    CertFreeCertificateContext(certificate);
    ++loaded;
    at = end + kEnd.size();
  }
  if (loaded == 0) return "holds no PEM certificate";
  return {};
}

}  // namespace qorvex
