#include "collect/front_options.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <fstream>
#include <iterator>

#include "text/codepage.h"

namespace qorvex {
namespace {

constexpr FrontOptionDef kOptionDefs[] = {
    {FrontOption::SearchUrl, "search-url", "URL"},
    {FrontOption::CompanyBase, "company-base", "URL"},
    {FrontOption::LinkMarker, "link-marker", "TEXT"},
    {FrontOption::CaFile, "ca-file", "FILE"},
    {FrontOption::Proxy, "proxy", "HOST:PORT"},
    {FrontOption::Retries, "retries", "N"},
    {FrontOption::MaxRate, "max-rate", "R"},
};

bool IsDigits(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(),
                                      [](unsigned char c) { return c >= '0' && c <= '9'; });
}

// A host name or IPv4 address, a colon and a port from 1 to 65535.
bool IsHostAndPort(std::string_view text) {
  const size_t colon = text.rfind(':');
  if (colon == std::string_view::npos || colon == 0) return false;
  const std::string_view host = text.substr(0, colon);
  const std::string_view port = text.substr(colon + 1);
  const bool hostOk = std::all_of(host.begin(), host.end(), [](unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
           c == '-';
  });
  if (!hostOk || !IsDigits(port) || port.size() > 5) return false;
  const int number = std::stoi(std::string(port));
  return number >= 1 && number <= 65535;
}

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

std::string FrontOptionHelp(FrontOption id) {
  const SiteConfig defaults;
  switch (id) {
    case FrontOption::SearchUrl:
      return "site search address, ending in /scom?kw= (default " +
             AnsiToUtf8(defaults.searchUrlPrefix) + ")";
    case FrontOption::CompanyBase:
      return "scheme and host of the company pages, ending in / (default: --search-url's scheme "
             "and host, then /; without it " +
             AnsiToUtf8(defaults.companyPageBase) + ")";
    case FrontOption::LinkMarker:
      return "company-pages host followed by / as it appears in links (default: --search-url's "
             "host and port, then /; without it " +
             AnsiToUtf8(defaults.companyLinkMarker) + ")";
    case FrontOption::CaFile:
      return "PEM file of certificate authorities trusted for https beside the system's";
    case FrontOption::Proxy:
      return "HTTP proxy for http:// pages; https:// pages, reached by a redirect too, go "
             "direct (default: direct)";
    case FrontOption::Retries:
      return "tries again after a passing failure, waiting longer each time; 0 to " +
             std::to_string(kMaxRetries) +
             " (default 0). One page takes at most (N + 1) times the fetch time limit from its "
             "first request, every try and wait included";
    case FrontOption::MaxRate:
      return "at most R requests per second over all threads, from 0.001 to " +
             std::to_string(static_cast<int>(kMaxRate)) + " (default: no limit)";
  }
  return {};
}

std::string ApplyFrontOption(FrontOption id, const std::string& value, FrontOptions& options) {
  switch (id) {
    case FrontOption::SearchUrl:
    case FrontOption::CompanyBase:
    case FrontOption::LinkMarker: {
      if (value.empty()) return "option " + OptionName(id) + " needs a value";
      // The company pages may be found from the search address alone, so it must say where the
      // site is.
      std::string base;
      std::string marker;
      if (id == FrontOption::SearchUrl && !SiteRootOf(value, base, marker)) {
        return "invalid --search-url '" + value +
               "' (an http:// or https:// address such as http://host:port/scom?kw=)";
      }
      std::string& target = id == FrontOption::SearchUrl     ? options.searchUrl
                            : id == FrontOption::CompanyBase ? options.companyBase
                                                             : options.linkMarker;
      target = value;
      return {};
    }
    case FrontOption::CaFile: {
      const std::string problem = value.empty() ? "no file named" : CaFileProblem(value);
      if (!problem.empty()) return "invalid --ca-file '" + value + "': " + problem;
      options.fetch.caFile = value;
      return {};
    }
    case FrontOption::Proxy:
      if (!IsHostAndPort(value)) return "invalid --proxy '" + value + "' (host:port)";
      options.fetch.proxy = value;
      return {};
    case FrontOption::Retries:
      if (!IsDigits(value) || value.size() > 2 || std::stoi(value) > kMaxRetries) {
        return "invalid --retries '" + value + "' (a whole number from 0 to " +
               std::to_string(kMaxRetries) + ")";
      }
      options.fetch.retries = std::stoi(value);
      return {};
    case FrontOption::MaxRate: {
      double rate = 0;
      const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), rate);
      if (value.empty() || ec != std::errc() || end != value.data() + value.size() ||
          !std::isfinite(rate) || rate < kLowestRate || rate > kMaxRate) {
        return "invalid --max-rate '" + value + "' (requests per second, from 0.001 to " +
               std::to_string(static_cast<int>(kMaxRate)) + ")";
      }
      options.fetch.maxRate = rate;
      return {};
    }
  }
  return "unknown option";
}

bool SiteRootOf(std::string_view searchUrl, std::string& companyBase, std::string& linkMarker) {
  const size_t schemeEnd = searchUrl.find("://");
  if (schemeEnd == std::string_view::npos) return false;
  const std::string scheme = AsciiLower(searchUrl.substr(0, schemeEnd));
  if (scheme != "http" && scheme != "https") return false;
  std::string_view authority = searchUrl.substr(schemeEnd + 3);
  authority = authority.substr(0, authority.find_first_of("/?#"));
  // A user name and password are no part of the host that links name.
  if (const size_t at = authority.rfind('@'); at != std::string_view::npos) {
    authority.remove_prefix(at + 1);
  }
  if (authority.empty() || authority.front() == ':') return false;
  companyBase = std::string(searchUrl.substr(0, schemeEnd)) + "://" + std::string(authority) + "/";
  linkMarker = std::string(authority) + "/";
  return true;
}

bool NamesASite(const FrontOptions& options) {
  return !options.searchUrl.empty() || !options.companyBase.empty() || !options.linkMarker.empty();
}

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
    if (SiteRootOf(options.searchUrl, derivedBase, derivedMarker)) {
      if (companyBase.empty()) companyBase = derivedBase;
      if (linkMarker.empty()) linkMarker = derivedMarker;
    }
  }
  if (!companyBase.empty()) config.companyPageBase = Utf8ToAnsi(companyBase);
  if (!linkMarker.empty()) config.companyLinkMarker = Utf8ToAnsi(linkMarker);
  return config;
}

std::map<std::string, std::string> SiteAsSettings(const SiteConfig& site) {
  return {
      {"search-url", AnsiToUtf8(site.searchUrlPrefix)},
      {"company-base", AnsiToUtf8(site.companyPageBase)},
      {"link-marker", AnsiToUtf8(site.companyLinkMarker)},
  };
}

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

bool SameSite(const SiteConfig& a, const SiteConfig& b) {
  return a.searchUrlPrefix == b.searchUrlPrefix && a.companyPageBase == b.companyPageBase &&
         a.companyLinkMarker == b.companyLinkMarker;
}

}  // namespace qorvex
