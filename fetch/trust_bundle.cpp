/*
 * Joins the certificates of a caller's CA file to the system's and caches the result by path under
 * one mutex.
 */
#include "fetch/trust_bundle.h"

#include <fstream>
#include <map>
#include <mutex>
#include <sstream>

namespace qorvex {
namespace {

std::mutex gBundleMutex;
std::map<std::string, std::shared_ptr<const std::string>>* const gBundles =
    new std::map<std::string, std::shared_ptr<const std::string>>;

std::string ReadWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

}  // namespace

std::shared_ptr<const std::string> TrustBundle(CURL* easy, const std::string& caFile) {
  // Held through the file reads too, so concurrent first calls for one path build a single bundle.
  std::lock_guard lock(gBundleMutex);
  auto it = gBundles->find(caFile);
  if (it != gBundles->end()) return it->second;
  const std::string own = ReadWholeFile(caFile);
  // A refusal is not cached, so the next call reads the file again.
  if (own.find("-----BEGIN CERTIFICATE-----") == std::string::npos) return nullptr;
  char* systemPath = nullptr;
  curl_easy_getinfo(easy, CURLINFO_CAINFO, &systemPath);
  std::string bundle =
      ReadWholeFile(systemPath != nullptr ? systemPath : "/etc/ssl/certs/ca-certificates.crt");
  // Keeps the system's last END line apart from the first line of own when the system file lacks a
  // final newline.
  bundle += "\n";
  bundle += own;
  auto shared = std::make_shared<const std::string>(std::move(bundle));
  gBundles->emplace(caFile, shared);
  return shared;
}

}  // namespace qorvex
