#include <fstream>
#include <iterator>

#include "fetch/fetch.h"

namespace qorvex {

// Built where the TLS library offers no certificate parser of its own: only the PEM markers
// are checked, and a damaged certificate shows when the first https page is fetched.
std::string CaFileProblem(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return "cannot be read";
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (bytes.find("-----BEGIN CERTIFICATE-----") == std::string::npos) {
    return "holds no PEM certificate";
  }
  return {};
}

}  // namespace qorvex
