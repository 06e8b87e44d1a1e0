// Kept-alive connections, HTTPS with a throwaway authority, and the proxy, against the sample
// site, which counts the connections it accepts.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <openssl/ssl.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include "fetch/fetch.h"
#include "fetch/fetch_internal.h"
#include "sample-site/sample_site.h"
#include "tests/support/raw_server.h"
#include "tests/support/test_certificates.h"

namespace qorvex {
namespace {

using testing::RawRequest;
using testing::RawServer;
using testing::Reply;
using testing::TestCertificates;
using namespace std::chrono_literals;

// Time limit of a fetch in seconds, far more than a loopback site needs, so that a slow machine
// does not turn a good fetch into a timeout.
constexpr int kLimit = 10;

std::string AsString(const ByteBuffer& bytes) {
  return std::string(bytes.begin(), bytes.end());
}

// Port 0 lets the system pick a free port, so tests can run side by side; the addresses are read
// back from the started site.
SampleSiteOptions SiteOptions() {
  SampleSiteOptions options;
  options.port = 0;
  options.companies = 40;
  return options;
}

// A fetch that ran out of time can return while its transfer is still winding down. This polls for
// up to five seconds and gives false if a transfer is still running then.
bool TransfersEnd() {
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (RunningTransfers() > 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(10ms);
  return RunningTransfers() == 0;
}

// Counts through Linux's /proc. The descriptor that the directory iterator itself holds is counted
// too, but it is in every count alike, so comparing two counts is sound.
int OpenDescriptors() {
  int count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
    ++count;
  return count;
}

// Declared after a site: closes the kept-alive connections before the site stops, so the site
// does not wait out its keep-alive time for them.
struct IdleClosedFirst {
  // Locals are destroyed in reverse order, so an object declared after the site runs this before
  // the site's destructor.
  ~IdleClosedFirst() { CloseIdleConnections(); }
};

class Connections : public ::testing::Test {
 protected:
  // Connections left idle by earlier tests would be reused for other sites' transfers.
  void SetUp() override { CloseIdleConnections(); }
  // Runs after the test body's locals are gone, its sites included, so it cannot stand in for
  // IdleClosedFirst.
  void TearDown() override { CloseIdleConnections(); }
};

TEST_F(Connections, SequentialFetchesShareOneConnection) {
  SampleSite site(SiteOptions());
  ASSERT_TRUE(site.Start());
  const IdleClosedFirst closeIdleFirst;
  for (int i = 0; i < 20; ++i) {
    // The pages differ but the host and port are the same, which is what lets one connection serve
    // all twenty requests.
    const FetchOutcome outcome = TimedFetchOutcome(
        site.BaseUrl() + "contact" + std::to_string(site.Companies()[i].id) + ".html", "", kLimit);
    ASSERT_EQ(outcome.failure, FetchFailure::None) << outcome.reason;
  }
  EXPECT_EQ(site.RequestCount(), 20);
  EXPECT_EQ(site.ConnectionCount(), 1);
}

TEST_F(Connections, ParallelWorkersOpenNoMoreThanOneEach) {
  SampleSiteOptions options = SiteOptions();
  // The delay makes the workers' fetches overlap, so that several connections are really in use at
  // once.
  options.latencyMs = 5;
  SampleSite site(options);
  ASSERT_TRUE(site.Start());
  const IdleClosedFirst closeIdleFirst;
  constexpr int kWorkers = 8;
  constexpr int kEach = 15;
  std::atomic<int> good{0};
  std::vector<std::thread> workers;
  for (int w = 0; w < kWorkers; ++w) {
    workers.emplace_back([&] {
      for (int i = 0; i < kEach; ++i) {
        if (TimedFetchOutcome(site.BaseUrl(), "", kLimit).failure == FetchFailure::None)
          good.fetch_add(1);
      }
    });
  }
  for (std::thread& worker : workers)
    worker.join();
  EXPECT_EQ(good.load(), kWorkers * kEach);
  // An upper bound and not an exact count: a worker may take up a connection another has just put
  // back, so 120 fetches can need fewer than eight.
  EXPECT_LE(site.ConnectionCount(), kWorkers);
  EXPECT_LE(IdleHandles(), kWorkers);
}

// A connection whose transfer went wrong is closed, so the next fetch opens a fresh one.
TEST_F(Connections, AFailedOrAbandonedConnectionIsNeverReused) {
  // Both pages are added before Start. The first answers after 1300 ms, past the one second its
  // step allows; the second is a single byte over the largest body that is accepted.
  SampleSite site(SiteOptions());
  site.Server().Get("/slow", [](const httplib::Request&, httplib::Response& response) {
    std::this_thread::sleep_for(1300ms);
    response.set_content("late", "text/plain");
  });
  site.Server().Get("/huge", [](const httplib::Request&, httplib::Response& response) {
    response.set_content(std::string(kMaxBodyBytes + 1, 'x'), "text/plain");
  });
  ASSERT_TRUE(site.Start());
  const IdleClosedFirst closeIdleFirst;
  struct Step {
    const char* path;
    int limit;
    FetchFailure failure;
  };
  for (const Step step :
       {Step{"slow", 1, FetchFailure::Timeout}, Step{"huge", kLimit, FetchFailure::TooLarge}}) {
    // Leaves a good connection idle for the failing step to use. In the first step that is
    // connection 1: the slow fetch spoils it and the last fetch opens connection 2, so the count
    // is before + 1. The second step starts by reusing connection 2.
    ASSERT_EQ(TimedFetchOutcome(site.BaseUrl(), "", kLimit).failure, FetchFailure::None);
    const long before = site.ConnectionCount();
    EXPECT_EQ(TimedFetchOutcome(site.BaseUrl() + step.path, "", step.limit).failure, step.failure)
        << step.path;
    // The timed-out transfer must have ended before the next fetch, or that fetch would not show
    // what became of its connection.
    ASSERT_TRUE(TransfersEnd());
    EXPECT_EQ(TimedFetchOutcome(site.BaseUrl(), "", kLimit).failure, FetchFailure::None);
    EXPECT_EQ(site.ConnectionCount(), before + 1) << step.path;
  }
}

TEST_F(Connections, ClosingIdleConnectionsBringsSocketsBackToTheirLevel) {
  SampleSite site(SiteOptions());
  ASSERT_TRUE(site.Start());
  const IdleClosedFirst closeIdleFirst;
  // Taken after Start, so the site's listening socket belongs to the level. Client and site share
  // this process, so an open connection adds a descriptor for each side.
  const int level = OpenDescriptors();
  std::vector<std::thread> workers;
  for (int w = 0; w < 6; ++w) {
    workers.emplace_back([&] { TimedFetchOutcome(site.BaseUrl(), "", kLimit); });
  }
  for (std::thread& worker : workers)
    worker.join();
  // The workers are finished, so what is still above the level is connections kept for reuse.
  EXPECT_GT(OpenDescriptors(), level);
  CloseIdleConnections();
  EXPECT_EQ(IdleHandles(), 0);
  // The site's own side of each connection closes when the client's does.
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (OpenDescriptors() > level && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(10ms);
  EXPECT_EQ(OpenDescriptors(), level);
}

// Adds certificates to the idle-connection rules of the base fixture. They are made once for the
// whole suite and shared by its tests, which just read their paths.
class Https : public Connections {
 protected:
  static void SetUpTestSuite() { certificates_ = new TestCertificates; }
  static void TearDownTestSuite() {
    delete certificates_;
    certificates_ = nullptr;
  }
  // The base part has to be called by hand, since this override hides it. A fatal failure here
  // keeps the test body from running, so no test works with missing certificate files.
  void SetUp() override {
    Connections::SetUp();
    ASSERT_TRUE(certificates_->Ok()) << "the openssl tool could not make the certificates";
  }

  static SampleSiteOptions TlsOptions(const std::string& cert, const std::string& key) {
    SampleSiteOptions options = SiteOptions();
    options.tlsCert = cert;
    options.tlsKey = key;
    return options;
  }

  // An empty caFile adds no authority, so the throwaway one is then unknown and its certificates
  // are refused.
  static FetchOutcome Fetch(const std::string& url, const std::string& caFile) {
    FetchExtras extras;
    extras.caFile = caFile;
    return TimedFetchOutcome(url, "", kLimit, extras);
  }

  static TestCertificates* certificates_;
};

TestCertificates* Https::certificates_ = nullptr;

TEST_F(Https, TrustedAuthorityServesThePage) {
  SampleSite site(TlsOptions(certificates_->ServerCert(), certificates_->ServerKey()));
  ASSERT_TRUE(site.Start());
  const IdleClosedFirst closeIdleFirst;
  ASSERT_EQ(site.BaseUrl().substr(0, 8), "https://");
  const SampleCompany& company = site.Companies()[3];
  const std::string url = site.BaseUrl() + "contact" + std::to_string(company.id) + ".html";
  const FetchOutcome outcome = Fetch(url, certificates_->CaFile());
  ASSERT_EQ(outcome.failure, FetchFailure::None) << outcome.reason;
  EXPECT_THAT(AsString(outcome.body), ::testing::HasSubstr(company.name));
  // Without the authority the same page is refused.
  CloseIdleConnections();
  // Closing the idle connections first forces a new handshake. A connection already verified with
  // the authority would otherwise be there to reuse, and this fetch has to judge the certificate
  // itself.
  EXPECT_EQ(Fetch(url, "").failure, FetchFailure::Other);
}

// Each row breaks one condition: the first certificate comes from an authority outside the CA
// file, the second names a different host.
TEST_F(Https, RefusedCertificatesGiveNoPage) {
  struct Row {
    const char* name;
    std::string cert;
    std::string key;
  };
  for (const Row& row :
       {Row{"untrusted authority", certificates_->UntrustedCert(), certificates_->UntrustedKey()},
        Row{"another host's name", certificates_->OtherHostCert(),
            certificates_->OtherHostKey()}}) {
    SampleSite site(TlsOptions(row.cert, row.key));
    ASSERT_TRUE(site.Start()) << row.name;
    const FetchOutcome outcome = Fetch(site.BaseUrl(), certificates_->CaFile());
    EXPECT_EQ(outcome.failure, FetchFailure::Other) << row.name << ": " << outcome.reason;
    EXPECT_EQ(outcome.cause, FetchCause::Untrusted) << row.name << ": " << outcome.reason;
    EXPECT_TRUE(outcome.Unfetched()) << row.name;
    EXPECT_TRUE(outcome.body.empty()) << row.name;
    // The handshake fails before any HTTP is sent, so the site sees no request and the address
    // with its query is not given away.
    EXPECT_EQ(site.RequestCount(), 0) << row.name;
  }
}

TEST_F(Https, ConnectionsAreReusedAndSessionsResumed) {
  SampleSite site(TlsOptions(certificates_->ServerCert(), certificates_->ServerKey()));
  site.Server().Get("/resumed", [](const httplib::Request& request, httplib::Response& response) {
    // Asks OpenSSL whether this connection's handshake resumed an earlier session. The answer
    // belongs to the connection, so every request on it gets the same one.
    const bool resumed = request.ssl != nullptr && SSL_session_reused(request.ssl) == 1;
    response.set_content(resumed ? "yes" : "no", "text/plain");
  });
  ASSERT_TRUE(site.Start());
  const IdleClosedFirst closeIdleFirst;
  const std::string url = site.BaseUrl() + "resumed";
  // The first handshake has no session to resume. The second fetch also says no, because it makes
  // no handshake of its own.
  EXPECT_EQ(AsString(Fetch(url, certificates_->CaFile()).body), "no");
  EXPECT_EQ(AsString(Fetch(url, certificates_->CaFile()).body), "no");  // same connection
  EXPECT_EQ(site.ConnectionCount(), 1);
  CloseIdleConnections();
  // A new connection resumes the session the first one made, through the shared cache.
  EXPECT_EQ(AsString(Fetch(url, certificates_->CaFile()).body), "yes");
  EXPECT_EQ(site.ConnectionCount(), 2);
}

TEST_F(Https, AMissingCaFileFailsTheFetch) {
  SampleSite site(TlsOptions(certificates_->ServerCert(), certificates_->ServerKey()));
  ASSERT_TRUE(site.Start());
  const IdleClosedFirst closeIdleFirst;
  const FetchOutcome outcome = Fetch(site.BaseUrl(), "/nonexistent/ca.pem");
  EXPECT_EQ(outcome.failure, FetchFailure::Other);
  // The unreadable authority file ends the fetch before it connects; it does not fall back to
  // other authorities.
  EXPECT_EQ(site.ConnectionCount(), 0);
}

// A loopback proxy: records each request line and fetches the absolute-form target itself.
class RecordingProxy {
 public:
  RecordingProxy()
      : server_([](const RawRequest& request) -> std::optional<std::string> {
          const std::string& line = request.requestLine;
          const size_t start = line.find("http://");
          // Requests without an absolute http target, such as a CONNECT for a tunnel, are refused,
          // so a fetch that wrongly sent an https page here would fail.
          if (start == std::string::npos) return Reply("400 Bad Request", "", "");
          // For a GET of path /a on h:80, start is 4, hostStart 11, pathStart 15 and pathEnd 17,
          // which gives hostPort h:80 and path /a. The target must name its port, as the sample
          // site's addresses do.
          const size_t hostStart = start + 7;
          const size_t pathStart = line.find('/', hostStart);
          const size_t pathEnd = line.find(' ', pathStart);
          const std::string hostPort = line.substr(hostStart, pathStart - hostStart);
          const size_t colon = hostPort.find(':');
          httplib::Client client(hostPort.substr(0, colon), std::stoi(hostPort.substr(colon + 1)));
          auto reply = client.Get(line.substr(pathStart, pathEnd - pathStart).c_str());
          if (!reply) return Reply("502 Bad Gateway", "", "");
          // Passes on status and body but none of the site's headers, and the reason text is OK
          // whatever the status.
          return Reply(std::to_string(reply->status) + " OK", "", reply->body);
        }) {}

  std::string Address() const { return "127.0.0.1:" + std::to_string(server_.Port()); }
  std::vector<std::string> RequestLines() const {
    std::vector<std::string> lines;
    for (const RawRequest& request : server_.Requests())
      lines.push_back(request.requestLine);
    return lines;
  }

 private:
  RawServer server_;
};

TEST_F(Connections, ProxyGetsEveryPlainFetchInAbsoluteForm) {
  SampleSite site(SiteOptions());
  ASSERT_TRUE(site.Start());
  const IdleClosedFirst closeIdleFirst;
  RecordingProxy proxy;
  FetchSettings settings;
  settings.proxy = proxy.Address();
  const FetchFunction fetch = MakeFetcher(settings, {});
  const SampleCompany& company = site.Companies()[1];
  const std::string contact = site.BaseUrl() + "contact" + std::to_string(company.id) + ".html";
  const std::string search = site.BaseUrl() + "scom?kw=&area=&p=2";
  EXPECT_THAT(AsString(fetch(contact, "", kLimit).body), ::testing::HasSubstr(company.name));
  EXPECT_EQ(fetch(search, "GET", kLimit).failure, FetchFailure::None);
  // The order is that of the fetches, and the full address in each line is the form a proxy needs.
  // An empty method and an explicit GET give the same kind of request.
  EXPECT_THAT(proxy.RequestLines(), ::testing::ElementsAre("GET " + contact + " HTTP/1.1",
                                                           "GET " + search + " HTTP/1.1"));
  // Both pages came from the site by way of the proxy, which makes its own request for each.
  EXPECT_EQ(site.RequestCount(), 2);
}

// The proxy serves http:// pages only, on every hop of a redirect: a plain page that moves to
// https goes on direct, and an https page that moves to a plain one goes on through the proxy.
TEST_F(Https, TheProxyRuleHoldsOnEveryHopOfARedirect) {
  // The plain site is started first because the redirect below needs its port, and the redirect is
  // added before the secure site starts. One IdleClosedFirst after both covers the two of them.
  SampleSite secure(TlsOptions(certificates_->ServerCert(), certificates_->ServerKey()));
  SampleSite plain(SiteOptions());
  ASSERT_TRUE(plain.Start());
  const std::string plainContact =
      plain.BaseUrl() + "contact" + std::to_string(plain.Companies()[2].id) + ".html";
  secure.Server().Get("/to-plain", [plainContact](const httplib::Request&, httplib::Response& r) {
    r.set_redirect(plainContact, 302);
  });
  ASSERT_TRUE(secure.Start());
  const IdleClosedFirst closeIdleFirst;
  const SampleCompany& company = secure.Companies()[4];
  const std::string secureContact =
      secure.BaseUrl() + "contact" + std::to_string(company.id) + ".html";
  // A proxy that answers a plain page by moving it to the https site.
  RawServer movingProxy([secureContact](const RawRequest& request) -> std::optional<std::string> {
    // The rfind from position 0 tests for a prefix. Anything but a plain page in absolute form
    // gets a 405, so an https hop sent through this proxy could not succeed.
    if (request.requestLine.rfind("GET http://", 0) != 0) return Reply("405 No", "", "");
    return Reply("302 Found", "Location: " + secureContact + "\r\n", "");
  });
  FetchSettings settings;
  settings.caFile = certificates_->CaFile();
  settings.proxy = "127.0.0.1:" + std::to_string(movingProxy.Port());
  // Nothing has to listen at this address: the proxy answers for it with the redirect, and the
  // fetch does not go there directly.
  const FetchOutcome toSecure = MakeFetcher(settings, {})("http://127.0.0.1:9/moved", "", kLimit);
  EXPECT_EQ(toSecure.failure, FetchFailure::None) << toSecure.reason;
  EXPECT_THAT(AsString(toSecure.body), ::testing::HasSubstr(company.name));
  // One request at the proxy and one at the secure site show that the second hop went direct.
  ASSERT_EQ(movingProxy.Requests().size(), 1u);
  EXPECT_EQ(movingProxy.Requests()[0].requestLine, "GET http://127.0.0.1:9/moved HTTP/1.1");
  EXPECT_EQ(secure.RequestCount(), 1);

  RecordingProxy proxy;
  settings.proxy = proxy.Address();
  // The other direction, with the same CA file and a new proxy. The https page is fetched direct,
  // so the proxy's list below holds the plain hop alone.
  const FetchOutcome toPlain = MakeFetcher(settings, {})(secure.BaseUrl() + "to-plain", "", kLimit);
  EXPECT_EQ(toPlain.failure, FetchFailure::None) << toPlain.reason;
  EXPECT_THAT(AsString(toPlain.body), ::testing::HasSubstr(plain.Companies()[2].name));
  EXPECT_THAT(proxy.RequestLines(), ::testing::ElementsAre("GET " + plainContact + " HTTP/1.1"));
}

// The page address (with the keyword in it) goes as Referer to the host it names only.
TEST_F(Connections, NoRefererToAnotherHostOnARedirect) {
  // Declared before the first server, whose handler refers to it, so it outlives that handler.
  RawServer other([](const RawRequest&) { return Reply("200 OK", "", "elsewhere"); });
  RawServer first([&other](const RawRequest& request) -> std::optional<std::string> {
    if (request.requestLine.rfind("GET /away", 0) == 0) {
      return Reply("302 Found",
                   "Location: http://localhost:" + std::to_string(other.Port()) + "/landing\r\n",
                   "");
    }
    if (request.requestLine.rfind("GET /near", 0) == 0) {
      return Reply("302 Found", "Location: /landing\r\n", "");
    }
    return Reply("200 OK", "", "here");
  });
  const std::string away = first.Url("/away?kw=%E7%A7%98%E5%AF%86");
  EXPECT_EQ(AsString(TimedFetchOutcome(away, "", kLimit).body), "elsewhere");
  ASSERT_EQ(other.Requests().size(), 1u);
  // The redirect leads to localhost, a different host name from the one in the starting address,
  // even though both are this machine.
  EXPECT_THAT(other.Requests()[0].Lines("Referer"), ::testing::IsEmpty());

  const std::string near = first.Url("/near?kw=%E7%A7%98%E5%AF%86");
  EXPECT_EQ(AsString(TimedFetchOutcome(near, "", kLimit).body), "here");
  const std::vector<RawRequest> seen = first.Requests();
  // The requests are /away, /near and /landing in that order, so index 2 is the page reached by
  // the redirect that stays on the host.
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_THAT(seen[2].Lines("Referer"), ::testing::ElementsAre("Referer: " + near));
}

// An IPv6 literal address is a host like any other.
TEST_F(Connections, IpV6LiteralAddressesWork) {
  SampleSiteOptions options = SiteOptions();
  options.host = "::1";
  SampleSite site(options);
  // A machine without IPv6 cannot bind this address, so the test is skipped there and not failed.
  if (!site.Start()) GTEST_SKIP() << "no IPv6 loopback here";
  const IdleClosedFirst closeIdleFirst;
  const SampleCompany& company = site.Companies()[0];
  // The brackets keep the colons of the address apart from the one before the port.
  const std::string url = "http://[::1]:" + std::to_string(site.Port()) + "/contact" +
                          std::to_string(company.id) + ".html";
  const FetchOutcome outcome = TimedFetchOutcome(url, "", kLimit);
  EXPECT_EQ(outcome.failure, FetchFailure::None) << outcome.reason;
  EXPECT_THAT(AsString(outcome.body), ::testing::HasSubstr(company.name));
}

// Idle connections are closed when their time is up, with no fetch to notice it, and the
// thread that closes them is gone once none rest.
TEST_F(Connections, IdleConnectionsExpireOnTimeWithoutAFetch) {
  SampleSite site(SiteOptions());
  ASSERT_TRUE(site.Start());
  const IdleClosedFirst closeIdleFirst;
  // A transfer left from an earlier test could close its descriptors after the count below and
  // spoil the comparison.
  ASSERT_TRUE(TransfersEnd());
  const int before = OpenDescriptors();
  // The limit applies to the whole process. Until it is put back below, no fatal assertion may be
  // used, as it would leave the test early and pass the short limit on to later tests.
  SetIdleLimit(300ms);
  std::vector<std::thread> workers;
  for (int i = 0; i < 4; ++i) {
    workers.emplace_back([&site] {
      TimedFetchOutcome(
          site.BaseUrl() + "contact" + std::to_string(site.Companies()[0].id) + ".html", "",
          kLimit);
    });
  }
  for (std::thread& worker : workers)
    worker.join();
  // At least one and not four, as the workers may have shared connections.
  EXPECT_GE(IdleHandles(), 1);
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  // Waits for all three signs, since they need not come together: the handles go, the closing
  // thread ends, and the site closes its side of each connection. The deadline turns a missing
  // expiry into failed checks and not a hang.
  while ((IdleHandles() > 0 || IdleExpiryRunning() || OpenDescriptors() > before) &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(20ms);
  }
  SetIdleLimit(kMaxIdleAge);
  EXPECT_EQ(IdleHandles(), 0);
  EXPECT_FALSE(IdleExpiryRunning());
  EXPECT_EQ(OpenDescriptors(), before);
}

}  // namespace
}  // namespace qorvex
