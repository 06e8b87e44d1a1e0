// The options both front ends take: each value is checked once, here.
#include "collect/front_options.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/support/files.h"
#include "tests/support/test_certificates.h"

namespace qorvex {
namespace {

// One value for one option, and whether it should be accepted. The name becomes part of the test's
// name, so it must be unique and hold only letters, digits and underscores.
struct OptionCase {
  const char* name;
  FrontOption option;
  std::string value;
  bool accepted;
};

// The markers of a certificate around bytes that are none.
constexpr char kDamaged[] = "-----BEGIN CERTIFICATE-----\nMIIB\n-----END CERTIFICATE-----\n";

// Each test process writes files of its own: ctest runs the cases as parallel processes, and one
// that rewrote a shared file would let another read it half-written.
std::string WrittenFile(const std::string& name, const std::string& bytes) {
  // One directory serves all calls in the process, so two files with the same name would overwrite
  // each other. As a function-local static it is ready at the first call, which comes while kCases
  // is being initialized, before main.
  static const testing::TempDir dir("qorvex-front-options");
  testing::WriteFile(dir / name, bytes);
  return (dir / name).string();
}

std::string PemFile() {
  // Written once and then remembered, so every caller gets the same path and a test can compare a
  // stored setting with PemFile() again.
  static const std::string path = WrittenFile("ca.pem", testing::kSelfSignedCaPem);
  return path;
}

// Limits are tested from both sides where they matter: 10 retries pass and 11 do not, a rate of
// 0.001 passes and 0.0009 does not, and port 65536 is one above the highest there is. The retry
// count of twenty nines does not fit in 64 bits and must be refused, not wrapped. "nan" and
// "1e-12" can be read as numbers but are still refused, and "5/s" shows that the whole text has to
// be a number. /proc/self/status is a file that can be read on Linux but holds no certificate.
const OptionCase kCases[] = {
    {"SearchUrl", FrontOption::SearchUrl, "https://dir.example/scom?kw=", true},
    {"EmptySearchUrl", FrontOption::SearchUrl, "", false},
    {"SearchUrlWithoutScheme", FrontOption::SearchUrl, "dir.example/scom?kw=", false},
    {"SearchUrlOtherScheme", FrontOption::SearchUrl, "ftp://dir.example/scom?kw=", false},
    {"SearchUrlWithoutHost", FrontOption::SearchUrl, "http:///scom?kw=", false},
    {"SearchUrlPortWithoutHost", FrontOption::SearchUrl, "http://:8360/scom?kw=", false},
    {"SearchUrlUpperCaseScheme", FrontOption::SearchUrl, "HTTP://dir.example/scom?kw=", true},
    {"EmptyLinkMarker", FrontOption::LinkMarker, "", false},
    {"ProxyNameAndPort", FrontOption::Proxy, "proxy.example:3128", true},
    {"ProxyAddressAndPort", FrontOption::Proxy, "10.0.0.1:8080", true},
    {"ProxyWithoutPort", FrontOption::Proxy, "proxy.example", false},
    {"ProxyPortZero", FrontOption::Proxy, "proxy.example:0", false},
    {"ProxyPortTooHigh", FrontOption::Proxy, "proxy.example:65536", false},
    {"ProxyWithScheme", FrontOption::Proxy, "http://proxy.example:3128", false},
    {"ProxyEmpty", FrontOption::Proxy, "", false},
    {"RetriesZero", FrontOption::Retries, "0", true},
    {"RetriesMost", FrontOption::Retries, "10", true},
    {"RetriesTooMany", FrontOption::Retries, "11", false},
    {"RetriesNegative", FrontOption::Retries, "-1", false},
    {"RetriesHuge", FrontOption::Retries, "99999999999999999999", false},
    {"RetriesWord", FrontOption::Retries, "two", false},
    {"RateFraction", FrontOption::MaxRate, "0.5", true},
    {"RateWhole", FrontOption::MaxRate, "20", true},
    {"RateZero", FrontOption::MaxRate, "0", false},
    {"RateNegative", FrontOption::MaxRate, "-2", false},
    {"RateTooHigh", FrontOption::MaxRate, "1001", false},
    {"RateNotANumber", FrontOption::MaxRate, "nan", false},
    {"RateTrailingText", FrontOption::MaxRate, "5/s", false},
    {"RateLowest", FrontOption::MaxRate, "0.001", true},
    {"RateBelowLowest", FrontOption::MaxRate, "0.0009", false},
    {"RateTooSmallToHold", FrontOption::MaxRate, "1e-12", false},
    {"CaFile", FrontOption::CaFile, PemFile(), true},
    {"CaFileMissing", FrontOption::CaFile, "/nonexistent/ca.pem", false},
    {"CaFileNotPem", FrontOption::CaFile, "/proc/self/status", false},
    {"CaFileTwoGood", FrontOption::CaFile,
     WrittenFile("two.pem",
                 std::string(testing::kSelfSignedCaPem) + "\n" + testing::kSelfSignedCaPem),
     true},
};

// A CA file is checked when it is given: the message names the file and what is wrong.
TEST(FrontOptions, CaFileProblemsAreNamed) {
  // Certificates are numbered from 1 in file order, so a good one followed by a damaged one must
  // report number 2. That row also shows that checking does not stop at the first good
  // certificate.
  const struct {
    const char* name;
    std::string path;
    std::string problem;
  } rows[] = {
      {"missing", "/nonexistent/ca.pem", "cannot be read"},
      {"no certificate", WrittenFile("text.pem", "just some text\n"), "holds no PEM certificate"},
      {"damaged", WrittenFile("damaged.pem", kDamaged), "certificate 1 is damaged"},
      {"good then damaged",
       WrittenFile("good-damaged.pem", std::string(testing::kSelfSignedCaPem) + kDamaged),
       "certificate 2 is damaged"},
  };
  for (const auto& row : rows) {
    FrontOptions options;
    const std::string error = ApplyFrontOption(FrontOption::CaFile, row.path, options);
    // Only the path and the problem are searched for in the message, so the words around them can
    // change without breaking the test.
    EXPECT_NE(error.find(row.path), std::string::npos) << row.name << ": " << error;
    EXPECT_NE(error.find(row.problem), std::string::npos) << row.name << ": " << error;
  }
}

// Empty on purpose: it only ties the parameter type to the suite.
class FrontOptionValues : public ::testing::TestWithParam<OptionCase> {};

TEST_P(FrontOptionValues, CheckedOnce) {
  const OptionCase& c = GetParam();
  FrontOptions options;
  const std::string error = ApplyFrontOption(c.option, c.value, options);
  // ApplyFrontOption reports through its return value: an empty string means accepted, anything
  // else is the message.
  EXPECT_EQ(error.empty(), c.accepted) << error;
  if (!c.accepted) {
    // The options started out as defaults, so comparing them with a new FrontOptions catches a
    // value that was stored before it was refused.
    EXPECT_EQ(options, FrontOptions{}) << "a refused value changes nothing";
  }
}

// Names each case after its row, so a failure shows up as
// Table/FrontOptionValues.CheckedOnce/ProxyPortZero and not under a bare index.
INSTANTIATE_TEST_SUITE_P(Table, FrontOptionValues, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(FrontOptions, ValuesLandInTheSettings) {
  // All five options go into the same object, so the checks below also show that a later one does
  // not undo an earlier one.
  FrontOptions options;
  ASSERT_EQ(ApplyFrontOption(FrontOption::Proxy, "p.example:3128", options), "");
  ASSERT_EQ(ApplyFrontOption(FrontOption::Retries, "3", options), "");
  ASSERT_EQ(ApplyFrontOption(FrontOption::MaxRate, "2.5", options), "");
  ASSERT_EQ(ApplyFrontOption(FrontOption::CaFile, PemFile(), options), "");
  ASSERT_EQ(ApplyFrontOption(FrontOption::CompanyBase, "https://co.example/", options), "");
  EXPECT_EQ(options.fetch.proxy, "p.example:3128");
  EXPECT_EQ(options.fetch.retries, 3);
  // 2.5 has an exact binary form, so plain equality is enough here.
  EXPECT_EQ(options.fetch.maxRate, 2.5);
  EXPECT_EQ(options.fetch.caFile, PemFile());
  const SiteConfig config = SiteConfigFrom(options);
  EXPECT_EQ(config.companyPageBase, "https://co.example/");
  // No search address was given, so the default prefix stays although the company base was
  // replaced.
  EXPECT_EQ(config.searchUrlPrefix, SiteConfig{}.searchUrlPrefix);
}

// A search address alone names the whole site; a company base or link marker given beside it is
// used as given.
TEST(FrontOptions, TheSiteFollowsFromTheSearchAddressAlone) {
  const struct {
    const char* name;
    std::string searchUrl, companyBase, linkMarker;  // as given; empty: not given
    std::string wantBase, wantMarker;
  } rows[] = {
      {"host and port", "http://127.0.0.1:8360/scom?kw=", "", "", "http://127.0.0.1:8360/",
       "127.0.0.1:8360/"},
      {"no port", "https://dir.example/scom?kw=", "", "", "https://dir.example/", "dir.example/"},
      {"deeper path", "http://dir.example:81/a/b/scom?kw=", "", "", "http://dir.example:81/",
       "dir.example:81/"},
      {"query right after the host", "http://dir.example?kw=", "", "", "http://dir.example/",
       "dir.example/"},
      {"user name left out", "http://u:pw@dir.example:81/scom?kw=", "", "",
       "http://dir.example:81/", "dir.example:81/"},
      {"base given", "http://a.example/scom?kw=", "http://co.example/x/", "",
       "http://co.example/x/", "a.example/"},
      {"marker given", "http://a.example/scom?kw=", "", "www.a.example/", "http://a.example/",
       "www.a.example/"},
      {"both given", "http://a.example/scom?kw=", "http://b.example/", "b.example/",
       "http://b.example/", "b.example/"},
      {"nothing given: the sample site", "", "", "", SiteConfig{}.companyPageBase,
       SiteConfig{}.companyLinkMarker},
      {"only a base given", "", "http://b.example/", "", "http://b.example/",
       SiteConfig{}.companyLinkMarker},
  };
  for (const auto& row : rows) {
    // Adds the row's name to any failure in this round of the loop, including the ASSERT lines
    // that have no message of their own.
    SCOPED_TRACE(row.name);
    FrontOptions options;
    // An empty field means the option is left out. It must not be applied, because an empty search
    // address or link marker is refused with an error.
    if (!row.searchUrl.empty()) {
      ASSERT_EQ(ApplyFrontOption(FrontOption::SearchUrl, row.searchUrl, options), "");
    }
    if (!row.companyBase.empty()) {
      ASSERT_EQ(ApplyFrontOption(FrontOption::CompanyBase, row.companyBase, options), "");
    }
    if (!row.linkMarker.empty()) {
      ASSERT_EQ(ApplyFrontOption(FrontOption::LinkMarker, row.linkMarker, options), "");
    }
    const SiteConfig config = SiteConfigFrom(options);
    // The search address is passed on exactly as given. In the row with a user name, that name is
    // missing from the base and the marker but still stands in the prefix.
    EXPECT_EQ(config.searchUrlPrefix,
              row.searchUrl.empty() ? SiteConfig{}.searchUrlPrefix : row.searchUrl);
    EXPECT_EQ(config.companyPageBase, row.wantBase);
    EXPECT_EQ(config.companyLinkMarker, row.wantMarker);
  }
}

// The defaults are one site: the sample site's search address names its own base and marker,
// so a window or run without options reads the site it did before.
TEST(FrontOptions, TheDefaultSiteIsItsOwnRoot) {
  // The three defaults have to be changed together: a new default search address with the old base
  // or marker fails here.
  const SiteConfig defaults;
  std::string base;
  std::string marker;
  // Stops the test if the address has no usable root, since base and marker would then have
  // nothing worth comparing.
  ASSERT_TRUE(SiteRootOf(defaults.searchUrlPrefix, base, marker));
  EXPECT_EQ(base, defaults.companyPageBase);
  EXPECT_EQ(marker, defaults.companyLinkMarker);
}

TEST(FrontOptions, EveryOptionHasHelp) {
  // Walks the option table itself, so an option added there without a help text or a value name
  // fails here, and its long name is printed.
  for (const FrontOptionDef& option : FrontOptionDefs()) {
    EXPECT_FALSE(FrontOptionHelp(option.id).empty()) << option.longName;
    EXPECT_FALSE(option.valueName.empty()) << option.longName;
  }
}

}  // namespace
}  // namespace qorvex
