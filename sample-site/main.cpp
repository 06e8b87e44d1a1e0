// qorvex-sample-site: serves the sample directory site until SIGINT or SIGTERM (Ctrl-C).
#include <charconv>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "sample-site/sample_site.h"
#include "sample-site/stop_request.h"
#include "text/user_locale.h"

namespace {

// The console speaks the user's language: Chinese, or English.
struct Texts {
  // The usage, tlsTogether and blockNeedsAfter texts go out through fputs, where a percent sign is
  // plain text. The other texts are printf formats, so their conversions must match the arguments
  // in main in type and order, in both languages.
  const char* usage;
  const char* unknownOption;  // %.*s: the option
  const char* needsValue;     // %s: the option
  const char* badValue;       // %.*s: the option, %.*s: the value
  const char* tlsTogether;
  const char* blockNeedsAfter;
  const char* cannotListen;  // %s: the address, %d: the port
  const char* listening;     // %zu: companies, %u: seed, %s: the site's address
  const char* blocking;      // %d: page requests answered before the block
  const char* search;        // %s: the site's address
  const char* stopping;      // %s: what asked it to stop
};

// The strings fill the fields of Texts by position. Two swapped entries would still compile, as
// all are const char*, and would pair a format with the wrong arguments. In the search line "%%E6"
// prints as "%E6", which keeps the address percent-encoded.
constexpr Texts kEnglish = {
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
    "  --block-after N   refuse page requests after the first N, as a site defending\n"
    "                    itself against harvesting does (contact pages; search pages\n"
    "                    too with --block-search)\n"
    "  --block-for N     refuse N page requests, then answer normally again\n"
    "                    (default 0: refuse every later one)\n"
    "  --block-with KIND how to refuse: verification (a captcha page, status 200),\n"
    "                    403 or 429 (default verification)\n"
    "  --block-search    count and refuse search result pages as well\n"
    "  --help            show this text\n",
    "qorvex-sample-site: unknown option %.*s\n\n",
    "qorvex-sample-site: %s needs a value\n",
    "qorvex-sample-site: bad value for %.*s: %.*s\n",
    "qorvex-sample-site: --tls-cert and --tls-key go together\n",
    "qorvex-sample-site: --block-for, --block-with and --block-search need --block-after\n",
    "qorvex-sample-site: cannot listen on %s:%d (the port is taken, or the certificate or key "
    "cannot be read?)\n",
    "Sample directory site with %zu companies (seed %u) listening on %s\n",
    "The site starts refusing page requests after the first %d\n",
    "Search: %sscom?kw=%%E6%%89%%8B%%E6%%9C%%BA&area=\n",
    "Stopping (%s)\n",
};

// Every company of this site is made up; the console says so.
constexpr Texts kChinese = {
    "用法：qorvex-sample-site [选项]\n"
    "提供一个虚构的公司目录（数据均为随机生成，并非真实公司），格式与目录网站相同。\n\n"
    "  --port N          监听的端口（默认 8360；0 表示任选一个空闲端口）\n"
    "  --host ADDR       监听的地址（默认 127.0.0.1）\n"
    "  --latency-ms N    每个响应延迟 N 毫秒（默认 0）\n"
    "  --connect-latency-ms N\n"
    "                    每个新连接的第一个请求延迟 N 毫秒\n"
    "                    （默认 0；模拟真实网络的握手）\n"
    "  --tls-cert FILE   用此 PEM 证书提供 HTTPS（需要 --tls-key）\n"
    "  --tls-key FILE    证书的 PEM 私钥\n"
    "  --seed N          生成目录的种子（默认 1）\n"
    "  --companies N     目录中的公司数（默认 300，最多 100000）\n"
    "  --threads N       同时服务的连接数（默认 64）\n"
    "  --block-after N   前 N 个页面请求之后拒绝后续请求，模拟网站防止数据采集\n"
    "                    （联系方式页；加 --block-search 时也包括搜索结果页）\n"
    "  --block-for N     拒绝 N 个页面请求后恢复正常应答\n"
    "                    （默认 0：拒绝之后所有的请求）\n"
    "  --block-with KIND 拒绝方式：verification（验证码页面，状态 200）、\n"
    "                    403 或 429（默认 verification）\n"
    "  --block-search    搜索结果页也计数并拒绝\n"
    "  --help            显示本说明\n",
    "qorvex-sample-site：未知的选项 %.*s\n\n",
    "qorvex-sample-site：%s 需要一个值\n",
    "qorvex-sample-site：%.*s 的值无效：%.*s\n",
    "qorvex-sample-site：--tls-cert 和 --tls-key 必须同时给出\n",
    "qorvex-sample-site：--block-for、--block-with 和 --block-search 需要 --block-after\n",
    "qorvex-sample-site：无法在 %s:%d 上监听（端口已被占用，或无法读取证书或私钥？）\n",
    "示例目录站点（%zu 家虚构公司，种子 %u）正在监听 %s\n",
    "站点在前 %d 个页面请求之后开始拒绝访问\n",
    "搜索：%sscom?kw=%%E6%%89%%8B%%E6%%9C%%BA&area=\n",
    "正在停止（%s）\n",
};

// Accepts only a text that is a decimal number from its first character to its last: "80" passes,
// while "80x", "+80", " 80" and the empty text fail, as does a number too large for long long. A
// number outside low..high also returns false but has already been stored in value, so the caller
// must test the result before using it.
bool ReadInt(std::string_view text, long long low, long long high, long long& value) {
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  return ec == std::errc() && ptr == text.data() + text.size() && value >= low && value <= high;
}

}  // namespace

int main(int argc, char** argv) {
  // Comes before anything is printed, so the help and the error messages are covered too.
  qorvex::UseUtf8ConsoleOutput();
  const Texts& texts = qorvex::UserLanguageIsChinese() ? kChinese : kEnglish;
  qorvex::SampleSiteOptions options;
  bool blockDetails = false;  // an option that only means something with --block-after
  // Options are handled from left to right, and a repeated one overwrites the earlier value. Wrong
  // usage ends with exit code 2, a site that cannot start with 1.
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    // Takes effect when the loop reaches it, so a bad option further left is reported first and
    // "--port x --help" ends with code 2.
    if (arg == "--help" || arg == "-h") {
      std::fputs(texts.usage, stdout);
      return 0;
    }
    std::string_view value;
    size_t eq = arg.find('=');
    // Without a "=", eq is npos and substr returns the whole argument, so "--port" and "--port=80"
    // both give the name "--port".
    std::string_view name = arg.substr(0, eq);
    // Names are checked before a value is fetched, so an unknown last option is reported as
    // unknown and not as lacking a value. A new option has to be added here and to the chain
    // below, whose final else treats whatever is left as --block-with.
    if (name != "--host" && name != "--port" && name != "--latency-ms" && name != "--seed" &&
        name != "--companies" && name != "--threads" && name != "--connect-latency-ms" &&
        name != "--tls-cert" && name != "--tls-key" && name != "--block-after" &&
        name != "--block-for" && name != "--block-with" && name != "--block-search") {
      // The name is a view into the argument and may be followed by "=" and a value instead of a
      // terminating zero, so the precision tells printf where to stop.
      std::fprintf(stderr, texts.unknownOption, static_cast<int>(name.size()), name.data());
      std::fputs(texts.usage, stderr);
      return 2;
    }
    // Handled before the value is fetched; otherwise "--block-search --port 80" would swallow
    // "--port" as its value.
    if (name == "--block-search") {
      // A switch: it takes no value.
      if (eq != std::string_view::npos) {
        value = arg.substr(eq + 1);
        std::fprintf(stderr, texts.badValue, static_cast<int>(name.size()), name.data(),
                     static_cast<int>(value.size()), value.data());
        return 2;
      }
      options.blockSearch = true;
      blockDetails = true;
      continue;
    }
    if (eq != std::string_view::npos) {
      value = arg.substr(eq + 1);
    } else if (i + 1 < argc) {
      // The next argument is taken whatever it looks like, and the increment keeps the loop from
      // reading it again as an option. "--port --seed" therefore reports "--seed" as a bad value
      // for --port.
      value = argv[++i];
    } else {
      // This branch is reached only without a "=", so argv[i] is exactly the option's name and
      // ends in a zero, as %s needs.
      std::fprintf(stderr, texts.needsValue, argv[i]);
      return 2;
    }
    // The branches below store the converted number even when ReadInt fails. That has no effect,
    // because the shared test of ok after the chain leaves main before the options are used.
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
      // The upper limit is the largest 32-bit unsigned value, so the cast keeps every accepted
      // seed unchanged.
      ok = ReadInt(value, 0, 4294967295LL, n);
      options.seed = static_cast<unsigned>(n);
    } else if (name == "--companies") {
      ok = ReadInt(value, 0, 100000, n);
      options.companies = static_cast<int>(n);
    } else if (name == "--threads") {
      ok = ReadInt(value, 8, 1024, n);
      options.threads = static_cast<int>(n);
    } else if (name == "--block-after") {
      // 0 is a valid count and means refusing from the first page request on. A negative
      // blockAfter stands for the option not being given, which the checks further down rely on,
      // so the lower limit must not drop below 0.
      ok = ReadInt(value, 0, INT_MAX, n);
      options.blockAfter = static_cast<int>(n);
    } else if (name == "--block-for") {
      ok = ReadInt(value, 0, INT_MAX, n);
      options.blockFor = static_cast<int>(n);
      blockDetails = true;
    } else {  // --block-with
      if (value == "verification") {
        options.blockWith = qorvex::SampleBlock::Verification;
      } else if (value == "403") {
        options.blockWith = qorvex::SampleBlock::Forbidden;
      } else if (value == "429") {
        options.blockWith = qorvex::SampleBlock::TooManyRequests;
      } else {
        ok = false;
      }
      blockDetails = true;
    }
    if (!ok) {
      std::fprintf(stderr, texts.badValue, static_cast<int>(name.size()), name.data(),
                   static_cast<int>(value.size()), value.data());
      return 2;
    }
  }

  // True when exactly one of the two was given. This test and the next wait until the loop is
  // over, because the options may come in any order.
  if (options.tlsCert.empty() != options.tlsKey.empty()) {
    std::fputs(texts.tlsTogether, stderr);
    return 2;
  }
  if (blockDetails && options.blockAfter < 0) {
    std::fputs(texts.blockNeedsAfter, stderr);
    return 2;
  }

  // Declared before the site, so it is destroyed after it and exists for the site's whole life.
  qorvex::StopRequest stopRequest;

  qorvex::SampleSite site(options);
  if (!site.Start()) {
    std::fprintf(stderr, texts.cannotListen, options.host.c_str(), options.port);
    return 1;
  }
  // The address comes from the started site and not from the options, whose port may be 0 to have
  // a free one picked.
  std::printf(texts.listening, site.Companies().size(), options.seed, site.BaseUrl().c_str());
  std::printf(texts.search, site.BaseUrl().c_str());
  if (options.blockAfter >= 0) std::printf(texts.blocking, options.blockAfter);
  // Output to a pipe or a file is normally held in a buffer. Without the flush, a script waiting
  // for the address might see nothing while main blocks in Wait.
  std::fflush(stdout);

  const std::string received = stopRequest.Wait();
  std::printf(texts.stopping, received.c_str());
  site.Stop();
  return 0;
}
