// The bundled sample site, served from inside the program while no site is configured: a first
// start from a double-click harvests at once, with nothing to set up. Its companies are made up,
// and the user is told so.
#pragma once

#include <memory>
#include <string>

#include "collect/engine.h"

namespace qorvex {

class SampleSite;

class BundledSite {
 public:
  /// Starts the sample site on 127.0.0.1, on its own port or else a free one; null when it
  /// cannot listen.
  static std::unique_ptr<BundledSite> Start();
  /// Stops serving.
  ~BundledSite();
  BundledSite(const BundledSite&) = delete;
  BundledSite& operator=(const BundledSite&) = delete;

  /// The site settings that harvest it.
  SiteConfig Site() const;

 private:
  explicit BundledSite(std::unique_ptr<SampleSite> site);
  std::unique_ptr<SampleSite> site_;
};

/// While no site is configured (siteGiven false): starts the bundled site and points site at
/// it. Null when a site is configured, or when the bundled one cannot start (site then stays as
/// it was, and the harvest says that it cannot reach it).
std::unique_ptr<BundledSite> StandInForMissingSite(bool siteGiven, SiteConfig& site);

/// What the user is told while the bundled site stands in for theirs (UTF-8): that its data is
/// not real, and how to name their own site. Chinese, or English.
std::string BundledSiteNotice(bool chinese);

}  // namespace qorvex
