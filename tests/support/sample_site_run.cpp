// The bundled sample site started on a free loopback port for a test, and the settings that
// point the collection core, the window or the command line at it.
#include "tests/support/sample_site_run.h"

#include <gtest/gtest.h>

#include "text/codepage.h"

namespace qorvex::testing {

std::unique_ptr<SampleSite> StartedSampleSite(int companies, int latencyMs) {
  SampleSiteOptions options;
  options.port = 0;
  options.companies = companies;
  options.latencyMs = latencyMs;
  auto site = std::make_unique<SampleSite>(options);
  if (!site->Start()) {
    ADD_FAILURE() << "the sample site did not start";
    return nullptr;
  }
  return site;
}

SiteConfig SiteConfigFor(const SampleSite& site) {
  SiteConfig config;
  config.searchUrlPrefix = Utf8ToAnsi(site.SearchUrlPrefix());
  config.companyPageBase = Utf8ToAnsi(site.CompanyPageBase());
  config.companyLinkMarker = Utf8ToAnsi(site.CompanyLinkMarker());
  return config;
}

std::vector<std::string> SiteArgs(const SampleSite& site) {
  return {"--search-url",         site.SearchUrlPrefix(), "--company-base",
          site.CompanyPageBase(), "--link-marker",        site.CompanyLinkMarker()};
}

}  // namespace qorvex::testing
