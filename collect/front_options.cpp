/*
 * Checks the option values that a user types, keeps them as UTF-8 text in FrontOptions, and turns
 * them into a SiteConfig, whose strings are in the ANSI code page. ApplyFrontOption takes one
 * value at a time; SiteConfigFrom later combines the three site values and uses SiteRootOf to fill
 * in what was not given. SiteAsSettings and SiteOfSettings carry the resulting site to a settings
 * map and back, so the two must agree on keys and encoding. Nothing here keeps state between
 * calls.
 */
#include "collect/front_options.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <fstream>
#include <iterator>

#include "text/codepage.h"

namespace qorvex {
namespace {

// A new FrontOption needs a row here and a case in both FrontOptionHelp and ApplyFrontOption.
// Without the row OptionName gives an empty text; without the cases the help is empty and the
// value is refused as unknown. The table has static storage, so the span handed out stays valid.
constexpr FrontOptionDef kOptionDefs[] = {
    {FrontOption::SearchUrl, "search-url", "URL"},
    {FrontOption::CompanyBase, "company-base", "URL"},
    {FrontOption::LinkMarker, "link-marker", "TEXT"},
    {FrontOption::CaFile, "ca-file", "FILE"},
    {FrontOption::Proxy, "proxy", "HOST:PORT"},
    {FrontOption::Retries, "retries", "N"},
    {FrontOption::MaxRate, "max-rate", "R"},
};

// The emptiness test is needed because all_of is true for an empty range. Callers also limit the
// length before std::stoi, which would throw on a number too large for int.
bool IsDigits(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(),
                                      [](unsigned char c) { return c >= '0' && c <= '9'; });
}

// A host name or IPv4 address, a colon and a port from 1 to 65535.
bool IsHostAndPort(std::string_view text) {
  // Splitting at the last colon leaves an earlier one in the host, where the character test
  // refuses it: "a.b:8080" splits at 3 into "a.b" and "8080", while "a:b:80" fails.
  const size_t colon = text.rfind(':');
  if (colon == std::string_view::npos || colon == 0) return false;
  const std::string_view host = text.substr(0, colon);
  const std::string_view port = text.substr(colon + 1);
  const bool hostOk = std::all_of(host.begin(), host.end(), [](unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
           c == '-';
  });
  // At most five digits keep std::stoi in range: "99999" still converts and then fails the upper
  // limit, and "00080" passes as 80.
  if (!hostOk || !IsDigits(port) || port.size() > 5) return false;
  const int number = std::stoi(std::string(port));
  return number >= 1 && number <= 65535;
}

// Changes A to Z alone, whatever the locale, so the non-ASCII bytes of UTF-8 text pass through as
// they are.
std::string AsciiLower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string OptionName(FrontOption id) {
  for (const FrontOptionDef& option : kOptionDefs) {
    if (option.id == id) return "--" + std::string(option.longName);
  }
  return {};
}

}  // namespace

std::span<const FrontOptionDef> FrontOptionDefs() {
  return kOptionDefs;
}

std::string FrontOptionHelp(FrontOption id, bool chinese) {
  // Taking the defaults from a fresh SiteConfig keeps the help in step with what SiteConfigFrom
  // falls back to.
  const SiteConfig defaults;
  const std::string searchUrl = AnsiToUtf8(defaults.searchUrlPrefix);
  const std::string companyBase = AnsiToUtf8(defaults.companyPageBase);
  const std::string linkMarker = AnsiToUtf8(defaults.companyLinkMarker);
  const std::string maxRetries = std::to_string(kMaxRetries);
  // The cast gives "1000", where std::to_string of the double would give "1000.000000". A limit
  // with a fraction would lose it in the text.
  const std::string maxRate = std::to_string(static_cast<int>(kMaxRate));
  switch (id) {
    case FrontOption::SearchUrl:
      return chinese ? "站点的搜索地址，以 /scom?kw= 结尾（默认 " + searchUrl + "）"
                     : "site search address, ending in /scom?kw= (default " + searchUrl + ")";
    case FrontOption::CompanyBase:
      return chinese ? "公司页面的协议和主机，以 / 结尾（默认取 --search-url 的协议和主机再加 /；"
                       "没有 --search-url 时为 " +
                           companyBase + "）"
                     : "scheme and host of the company pages, ending in / (default: "
                       "--search-url's scheme and host, then /; without it " +
                           companyBase + ")";
    case FrontOption::LinkMarker:
      return chinese ? "链接里公司页面的主机加 /（默认取 --search-url 的主机和端口再加 /；"
                       "没有 --search-url 时为 " +
                           linkMarker + "）"
                     : "company-pages host followed by / as it appears in links (default: "
                       "--search-url's host and port, then /; without it " +
                           linkMarker + ")";
    case FrontOption::CaFile:
      return chinese ? "PEM 格式的证书颁发机构文件，https 除系统的以外也信任它们"
                     : "PEM file of certificate authorities trusted for https beside the system's";
    case FrontOption::Proxy:
      return chinese ? "http:// 页面走的 HTTP 代理；https:// 页面（包括跳转到的）直接连接"
                       "（默认直接连接）"
                     : "HTTP proxy for http:// pages; https:// pages, reached by a redirect too, "
                       "go direct (default: direct)";
    case FrontOption::Retries:
      return chinese ? "暂时的失败后重试的次数，每次等得更久；0 到 " + maxRetries +
                           "（默认 0）。一页从第一次请求起最多用抓取时限的 (N + 1) 倍，"
                           "所有重试和等待都算在内"
                     : "tries again after a passing failure, waiting longer each time; 0 to " +
                           maxRetries +
                           " (default 0). One page takes at most (N + 1) times the fetch time "
                           "limit from its first request, every try and wait included";
    case FrontOption::MaxRate:
      return chinese ? "所有线程合计每秒最多 R 个请求，0.001 到 " + maxRate + "（默认不限）"
                     : "at most R requests per second over all threads, from 0.001 to " + maxRate +
                           " (default: no limit)";
  }
  return {};
}

std::string ApplyFrontOption(FrontOption id, const std::string& value, FrontOptions& options,
                             bool chinese) {
  const std::string maxRetries = std::to_string(kMaxRetries);
  const std::string maxRate = std::to_string(static_cast<int>(kMaxRate));
  switch (id) {
    case FrontOption::SearchUrl:
    case FrontOption::CompanyBase:
    case FrontOption::LinkMarker: {
      if (value.empty()) {
        return chinese ? "选项 " + OptionName(id) + " 需要一个值"
                       : "option " + OptionName(id) + " needs a value";
      }
      // The company pages may be found from the search address alone, so it must say where the
      // site is.
      std::string base;
      std::string marker;
      // The derived root is dropped: the call serves as a check only, and SiteConfigFrom derives
      // it again when all options are known. The other two site options are checked for emptiness
      // alone.
      if (id == FrontOption::SearchUrl && !SiteRootOf(value, base, marker)) {
        return chinese ? "--search-url 的值“" + value +
                             "”无效（应为 http:// 或 https:// 地址，如 http://host:port/scom?kw=）"
                       : "invalid --search-url '" + value +
                             "' (an http:// or https:// address such as http://host:port/scom?kw=)";
      }
      // Each case assigns only after its last check, which is what leaves options unchanged on a
      // refusal.
      std::string& target = id == FrontOption::SearchUrl     ? options.searchUrl
                            : id == FrontOption::CompanyBase ? options.companyBase
                                                             : options.linkMarker;
      target = value;
      return {};
    }
    case FrontOption::CaFile: {
      // The checker's reason is the TLS library's own words; it follows the sentence.
      const std::string problem =
          value.empty() ? (chinese ? "没有给出文件" : "no file named") : CaFileProblem(value);
      if (!problem.empty()) {
        return chinese ? "--ca-file 的值“" + value + "”无效：" + problem
                       : "invalid --ca-file '" + value + "': " + problem;
      }
      options.fetch.caFile = value;
      return {};
    }
    case FrontOption::Proxy:
      if (!IsHostAndPort(value)) {
        return chinese ? "--proxy 的值“" + value + "”无效（应为 主机:端口）"
                       : "invalid --proxy '" + value + "' (host:port)";
      }
      options.fetch.proxy = value;
      return {};
    case FrontOption::Retries:
      // The order matters: digits first, then at most two of them, and only then std::stoi, which
      // so cannot throw. "10" passes, "11" exceeds kMaxRetries, and "010" is refused for its
      // length.
      if (!IsDigits(value) || value.size() > 2 || std::stoi(value) > kMaxRetries) {
        return chinese ? "--retries 的值“" + value + "”无效（应为 0 到 " + maxRetries + " 的整数）"
                       : "invalid --retries '" + value + "' (a whole number from 0 to " +
                             maxRetries + ")";
      }
      options.fetch.retries = std::stoi(value);
      return {};
    case FrontOption::MaxRate: {
      double rate = 0;
      // from_chars ignores the locale, so the decimal sign is a point everywhere. It stops at the
      // first character that does not fit: "2.5x" gives 2.5 with end on the x, hence the
      // comparison with the end of the value. "1e2" passes as 100.
      const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), rate);
      // from_chars accepts "nan", for which both range comparisons are false, so isfinite is what
      // refuses it.
      if (value.empty() || ec != std::errc() || end != value.data() + value.size() ||
          !std::isfinite(rate) || rate < kLowestRate || rate > kMaxRate) {
        return chinese
                   ? "--max-rate 的值“" + value + "”无效（每秒请求数，0.001 到 " + maxRate + "）"
                   : "invalid --max-rate '" + value + "' (requests per second, from 0.001 to " +
                         maxRate + ")";
      }
      options.fetch.maxRate = rate;
      return {};
    }
  }
  // Reached only with an id outside the enumeration, since each case returns.
  return chinese ? "未知选项" : "unknown option";
}

bool SiteRootOf(std::string_view searchUrl, std::string& companyBase, std::string& linkMarker) {
  const size_t schemeEnd = searchUrl.find("://");
  if (schemeEnd == std::string_view::npos) return false;
  const std::string scheme = AsciiLower(searchUrl.substr(0, schemeEnd));
  if (scheme != "http" && scheme != "https") return false;
  std::string_view authority = searchUrl.substr(schemeEnd + 3);
  // Cutting here first keeps an @ or a colon in the path or query out of the steps below. With
  // none of the three characters present, the whole rest is the authority.
  authority = authority.substr(0, authority.find_first_of("/?#"));
  // A user name and password are no part of the host that links name.
  if (const size_t at = authority.rfind('@'); at != std::string_view::npos) {
    // The last @ counts: "u:p@h:80" leaves "h:80".
    authority.remove_prefix(at + 1);
  }
  // A port without a host is refused too. The outputs are written only after this last check.
  if (authority.empty() || authority.front() == ':') return false;
  // Scheme and host keep their letters as typed; the lower-case copy served the comparison only.
  companyBase = std::string(searchUrl.substr(0, schemeEnd)) + "://" + std::string(authority) + "/";
  linkMarker = std::string(authority) + "/";
  return true;
}

bool NamesASite(const FrontOptions& options) {
  return !options.searchUrl.empty() || !options.companyBase.empty() || !options.linkMarker.empty();
}

// Each company value is settled in the same order: the option given, else the part derived from a
// given search address, else the default. With a search address on a:8360 and a company base on
// host b, the marker becomes "a:8360/", from the search address and not from the company base.
SiteConfig SiteConfigFrom(const FrontOptions& options) {
  SiteConfig config;
  std::string companyBase = options.companyBase;
  std::string linkMarker = options.linkMarker;
  if (!options.searchUrl.empty()) {
    config.searchUrlPrefix = Utf8ToAnsi(options.searchUrl);
    // A search address alone names the site: its company pages are on the same host, or the
    // table would fill with nothing.
    std::string derivedBase;
    std::string derivedMarker;
    // If the search address is refused, both derived texts stay empty and the defaults remain in
    // force.
    if (SiteRootOf(options.searchUrl, derivedBase, derivedMarker)) {
      if (companyBase.empty()) companyBase = derivedBase;
      if (linkMarker.empty()) linkMarker = derivedMarker;
    }
  }
  if (!companyBase.empty()) config.companyPageBase = Utf8ToAnsi(companyBase);
  if (!linkMarker.empty()) config.companyLinkMarker = Utf8ToAnsi(linkMarker);
  return config;
}

// The keys are spelled out here and in SiteOfSettings, apart from the option table. Changing one
// makes settings recorded under the old key read as holding no site.
std::map<std::string, std::string> SiteAsSettings(const SiteConfig& site) {
  return {
      {"search-url", AnsiToUtf8(site.searchUrlPrefix)},
      {"company-base", AnsiToUtf8(site.companyPageBase)},
      {"link-marker", AnsiToUtf8(site.companyLinkMarker)},
  };
}

// A value recorded as empty still counts as present. One missing key gives nothing, so recorded
// values are never mixed with defaults.
std::optional<SiteConfig> SiteOfSettings(const std::map<std::string, std::string>& settings) {
  const auto searchUrl = settings.find("search-url");
  const auto companyBase = settings.find("company-base");
  const auto linkMarker = settings.find("link-marker");
  if (searchUrl == settings.end() || companyBase == settings.end() ||
      linkMarker == settings.end()) {
    return std::nullopt;
  }
  SiteConfig site;
  site.searchUrlPrefix = Utf8ToAnsi(searchUrl->second);
  site.companyPageBase = Utf8ToAnsi(companyBase->second);
  site.companyLinkMarker = Utf8ToAnsi(linkMarker->second);
  return site;
}

// Compares the stored bytes: another letter case in the host, or a default port written out, makes
// a different site.
bool SameSite(const SiteConfig& a, const SiteConfig& b) {
  return a.searchUrlPrefix == b.searchUrlPrefix && a.companyPageBase == b.companyPageBase &&
         a.companyLinkMarker == b.companyLinkMarker;
}

}  // namespace qorvex
