/*
 * Loads a CA file's certificates one by one from memory with OpenSSL's PEM reader and returns a
 * short problem text, empty when at least one loaded and none failed.
 */
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <fstream>
#include <iterator>
#include <memory>

#include "fetch/fetch.h"

namespace qorvex {

std::string CaFileProblem(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return "cannot be read";
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (!in.eof() && in.fail()) return "cannot be read";
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(
      BIO_new_mem_buf(bytes.data(), static_cast<int>(bytes.size())), BIO_free);
  if (!bio) return "cannot be read";
  // Every certificate in the file must load, as the TLS library loads them all when it connects.
  int loaded = 0;
  for (;;) {
    ERR_clear_error();
    X509* certificate = PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr);
    if (certificate == nullptr) break;
    X509_free(certificate);
    ++loaded;
  }
  // A null certificate means either no further PEM block or a bad one; only the queued error tells
  // them apart, so it is read before being cleared.
  const unsigned long error = ERR_peek_last_error();
  const bool atEnd =
      ERR_GET_LIB(error) == ERR_LIB_PEM && ERR_GET_REASON(error) == PEM_R_NO_START_LINE;
  ERR_clear_error();
  // After two good certificates loaded is 2, so a bad third is reported as certificate 3.
  if (!atEnd) return "certificate " + std::to_string(loaded + 1) + " is damaged";
  if (loaded == 0) return "holds no PEM certificate";
  return {};
}

}  // namespace qorvex
