// A whole harvest over a path where a new connection costs 90 ms and every request 50 ms: 25
// result pages and 500 contact pages with 10 threads, beside the curl tool fetching the same
// URL list 10 at a time over kept-alive connections. Prints wall times, their ratio and the
// connections the site accepted for each.
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "collect/engine.h"
#include "fetch/fetch.h"
#include "sample-site/sample_site.h"

namespace qorvex {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int kCompanies = 500;  // 25 result pages of 20
constexpr int kLatencyMs = 50;
constexpr int kConnectMs = 90;
constexpr int kThreads = 10;

// Details chained after the search, nothing filtered, no export; records every URL fetched.
class QuietFrontEnd : public FrontEnd {
 public:
  void SetPanelText(int, const Text&) override {}
  void SetTimerPeriod(int ms) override { timer_ = ms; }
  int TimerPeriod() const override { return timer_; }
  void SetStartButtonsEnabled(bool) override {}
  // The thread count comes from kThreads, as does curl's --parallel-max below, so changing that
  // constant keeps the two sides comparable. Boxes other than the two named read as empty.
  Text BoxText(EditBox box) const override {
    if (box == EditBox::Threads) return std::to_string(kThreads);
    if (box == EditBox::Timeout) return "30";
    return {};
  }
  bool IsTicked(CheckBox) const override { return false; }
  void ShowMessage(Notice, const Text&, const Text&) override {}
  bool AskYesNo(Question, const Text&, const Text&, Owner) override { return false; }
  std::optional<SaveChoice> AskSavePath(const Text&, const std::string&) override {
    return std::nullopt;
  }
  void ShowWriteFailure(const SaveChoice&, const std::string&) override {}
  RowId SelectedRowId() const override { return 0; }
  void OpenUrl(const std::string&) override {}

 private:
  std::atomic<int> timer_{0};
};

// Both harvests build their site from these options, so they face the same delays. Port 0 leaves
// the choice of a free port to the system, which is why the callers build addresses from
// site.Port() after Start() has succeeded.
SampleSiteOptions SiteOptions() {
  SampleSiteOptions options;
  options.port = 0;
  options.companies = kCompanies;
  options.latencyMs = kLatencyMs;
  options.connectLatencyMs = kConnectMs;
  options.threads = 64;
  return options;
}

// A run returns these zeros when its site cannot start. The meaning of valid differs by run: the
// engine's count of valid rows for the harvest, but for curl the number of URLs, or -1 when the
// command failed.
struct Figures {
  double wallSeconds = 0;
  long connections = 0;
  long requests = 0;
  int valid = 0;
};

Figures HarvestWithQorvex(std::vector<std::string>& urls) {
  SampleSite site(SiteOptions());
  if (!site.Start()) return {};
  const std::string hostPort = "127.0.0.1:" + std::to_string(site.Port());
  const SiteConfig config{"http://" + hostPort + "/scom?kw=", "http://" + hostPort + "/",
                          hostPort + "/"};
  std::mutex urlsMutex;
  const FetchFunction plain = MakeFetcher({}, {});
  const Fetcher recording = [&](const Text& url, const Text& verb, int timeoutSeconds) {
    {
      // Fetches run side by side, so the shared vector needs the lock. It is released before the
      // fetch: held across it, 525 requests of 50 ms would run one after another and take over 26
      // s, where ten at a time need about 2.6 s.
      std::lock_guard lock(urlsMutex);
      urls.push_back(url);
    }
    return plain(url, verb, timeoutSeconds);
  };
  CloseIdleConnections();
  QuietFrontEnd frontEnd;
  ResultTable table;
  Figures figures;
  const auto start = Clock::now();
  {
    // The engine is declared after everything it is given, so the table, the front end and the
    // lambda's captures outlive it. The inner block destroys it after the wall time is taken, so
    // its teardown is not timed, and before the site's counts are read.
    Engine engine(table, frontEnd, config, recording);
    engine.StartCompanySearch();
    engine.WaitForQuiet(std::chrono::minutes(5));
    figures.wallSeconds = std::chrono::duration<double>(Clock::now() - start).count();
    figures.valid = engine.Counters().validCount;
  }
  figures.connections = site.ConnectionCount();
  figures.requests = site.RequestCount();
  CloseIdleConnections();
  return figures;
}

// The same URLs, rewritten for a fresh site, fetched by the curl tool.
Figures HarvestWithCurl(const std::vector<std::string>& qorvexUrls, int qorvexPort) {
  SampleSite site(SiteOptions());
  if (!site.Start()) return {};
  const std::string from = "127.0.0.1:" + std::to_string(qorvexPort);
  const std::string to = "127.0.0.1:" + std::to_string(site.Port());
  const auto list = std::filesystem::temp_directory_path() /
                    ("qorvex-curl-urls-" + std::to_string(::getpid()) + ".txt");
  {
    // The stream's block ends before curl starts, which flushes and closes the list.
    std::ofstream out(list);
    for (std::string url : qorvexUrls) {
      // Each URL must contain the old host and port, since replace throws std::out_of_range when
      // find returns npos. Only from.size() characters are replaced, so a four-digit port can give
      // way to a five-digit one without touching the path.
      url.replace(url.find(from), from.size(), to);
      out << "url = \"" << url << "\"\noutput = \"/dev/null\"\n";
    }
  }
  const std::string command =
      "curl --silent --show-error --no-progress-meter --parallel --parallel-immediate "
      "--parallel-max " +
      std::to_string(kThreads) + " --config '" + list.string() + "'";
  Figures figures;
  const auto start = Clock::now();
  // The call blocks until curl exits, so this time includes starting the shell and the curl
  // process.
  const int status = std::system(command.c_str());
  figures.wallSeconds = std::chrono::duration<double>(Clock::now() - start).count();
  figures.connections = site.ConnectionCount();
  figures.requests = site.RequestCount();
  figures.valid = status == 0 ? static_cast<int>(qorvexUrls.size()) : -1;
  std::filesystem::remove(list);
  return figures;
}

}  // namespace
}  // namespace qorvex

int main() {
  using namespace qorvex;
  FetchGlobalInit();
  std::vector<std::string> urls;
  // The port the harvest used is read back from its first URL.
  const Figures ours = HarvestWithQorvex(urls);
  if (urls.empty()) {
    std::fprintf(stderr, "the harvest fetched nothing\n");
    return 1;
  }
  // 10 is the length of the searched text, so portStart is the first digit, and stoi stops at the
  // slash: "40001/scom?kw=" gives 40001.
  const size_t portStart = urls[0].find("127.0.0.1:") + 10;
  const int port = std::stoi(urls[0].substr(portStart));
  const Figures curl = HarvestWithCurl(urls, port);
  std::printf(
      "%d result pages + %d contact pages, %d ms per request, %d ms per new connection, "
      "%d threads\n",
      kCompanies / 20, kCompanies, kLatencyMs, kConnectMs, kThreads);
  std::printf("| harvester | requests | connections | wall |\n|---|---|---|---|\n");
  std::printf("| qorvex (whole harvest, %d valid rows) | %ld | %ld | %.2f s |\n", ours.valid,
              ours.requests, ours.connections, ours.wallSeconds);
  std::printf("| curl --parallel, flat URL list | %ld | %ld | %.2f s |\n", curl.requests,
              curl.connections, curl.wallSeconds);
  // The goals are printed, not enforced: with 10 threads the connection goal reads 15, and the
  // exit code below depends only on whether curl succeeded.
  std::printf("ratio qorvex/curl: %.2f (goal at most 1.15); connections goal at most %d\n",
              ours.wallSeconds / curl.wallSeconds, kThreads + 5);
  return curl.valid < 0 ? 1 : 0;
}
