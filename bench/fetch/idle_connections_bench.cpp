// What kept-alive connections cost while they rest: 50 workers fetch one page each at the same
// time from a plain and from an https site, then rest. Prints the memory and descriptors the
// resting connections hold, per connection, and what is still held just past the idle limit
// (skip that wait with --no-wait).
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "fetch/fetch.h"
#include "fetch/fetch_internal.h"
#include "sample-site/sample_site.h"
#include "tests/support/test_certificates.h"

namespace qorvex {
namespace {

constexpr int kWorkers = 50;

long RssKb() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  }
  return 0;
}

int Descriptors() {
  int count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
    ++count;
  return count;
}

void WaitForTransfers() {
  while (RunningTransfers() > 0)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

void Measure(const char* name, SampleSite& site, const std::string& caFile, bool wait) {
  const std::string url =
      site.BaseUrl() + "contact" + std::to_string(site.Companies()[0].id) + ".html";
  FetchExtras extras;
  extras.caFile = caFile;
  // One fetch first, so what every connection shares (the CA bundle, the session cache, the
  // TLS library's tables) is in place before the figures are taken.
  TimedFetchOutcome(url, "", 30, extras);
  WaitForTransfers();
  CloseIdleConnections();
  const long rssBefore = RssKb();
  const int fdsBefore = Descriptors();
  std::vector<std::thread> workers;
  for (int i = 0; i < kWorkers; ++i)
    workers.emplace_back([&] { TimedFetchOutcome(url, "", 30, extras); });
  for (std::thread& worker : workers)
    worker.join();
  WaitForTransfers();
  const long rssIdle = RssKb();
  const int fdsIdle = Descriptors();
  const int idle = IdleHandles();
  std::printf(
      "%s: %d idle connections hold %ld KiB and %d descriptors (%.0f KiB, %.1f "
      "descriptors each); site saw %ld connections\n",
      name, idle, rssIdle - rssBefore, fdsIdle - fdsBefore,
      idle > 0 ? static_cast<double>(rssIdle - rssBefore) / idle : 0.0,
      idle > 0 ? static_cast<double>(fdsIdle - fdsBefore) / idle : 0.0, site.ConnectionCount());
  if (wait) {
    std::this_thread::sleep_for(kMaxIdleAge + std::chrono::seconds(5));
    std::printf(
        "%s: %lld s later, with no fetch: %d idle connections, %+ld KiB, %+d "
        "descriptors against the level before the workers\n",
        name, static_cast<long long>((kMaxIdleAge + std::chrono::seconds(5)).count()),
        IdleHandles(), RssKb() - rssBefore, Descriptors() - fdsBefore);
  }
  CloseIdleConnections();
}

}  // namespace
}  // namespace qorvex

int main(int argc, char** argv) {
  using namespace qorvex;
  const bool wait = !(argc > 1 && std::strcmp(argv[1], "--no-wait") == 0);
  FetchGlobalInit();
  SampleSiteOptions options;
  options.port = 0;
  options.companies = 20;
  options.latencyMs = 300;  // every worker's request is under way at once
  options.threads = 64;
  {
    SampleSite plain(options);
    if (!plain.Start()) return 1;
    Measure("http", plain, "", wait);
  }
  testing::TestCertificates certificates;
  if (!certificates.Ok()) return 1;
  options.tlsCert = certificates.ServerCert();
  options.tlsKey = certificates.ServerKey();
  SampleSite secure(options);
  if (!secure.Start()) return 1;
  Measure("https", secure, certificates.CaFile(), wait);
  return 0;
}
