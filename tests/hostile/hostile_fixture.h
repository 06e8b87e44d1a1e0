// What every hostile-server test shares: the server, the process's threads, open descriptors
// and memory before and after a run, a fetch layer brought to rest before they are compared,
// the directory pages the runs read, and a fetcher that times every real fetch.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "collect/engine.h"
#include "tests/support/hostile_server.h"
#include "tests/support/process_levels.h"

namespace qorvex::testing {

using Clock = std::chrono::steady_clock;

/// Waits until no transfer thread is left (bounded) and lets go of connections the fetch layer
/// keeps for reuse, so that what remains open is what a run failed to release.
void SettleFetchLayer();

/// One company of the test directory; texts UTF-8.
struct Company {
  int id = 0;
  std::string key;  // "qv<id>"
  std::string name;
  std::string contact;
  std::string mobile;
  std::string phone;
  std::string fax;
  std::string email;
  std::string qq;
  std::string address;
};
std::vector<Company> MakeCompanies(int first, int count);

/// A result page: the page count and total as shown, and one link per company.
std::string ResultPage(const std::string& pageCountText, const std::string& totalText,
                       const std::vector<Company>& companies, const std::string& hostPort);
/// A contact page with all seven fields.
std::string ContactPage(const Company& company);

/// The ten cells a company's row holds after a detail run (code page 936), 序 left out.
std::vector<std::string> ExpectedCells(const Company& company, bool withDetails);

/// A fetcher for the engine that runs TimedFetch and records how long each call took.
class TimedFetcher {
 public:
  Fetcher AsFetcher();
  /// (url, seconds) of every fetch so far.
  std::vector<std::pair<std::string, double>> Calls() const;
  /// The slowest fetch, in seconds.
  double Slowest() const;

 private:
  struct Shared {
    mutable std::mutex mutex;
    std::vector<std::pair<std::string, double>> calls;
  };
  std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
};

/// Starts the server before the levels are read, so that its own thread and socket are part of
/// them; every test then checks that its run gave back what it took.
class HostileTest : public ::testing::Test {
 protected:
  static constexpr int kLimitSeconds = 2;

  void SetUp() override;
  void TearDown() override;
  /// Waits (bounded) for the server to see every client leave and for the process to come back
  /// to the levels taken in SetUp; reports the figures.
  void ExpectLevelsRestored();

  /// "http://127.0.0.1:<port>" + path.
  std::string Url(const std::string& path) const;
  SiteConfig Config() const;

  std::unique_ptr<HostileServer> server_;
  ProcessLevels before_;
  bool checked_ = false;
};

}  // namespace qorvex::testing
