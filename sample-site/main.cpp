// qorvex-sample-site: serves the sample directory site until SIGINT or SIGTERM (Ctrl-C).
#include <charconv>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "sample-site/sample_site.h"
#include "sample-site/stop_request.h"

namespace {

void PrintUsage(FILE* out) {
  std::fprintf(out,
               "Usage: qorvex-sample-site [options]\n"
               "Serves a generated company directory in the directory site's format.\n\n"
               "  --port N          port to listen on (default 8360; 0 picks a free one)\n"
               "  --host ADDR       address to listen on (default 127.0.0.1)\n"
               "  --latency-ms N    delay every response by N milliseconds (default 0)\n"
               "  --connect-latency-ms N\n"
               "                    delay every new connection's first request by N ms\n"
               "                    (default 0; stands in for a real path's handshakes)\n"
               "  --tls-cert FILE   serve HTTPS with this PEM certificate (needs --tls-key)\n"
               "  --tls-key FILE    the certificate's PEM private key\n"
               "  --seed N          seed of the generated directory (default 1)\n"
               "  --companies N     companies in the directory (default 300, at most 100000)\n"
               "  --threads N       connections served at once (default 64)\n"
               "  --help            show this text\n");
}

bool ReadInt(std::string_view text, long long low, long long high, long long& value) {
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  return ec == std::errc() && ptr == text.data() + text.size() && value >= low && value <= high;
}

}  // namespace

int main(int argc, char** argv) {
  qorvex::SampleSiteOptions options;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      PrintUsage(stdout);
      return 0;
    }
    std::string_view value;
    size_t eq = arg.find('=');
    std::string_view name = arg.substr(0, eq);
    if (name != "--host" && name != "--port" && name != "--latency-ms" && name != "--seed" &&
        name != "--companies" && name != "--threads" && name != "--connect-latency-ms" &&
        name != "--tls-cert" && name != "--tls-key") {
      std::fprintf(stderr, "qorvex-sample-site: unknown option %.*s\n\n",
                   static_cast<int>(name.size()), name.data());
      PrintUsage(stderr);
      return 2;
    }
    if (eq != std::string_view::npos) {
      value = arg.substr(eq + 1);
    } else if (i + 1 < argc) {
      value = argv[++i];
    } else {
      std::fprintf(stderr, "qorvex-sample-site: %s needs a value\n", argv[i]);
      return 2;
    }
    long long n = 0;
    bool ok = true;
    if (name == "--host") {
      options.host = std::string(value);
      ok = !value.empty();
    } else if (name == "--port") {
      ok = ReadInt(value, 0, 65535, n);
      options.port = static_cast<int>(n);
    } else if (name == "--latency-ms") {
      ok = ReadInt(value, 0, 600000, n);
      options.latencyMs = static_cast<int>(n);
    } else if (name == "--connect-latency-ms") {
      ok = ReadInt(value, 0, 600000, n);
      options.connectLatencyMs = static_cast<int>(n);
    } else if (name == "--tls-cert") {
      options.tlsCert = std::string(value);
      ok = !value.empty();
    } else if (name == "--tls-key") {
      options.tlsKey = std::string(value);
      ok = !value.empty();
    } else if (name == "--seed") {
      ok = ReadInt(value, 0, 4294967295LL, n);
      options.seed = static_cast<unsigned>(n);
    } else if (name == "--companies") {
      ok = ReadInt(value, 0, 100000, n);
      options.companies = static_cast<int>(n);
    } else {  // --threads
      ok = ReadInt(value, 8, 1024, n);
      options.threads = static_cast<int>(n);
    }
    if (!ok) {
      std::fprintf(stderr, "qorvex-sample-site: bad value for %.*s: %.*s\n",
                   static_cast<int>(name.size()), name.data(), static_cast<int>(value.size()),
                   value.data());
      return 2;
    }
  }

  if (options.tlsCert.empty() != options.tlsKey.empty()) {
    std::fprintf(stderr, "qorvex-sample-site: --tls-cert and --tls-key go together\n");
    return 2;
  }

  qorvex::StopRequest stopRequest;

  qorvex::SampleSite site(options);
  if (!site.Start()) {
    std::fprintf(stderr,
                 "qorvex-sample-site: cannot listen on %s:%d (the port is taken, or the "
                 "certificate or key cannot be read?)\n",
                 options.host.c_str(), options.port);
    return 1;
  }
  std::printf("Sample directory site with %zu companies (seed %u) listening on %s\n",
              site.Companies().size(), options.seed, site.BaseUrl().c_str());
  std::printf("Search: %sscom?kw=%%E6%%89%%8B%%E6%%9C%%BA&area=\n", site.BaseUrl().c_str());
  std::fflush(stdout);

  const std::string received = stopRequest.Wait();
  std::printf("Stopping (%s)\n", received.c_str());
  site.Stop();
  return 0;
}
