// The bundled sample site started on a free loopback port for a test, and the settings that
// point the collection core, the window or the command line at it.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "collect/engine.h"
#include "sample-site/sample_site.h"

namespace qorvex::testing {

/// The site with this many companies, answering each request after latencyMs, on a port of its
/// own, started; nullptr, with a test failure, when it cannot listen. A test that needs the site
/// asserts on it.
std::unique_ptr<SampleSite> StartedSampleSite(int companies, int latencyMs = 0);

/// The site as the collection core's settings name it (code page 936 text).
SiteConfig SiteConfigFor(const SampleSite& site);

/// The same settings as the command-line options: --search-url, --company-base, --link-marker.
std::vector<std::string> SiteArgs(const SampleSite& site);

}  // namespace qorvex::testing
