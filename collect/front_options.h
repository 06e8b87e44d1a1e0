// The options that both front ends take, the window's command line and qorvex-cli: where the
// directory site is and how pages are fetched. Their names, meaning, checks and help text live
// here once; each front end only spells them in its own parser.
#pragma once

#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "collect/engine.h"
#include "fetch/fetcher.h"

namespace qorvex {

/// The shared options' values. Texts are UTF-8 as typed; empty keeps the default.
struct FrontOptions {
  std::string searchUrl;
  std::string companyBase;
  std::string linkMarker;
  FetchSettings fetch;

  bool operator==(const FrontOptions&) const = default;
};

enum class FrontOption { SearchUrl, CompanyBase, LinkMarker, CaFile, Proxy, Retries, MaxRate };

struct FrontOptionDef {
  FrontOption id;
  std::string_view longName;   // without the leading "--"
  std::string_view valueName;  // for help texts
};

/// Every shared option, in the order help texts list them. Each takes a value.
std::span<const FrontOptionDef> FrontOptionDefs();
/// The option's help text, with its default where it has one: in Chinese, or in English.
std::string FrontOptionHelp(FrontOption id, bool chinese);
/// Checks value and stores it in options; returns a one-line message (in Chinese when chinese is
/// set) when the value is refused (options unchanged), empty otherwise.
std::string ApplyFrontOption(FrontOption id, const std::string& value, FrontOptions& options,
                             bool chinese = false);

/// The root of the site a search address belongs to: its scheme and host (with the port when it
/// has one) then "/", and its host and port then "/" ("http://127.0.0.1:8360/scom?kw=" gives
/// "http://127.0.0.1:8360/" and "127.0.0.1:8360/"). False, both left alone, for an address that
/// is not http:// or https:// with a host.
bool SiteRootOf(std::string_view searchUrl, std::string& companyBase, std::string& linkMarker);

/// The core's site configuration from the options: defaults where an option was not given, and
/// a company base and link marker that were not given taken from a given search address.
SiteConfig SiteConfigFrom(const FrontOptions& options);
/// Whether the options name a site at all (any of the three site options); without one the
/// programs harvest the sample site that comes with them.
bool NamesASite(const FrontOptions& options);

/// The site as a journal records it among its settings: its three values under the names of
/// their options ("search-url", "company-base", "link-marker"), in UTF-8.
std::map<std::string, std::string> SiteAsSettings(const SiteConfig& site);
/// The site that a journal's settings record, or nothing when they do not hold all three.
std::optional<SiteConfig> SiteOfSettings(const std::map<std::string, std::string>& settings);
/// Whether two configurations name the same site (all three values equal).
bool SameSite(const SiteConfig& a, const SiteConfig& b);

/// Most retries and the highest rate the options take.
inline constexpr int kMaxRetries = 10;
inline constexpr double kMaxRate = 1000;

}  // namespace qorvex
