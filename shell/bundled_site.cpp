#include "shell/bundled_site.h"

#include <utility>

#include "sample-site/sample_site.h"
#include "text/codepage.h"

namespace qorvex {

std::unique_ptr<BundledSite> BundledSite::Start() {
  // The sample site's own port first, so that a journal of a sample harvest names the same
  // site at its next start; any free port when that one is taken.
  for (const int port : {SampleSiteOptions().port, 0}) {
    SampleSiteOptions options;
    options.port = port;
    auto site = std::make_unique<SampleSite>(options);
    if (site->Start()) return std::unique_ptr<BundledSite>(new BundledSite(std::move(site)));
  }
  return nullptr;
}

BundledSite::BundledSite(std::unique_ptr<SampleSite> site) : site_(std::move(site)) {}

BundledSite::~BundledSite() = default;

SiteConfig BundledSite::Site() const {
  const std::string base = site_->BaseUrl();
  SiteConfig site;
  site.searchUrlPrefix = Utf8ToAnsi(base + "scom?kw=");
  site.companyPageBase = Utf8ToAnsi(base);
  site.companyLinkMarker = "127.0.0.1:" + std::to_string(site_->Port()) + "/";
  return site;
}

std::unique_ptr<BundledSite> StandInForMissingSite(bool siteGiven, SiteConfig& site) {
  if (siteGiven) return nullptr;
  std::unique_ptr<BundledSite> bundled = BundledSite::Start();
  if (bundled) site = bundled->Site();
  return bundled;
}

std::string BundledSiteNotice(bool chinese) {
  if (chinese) {
    return "尚未配置要采集的站点，现在采集的是程序自带的示例站点：其中的公司、联系人和电话"
           "都是随机生成的，不是真实数据。\n"
           "要采集您自己的站点，请在 qorvex.ini 中填写 search-url（见 README）。";
  }
  return "No site is configured, so this harvests the sample site that comes with the program: "
         "its companies, contacts and numbers are made up, not real data.\n"
         "To harvest your own site, set search-url in qorvex.ini (see the README).";
}

}  // namespace qorvex
