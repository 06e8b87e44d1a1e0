// The sample site must speak exactly what the collection core reads: these tests read its pages
// with the core's markers (on UTF-8, which keeps every marker's position) and compare with the
// generated directory.
#include "sample-site/sample_site.h"

#include <gtest/gtest.h>
#include <iconv.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace qorvex {
namespace {

// Fetches or renders the sample site's pages, cuts the values out between text markers, and
// compares them with the companies the generator made. Between and Split do the cutting;
// ReadSummary, ReadList and ReadContactPage build on them and return plain structs. The fixture's
// tests share one running site and only read from it. Tests of delays, counters, ports and blocks
// start a site of their own from Ephemeral options, since they depend on its exact state.
// Generation tests call the generator and the render functions without a server.
char Lower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// Folds ASCII letters only, so the bytes of multi-byte characters must match exactly. The loop
// condition keeps text[i + k] in range and ends at once when what is longer than the rest of the
// text. Returns npos if nothing matches.
size_t FindNoCase(std::string_view text, std::string_view what, size_t from = 0) {
  for (size_t i = from; i + what.size() <= text.size(); ++i) {
    size_t k = 0;
    while (k < what.size() && Lower(text[i + k]) == Lower(what[k]))
      ++k;
    if (k == what.size()) return i;
  }
  return std::string_view::npos;
}

// The core's cut: the first start marker, then the first end marker behind it.
std::string Between(std::string_view text, std::string_view start, std::string_view end) {
  size_t s = FindNoCase(text, start);
  if (s == std::string_view::npos) return "";
  // The search for the end starts behind the start marker, so an earlier end marker is ignored. In
  // "x<a>1</a>" with "<a>" and "</a>", s goes from 1 to 4, e is 5, and the result is "1". A
  // missing marker gives the same empty string as an empty value.
  s += start.size();
  size_t e = FindNoCase(text, end, s);
  if (e == std::string_view::npos) return "";
  return std::string(text.substr(s, e - s));
}

// The core's split: a piece up to every separator, and the rest when it is not empty.
std::vector<std::string> Split(std::string_view text, std::string_view separator) {
  std::vector<std::string> pieces;
  size_t at = 0;
  for (;;) {
    // "aXbXc" split at "X" gives a, b and c, while "aXbX" gives just a and b. The separator must
    // not be empty, or at would never advance. Unlike the marker search, this comparison is
    // case-sensitive.
    size_t hit = text.find(separator, at);
    if (hit == std::string_view::npos) break;
    pieces.emplace_back(text.substr(at, hit - at));
    at = hit + separator.size();
  }
  if (at < text.size()) pieces.emplace_back(text.substr(at));
  return pieces;
}

std::string ReplaceAll(std::string text, std::string_view from, std::string_view to) {
  // The search resumes behind the inserted text, so a replacement that itself contains from is not
  // replaced again. from must not be empty.
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// Drops the ASCII space and the full-width space U+3000. It is applied both to the values read
// from a page and to the expected ones, so spacing never decides a comparison.
std::string RemoveSpaces(std::string text) {
  return ReplaceAll(ReplaceAll(std::move(text), " ", ""), "\u3000", "");
}

size_t Count(std::string_view text, std::string_view what) {
  size_t n = 0;
  // Moves on by one byte, so overlapping matches count too: "aa" occurs twice in "aaa".
  for (size_t at = text.find(what); at != std::string_view::npos; at = text.find(what, at + 1)) {
    ++n;
  }
  return n;
}

// Length in code page 936, where the core measures: one byte for ASCII, two for the CJK text
// of these pages.
size_t Cp936Length(std::string_view utf8) {
  size_t n = 0;
  for (char c : utf8) {
    auto b = static_cast<unsigned char>(c);
    if (b < 0x80) {
      n += 1;
    } else if ((b & 0xC0) != 0x80) {
      // Only the first byte of a multi-byte character gets here; its continuation bytes (10xxxxxx)
      // add nothing. "手a" is four bytes in UTF-8 and counts 2 + 1 = 3.
      n += 2;
    }
  }
  return n;
}

std::string UrlEncode(std::string_view s) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (char ch : s) {
    // The cast matters twice: isalnum must not be given a negative value, and the shift below
    // needs the byte as 0 to 255. The three bytes of 手 become %E6%89%8B, and a space becomes %20.
    auto c = static_cast<unsigned char>(ch);
    if (std::isalnum(c)) {
      out += ch;
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

// Returns -1 for an empty string or for anything but digits, which tells a missing marker apart
// from a real 0. The number must fit an int, as nothing here checks for overflow.
int ToInt(const std::string& s) {
  int v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return -1;
    v = v * 10 + (c - '0');
  }
  return s.empty() ? -1 : v;
}

// The two numbers a search page shows, each -1 if its markers are missing or something other than
// digits stands between them. pages is the number as shown, which stops at 99.
struct Summary {
  int pages;
  int total;
};

Summary ReadSummary(std::string_view page) {
  // The page count stands directly between its markers, as in "</a>共15页". The total needs two
  // cuts: first the stretch from 共找到 to 条, then the text between "> and < inside it, because the
  // number is wrapped in a tag.
  return {ToInt(Between(page, "</a>共", "页")),
          ToInt(Between(Between(page, "共找到", "条"), "\">", "<"))};
}

// The core's recomputation of a page count shown as 99.
int RecomputedPages(Summary s) {
  if (s.pages != 99) return s.pages;
  // Rounds up to pages of 20: 3000 companies give 3019 / 20 = 150. A directory with exactly 99
  // pages, 1961 to 1980 companies, still comes out as 99.
  return (s.total + 19) / 20;
}

struct Listed {
  std::string key;
  std::string name;
};

// The site marks the keyword inside names, so the tags have to go before a name is compared or
// measured.
std::string StripEm(std::string s) {
  return ReplaceAll(ReplaceAll(std::move(s), "<em>", ""), "</em>", "");
}

// Reads a list section as the core does; every examined piece must yield a company.
std::vector<Listed> ReadList(std::string_view page, std::string_view linkMarker) {
  std::string section = Between(page, "经营类型", "您可能感兴趣的产品");
  std::vector<std::string> pieces = Split(section, "主营产品");
  std::vector<Listed> listed;
  // The last piece is what follows the final separator and belongs to no company, so it is left
  // out. Writing k + 1 < size() also copes with an empty list, where size() - 1 would wrap around.
  for (size_t k = 0; k + 1 < pieces.size(); ++k) {
    const std::string& piece = pieces[k];
    std::string name = StripEm(Between(piece, "target=\"_blank\">", "</a>"));
    // A link text over 200 code page bytes holds more than the name, which then stands in a
    // paragraph of its own inside the link. The length is taken after the highlight tags are gone,
    // so they cannot push an ordinary name over the limit.
    if (Cp936Length(name) > 200) name = StripEm(Between(piece, "target=\"_blank\"><p>", "</p>"));
    // linkMarker is the host and port with a slash, so what follows it up to the closing quote is
    // the company's key.
    listed.push_back({Between(piece, linkMarker, "\""), name});
  }
  return listed;
}

struct Fields {
  std::string contact, mobile, phone, fax, email, qq, address;
};

Fields ReadContactPage(std::string_view page) {
  auto cut = [&](std::string_view a, std::string_view b) {
    return RemoveSpaces(Between(page, a, b));
  };
  Fields f;
  f.contact = cut("联系人:</font>", "</li>");
  // The test comes after the spaces are removed, so a first form that holds nothing but spaces
  // falls through to the second as well.
  if (f.contact.empty()) f.contact = cut("联系人：&nbsp;", "<");
  // Numbers end at the first dot, so a number that contained one would be cut short. The variety
  // test below checks that no generated number does.
  f.mobile = cut("phone/", ".");
  f.phone = cut("tel/", ".");
  f.fax = cut("fax/", ".");
  f.email = cut("邮件:</font>", "</li>");
  if (f.email.empty()) f.email = cut("电子邮箱：&nbsp;", "</li>");
  f.qq = cut("&uin=", "&");
  // If no & closes the number, the first cut runs on to some later & and comes out too long. More
  // than 15 bytes is taken as that sign, and the quote ends the number instead.
  if (Cp936Length(f.qq) > 15) f.qq = cut("&uin=", "\"");
  // The outer cut of <a target="_blank">深圳</a> leaves ="_blank">深圳</ and the inner one takes what
  // stands between > and <. A single cut could not skip the rest of the tag.
  f.address = RemoveSpaces(Between(Between(page, "公司地址：<a target", "a>"), ">", "<"));
  return f;
}

// Initialises Fields by position, so the order here must follow the member order in the struct.
// The same spaces are removed as in reading a page.
Fields Expected(const SampleCompany& c) {
  return {RemoveSpaces(c.contact), RemoveSpaces(c.mobile), RemoveSpaces(c.phone),
          RemoveSpaces(c.fax),     RemoveSpaces(c.email),  RemoveSpaces(c.qq),
          RemoveSpaces(c.address)};
}

// Uses EXPECT, not ASSERT, so one run reports all the differing fields of a company and the loop
// over the directory goes on.
void ExpectSameFields(const Fields& got, const Fields& want, const std::string& key) {
  EXPECT_EQ(got.contact, want.contact) << key;
  EXPECT_EQ(got.mobile, want.mobile) << key;
  EXPECT_EQ(got.phone, want.phone) << key;
  EXPECT_EQ(got.fax, want.fax) << key;
  EXPECT_EQ(got.email, want.email) << key;
  EXPECT_EQ(got.qq, want.qq) << key;
  EXPECT_EQ(got.address, want.address) << key;
}

SampleSiteOptions Ephemeral(int companies = 300, int latencyMs = 0, unsigned seed = 1) {
  SampleSiteOptions o;
  // Port 0 lets the system choose a free port, so sites can run side by side; the tests ask Port()
  // for it once the site has started.
  o.port = 0;
  o.companies = companies;
  o.latencyMs = latencyMs;
  o.seed = seed;
  return o;
}

std::string SearchPath(std::string_view keyword, std::string_view area, int page = 0) {
  std::string path = "/scom?kw=" + UrlEncode(keyword) + "&area=" + UrlEncode(area);
  // Page 0 leaves the parameter out, which is how the tests ask for the first page without naming
  // it.
  if (page > 0) path += "&p=" + std::to_string(page);
  return path;
}

// One site with 300 companies serves the whole suite, started before the first test and deleted
// after the last. Tests in it must not change the site or rely on its request counts, since other
// tests have used it too.
class SampleSiteTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    site_ = new SampleSite(Ephemeral());
    ASSERT_TRUE(site_->Start());
  }
  static void TearDownTestSuite() {
    delete site_;
    site_ = nullptr;
  }

  std::string Get(const std::string& path) {
    httplib::Client client("127.0.0.1", site_->Port());
    client.set_read_timeout(10, 0);
    auto result = client.Get(path.c_str());
    // A failed request is recorded but does not end the test: the caller goes on with an empty
    // page, and its own checks then fail as well.
    EXPECT_TRUE(result) << path;
    if (!result) return "";
    EXPECT_EQ(result->status, 200) << path;
    return result->body;
  }
  // Has to equal the Host header the client sends for this address, because the site builds its
  // company links from that header.
  std::string Marker() const { return "127.0.0.1:" + std::to_string(site_->Port()) + "/"; }

  static SampleSite* site_;
};

SampleSite* SampleSiteTest::site_ = nullptr;

struct SearchCase {
  const char* label;
  const char* keyword;
  const char* area;
  int minimumPages;  // what the case is meant to exercise
};

// Every page of each search, read as the core reads it, lists exactly the expected companies.
TEST_F(SampleSiteTest, SearchesListTheMatchingCompaniesPageByPage) {
  const SearchCase cases[] = {
      {"keyword with several pages", "手机", "", 3},
      {"whole directory", "", "", 15},
      {"area only", "", "深圳", 1},
      {"keyword and province", "手机", "广东", 1},
      {"ASCII keyword in other case", "led", "", 1},
      {"no match", "不存在的产品", "", 0},
  };
  for (const SearchCase& c : cases) {
    SCOPED_TRACE(c.label);
    std::vector<const SampleCompany*> expected = site_->Search(c.keyword, c.area);
    std::string first = Get(SearchPath(c.keyword, c.area));
    Summary summary = ReadSummary(first);
    EXPECT_EQ(summary.total, static_cast<int>(expected.size()));
    // Rounded up to pages of 20: 300 companies give 319 / 20 = 15, and no match gives 19 / 20 = 0,
    // so the page loop is then not entered.
    EXPECT_EQ(summary.pages, static_cast<int>((expected.size() + 19) / 20));
    // Guards against an empty success: without it, a search that finds too little would pass
    // without exercising what its case is for.
    EXPECT_GE(summary.pages, c.minimumPages);
    EXPECT_EQ(first, Get(SearchPath(c.keyword, c.area, 1))) << "page 1 with and without p";

    size_t at = 0;
    for (int p = 1; p <= summary.pages; ++p) {
      std::vector<Listed> listed = ReadList(Get(SearchPath(c.keyword, c.area, p)), Marker());
      // Has to be an ASSERT: the loop below indexes expected with at and would run past its end if
      // a page listed too many. On the last page fewer than 20 may remain; with 45 companies, page
      // 3 has at = 40 and must list 5.
      ASSERT_EQ(listed.size(), std::min<size_t>(20, expected.size() - at)) << "page " << p;
      for (const Listed& l : listed) {
        EXPECT_EQ(l.key, expected[at]->key);
        EXPECT_EQ(l.name, expected[at]->name);
        ++at;
      }
    }
    EXPECT_EQ(at, expected.size());
  }
}

TEST_F(SampleSiteTest, KeywordMatchesNameOrProductsAndIsHighlightedInNames) {
  std::vector<const SampleCompany*> matches = site_->Search("手机", "");
  size_t inName = 0;
  for (const SampleCompany* c : matches) {
    bool hit = c->name.find("手机") != std::string::npos;
    inName += hit ? 1 : 0;
    EXPECT_TRUE(hit || c->products.find("手机") != std::string::npos) << c->key;
  }
  // At least one name has to contain the keyword, or the highlight checks below would compare zero
  // with zero.
  ASSERT_GT(inName, 0u);
  std::string all;
  for (int p = 1; p <= static_cast<int>((matches.size() + 19) / 20); ++p) {
    all += Get(SearchPath("手机", "", p));
  }
  EXPECT_EQ(Count(all, "<em>手机</em>"), Count(all, "<em>")) << "only the keyword is marked";
  // At least, not exactly: a name may hold the keyword more than once.
  EXPECT_GE(Count(all, "<em>手机</em>"), inName);
}

// Each piece that ends at a separator holds exactly one company link, and what follows the last
// separator holds none, so no company is lost or doubled by the split.
TEST_F(SampleSiteTest, ListSectionPiecesHoldOneCompanyEach) {
  std::string page = Get(SearchPath("", "", 2));
  std::string section = Between(page, "经营类型", "您可能感兴趣的产品");
  std::vector<std::string> pieces = Split(section, "主营产品");
  // Page 2 of 300 companies is full: 20 pieces that end at a separator, plus the rest of the
  // section behind the last one.
  ASSERT_EQ(pieces.size(), 21u);
  for (size_t k = 0; k + 1 < pieces.size(); ++k) {
    EXPECT_EQ(Count(pieces[k], Marker()), 1u) << "piece " << k;
    EXPECT_EQ(Count(pieces[k], "target=\"_blank\">"), 1u) << "piece " << k;
  }
  EXPECT_EQ(Count(pieces.back(), Marker()), 0u);
  EXPECT_EQ(Count(pieces.back(), "target=\"_blank\""), 0u);
}

// Long link texts take the core's second cut; ordinary ones stay within the first.
TEST_F(SampleSiteTest, LongLinkTextsNeedTheSecondCut) {
  std::vector<std::string> pieces;
  // 300 companies at 20 a page fill exactly 15 pages, so the loop covers the whole directory.
  for (int p = 1; p <= 15; ++p) {
    std::string section = Between(Get(SearchPath("", "", p)), "经营类型", "您可能感兴趣的产品");
    std::vector<std::string> some = Split(section, "主营产品");
    pieces.insert(pieces.end(), some.begin(), some.end());
  }
  size_t longOnes = 0;
  for (const std::string& piece : pieces) {
    std::string key = Between(piece, Marker(), "\"");
    // The rest behind each page's last separator was collected too. It has no link and therefore
    // no key.
    if (key.empty()) continue;
    // Drops the two letters "qv" in front of the number: "qv123" looks up id 123.
    const SampleCompany* c = site_->FindCompany(ToInt(key.substr(2)));
    ASSERT_NE(c, nullptr) << key;
    size_t firstCut = Cp936Length(StripEm(Between(piece, "target=\"_blank\">", "</a>")));
    if (c->longLink) {
      ++longOnes;
      // These are the two sides of the test ReadList makes: above 200 it takes the second cut, up
      // to 200 it keeps the first.
      EXPECT_GT(firstCut, 200u) << key;
      EXPECT_EQ(StripEm(Between(piece, "target=\"_blank\"><p>", "</p>")), c->name);
    } else {
      EXPECT_LE(firstCut, 200u) << key;
    }
  }
  EXPECT_GT(longOnes, 0u);
}

TEST_F(SampleSiteTest, PagesPastTheEndAndOddPageNumbers) {
  std::string first = Get(SearchPath("手机", ""));
  Summary summary = ReadSummary(first);
  ASSERT_GT(summary.pages, 1);

  // The page just behind the last, and a number too big for a 32-bit int. Both must give an
  // ordinary page with an empty list and the same total, not an error or a wrapped-around page.
  for (const std::string& p : {std::to_string(summary.pages + 1), std::string("99999999999999")}) {
    std::string past = Get(SearchPath("手机", "") + "&p=" + p);
    SCOPED_TRACE(p);
    EXPECT_NE(past.find("经营类型"), std::string::npos);
    EXPECT_NE(past.find("您可能感兴趣的产品"), std::string::npos);
    EXPECT_TRUE(ReadList(past, Marker()).empty());
    EXPECT_EQ(ReadSummary(past).total, summary.total);
  }
  for (const char* p : {"0", "-3", "abc", ""}) {
    // Zero, negative, non-numeric and empty page numbers are all answered with the first page,
    // byte for byte.
    EXPECT_EQ(Get(SearchPath("手机", "") + "&p=" + p), first) << "p=" << p;
  }
}

TEST_F(SampleSiteTest, ContactPagesGiveEveryFieldThroughTheMarkers) {
  // A company with every field in the first form, over HTTP.
  const SampleCompany* full = nullptr;
  for (const SampleCompany& c : site_->Companies()) {
    // The company must have all seven fields and use no fallback form, because the marker check
    // below looks for the first form of each one.
    if (!c.contact.empty() && !c.mobile.empty() && !c.phone.empty() && !c.fax.empty() &&
        !c.email.empty() && !c.qq.empty() && !c.address.empty() && !c.contactFallback &&
        !c.contactBlankFirst && !c.emailFallback && !c.qqQuoteForm) {
      full = &c;
      break;
    }
  }
  ASSERT_NE(full, nullptr);
  std::string key = full->key;
  std::string page = Get("/" + ReplaceAll(key, "qv", "contact") + ".html");
  for (const char* marker : {"联系人:</font>", "phone/", "tel/", "fax/", "邮件:</font>",
                             "&uin=", "公司地址：<a target"}) {
    // Checked apart from the fields, since ReadContactPage could still find a contact or an e-mail
    // through the second form if the first marker were missing.
    EXPECT_NE(page.find(marker), std::string::npos) << marker;
  }
  ExpectSameFields(ReadContactPage(page), Expected(*full), key);

  // Every company of the directory, fallbacks and missing fields included.
  for (const SampleCompany& c : site_->Companies()) {
    // Rendered directly instead of fetched, which spares a request per company. The host only goes
    // into links, so any value will do.
    ExpectSameFields(ReadContactPage(RenderContactPage(c, "127.0.0.1:1")), Expected(c), c.key);
  }
}

// The directory must give the core's number options and fallbacks something to do.
TEST_F(SampleSiteTest, DirectoryHasTheVarietyTheParsersNeed) {
  struct Trait {
    const char* label;
    // A plain function pointer is enough, as none of the lambdas captures anything.
    bool (*has)(const SampleCompany&);
  };
  const Trait traits[] = {
      {"contact fallback", [](const SampleCompany& c) { return c.contactFallback; }},
      {"blank first contact", [](const SampleCompany& c) { return c.contactBlankFirst; }},
      {"full-width space in contact",
       [](const SampleCompany& c) { return c.contact.find("\u3000") != std::string::npos; }},
      {"no contact", [](const SampleCompany& c) { return c.contact.empty(); }},
      {"e-mail fallback", [](const SampleCompany& c) { return c.emailFallback; }},
      {"no e-mail", [](const SampleCompany& c) { return c.email.empty(); }},
      {"QQ quote form", [](const SampleCompany& c) { return c.qqQuoteForm; }},
      {"no QQ", [](const SampleCompany& c) { return c.qq.empty(); }},
      {"landline as mobile", [](const SampleCompany& c) { return c.mobile.rfind("0", 0) == 0; }},
      {"+86 mobile", [](const SampleCompany& c) { return c.mobile.rfind("+86", 0) == 0; }},
      {"no mobile", [](const SampleCompany& c) { return c.mobile.empty(); }},
      {"mobile as telephone", [](const SampleCompany& c) { return c.phone.rfind("1", 0) == 0; }},
      {"no fax", [](const SampleCompany& c) { return c.fax.empty(); }},
      {"no address", [](const SampleCompany& c) { return c.address.empty(); }},
      {"spaced address",
       [](const SampleCompany& c) { return c.address.find(' ') != std::string::npos; }},
      {"long link text", [](const SampleCompany& c) { return c.longLink; }},
  };
  for (const Trait& t : traits) {
    int n = 0;
    for (const SampleCompany& c : site_->Companies())
      n += t.has(c) ? 1 : 0;
    EXPECT_GT(n, 0) << t.label;
    // Together with the line above: at least one company has the trait and at least one lacks it,
    // so both branches of a parser get input.
    EXPECT_LT(n, static_cast<int>(site_->Companies().size())) << t.label;
  }
  for (const SampleCompany& c : site_->Companies()) {
    for (const std::string* number : {&c.mobile, &c.phone, &c.fax}) {
      // A number is cut at the first dot behind its marker, so a dot inside one would shorten it
      // on reading.
      EXPECT_EQ(number->find('.'), std::string::npos) << c.key << " " << *number;
    }
  }
}

TEST_F(SampleSiteTest, PagesAreHtmlInUtf8AndUnknownPathsAreNotFound) {
  httplib::Client client("127.0.0.1", site_->Port());
  const SampleCompany& c = site_->Companies().front();
  for (const std::string& path : {SearchPath("手机", ""), "/" + c.key,
                                  "/contact" + std::to_string(c.id) + ".html", std::string("/")}) {
    auto result = client.Get(path.c_str());
    ASSERT_TRUE(result) << path;
    EXPECT_EQ(result->status, 200) << path;
    EXPECT_EQ(result->get_header_value("Content-Type"), "text/html; charset=utf-8") << path;
  }
  // Well-formed paths with ids that are not in the directory, one of them too big for a 32-bit
  // int, and a path with no page at all: each must give 404.
  for (const char* path : {"/contact1.html", "/qv1", "/contact99999999999.html", "/nothing"}) {
    auto result = client.Get(path);
    ASSERT_TRUE(result) << path;
    EXPECT_EQ(result->status, 404) << path;
  }
}

TEST_F(SampleSiteTest, HostileInputIsNotEchoedRaw) {
  std::string page = Get(SearchPath("<script>\"x", "\"><b>"));
  EXPECT_EQ(page.find("<script>"), std::string::npos);
  EXPECT_EQ(page.find("\"><b>"), std::string::npos);
  // %FF and %FE never occur in valid UTF-8, so this keyword cannot be shown as it came.
  std::string bad = Get("/scom?kw=%FF%FE&area=");
  EXPECT_EQ(bad.find('\xFF'), std::string::npos);
  // The first two bytes of 手 would match inside names and split their characters.
  EXPECT_EQ(ReadSummary(Get("/scom?kw=%E6%89&area=")).total, 0);
  EXPECT_EQ(ReadSummary(Get("/scom?kw=&area=%E6%B7")).total, 0);

  // Links follow the Host header, unless it could break out of the attribute.
  httplib::Client client("127.0.0.1", site_->Port());
  auto named = client.Get(SearchPath("", "").c_str(), {{"Host", "directory.test:8360"}});
  ASSERT_TRUE(named);
  EXPECT_EQ(ReadList(named->body, "directory.test:8360/").size(), 20u);
  auto hostile = client.Get(SearchPath("", "").c_str(), {{"Host", "x\"><script>"}});
  ASSERT_TRUE(hostile);
  EXPECT_EQ(hostile->body.find("<script>"), std::string::npos);
  // For the unusable header the links fall back to the site's own address, so the list still reads
  // completely.
  EXPECT_EQ(ReadList(hostile->body, Marker()).size(), 20u);
}

TEST(SampleSiteGeneration, SameSeedSameDirectoryAndBiggerDirectoriesExtendSmallerOnes) {
  std::vector<SampleCompany> a = GenerateCompanies(7, 120);
  std::vector<SampleCompany> b = GenerateCompanies(7, 300);
  std::vector<SampleCompany> other = GenerateCompanies(8, 120);
  ASSERT_EQ(a.size(), 120u);
  size_t differing = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    EXPECT_EQ(RenderContactPage(a[i], "h:1"), RenderContactPage(b[i], "h:1")) << i;
    // Names can coincide between two seeds, so the test asks for more than half of the 120 to
    // differ, not all of them.
    differing += a[i].name != other[i].name ? 1 : 0;
  }
  EXPECT_GT(differing, 60u);
  for (size_t i = 1; i < b.size(); ++i)
    EXPECT_LT(b[i - 1].id, b[i].id) << "ids rise";
}

// The core reads pages in code page 936: a character outside it would become '?' there and
// could break a name or a marker.
bool ConvertsToCp936(const std::string& utf8) {
  iconv_t cd = iconv_open("CP936", "UTF-8");
  if (cd == reinterpret_cast<iconv_t>(-1)) return false;
  std::string in = utf8;
  // Twice the input size is ample, since these characters never take more bytes in code page 936
  // than in UTF-8. A failure therefore comes from the text and not from a full buffer.
  std::string out(in.size() * 2 + 16, '\0');
  char* inPtr = in.data();
  size_t inLeft = in.size();
  char* outPtr = out.data();
  size_t outLeft = out.size();
  size_t result = iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft);
  iconv_close(cd);
  // iconv returns -1 when it meets a character the target lacks or malformed input. Unread input
  // also counts as failure, so true means the whole page was converted.
  return result != static_cast<size_t>(-1) && inLeft == 0;
}

TEST(SampleSiteGeneration, EveryPageIsCodePage936Text) {
  for (unsigned seed : {1u, 2u}) {
    std::vector<SampleCompany> all = GenerateCompanies(seed, 1000);
    std::vector<const SampleCompany*> matches = SearchCompanies(all, "", "");
    // 1000 companies at 20 a page make exactly 50 pages.
    for (int p = 1; p <= 50; ++p) {
      EXPECT_TRUE(ConvertsToCp936(RenderSearchPage(matches, "手机", "深圳", p, "h:1")))
          << "seed " << seed << " page " << p;
    }
    for (const SampleCompany& c : all) {
      EXPECT_TRUE(ConvertsToCp936(RenderContactPage(c, "h:1"))) << c.key;
      EXPECT_TRUE(ConvertsToCp936(RenderCompanyPage(c, "h:1"))) << c.key;
    }
  }
}

TEST(SampleSiteServer, SameSeedServesTheSamePages) {
  SampleSite one(Ephemeral(300, 0, 5));
  SampleSite two(Ephemeral(300, 0, 5));
  ASSERT_TRUE(one.Start());
  ASSERT_TRUE(two.Start());
  const SampleCompany& c = one.Companies()[17];
  for (const std::string& path :
       {SearchPath("手机", "", 2), "/contact" + std::to_string(c.id) + ".html"}) {
    // The two sites listen on different ports, and links carry the host. Sending the same Host
    // header to both removes that one expected difference.
    httplib::Headers host = {{"Host", "same.test:1"}};
    auto a = httplib::Client("127.0.0.1", one.Port()).Get(path.c_str(), host);
    auto b = httplib::Client("127.0.0.1", two.Port()).Get(path.c_str(), host);
    ASSERT_TRUE(a && b) << path;
    EXPECT_EQ(a->body, b->body) << path;
  }
}

// With more than 99 pages the page count shows 99 and the core recomputes it from the total.
TEST(SampleSiteServer, BigDirectoryShowsNinetyNinePages) {
  SampleSite site(Ephemeral(3000));
  ASSERT_TRUE(site.Start());
  httplib::Client client("127.0.0.1", site.Port());
  auto first = client.Get(SearchPath("", "").c_str());
  ASSERT_TRUE(first);
  Summary s = ReadSummary(first->body);
  EXPECT_EQ(s.pages, 99);
  EXPECT_EQ(s.total, 3000);
  EXPECT_EQ(RecomputedPages(s), 150);
  auto last = client.Get(SearchPath("", "", 150).c_str());
  ASSERT_TRUE(last);
  std::string marker = "127.0.0.1:" + std::to_string(site.Port()) + "/";
  // Page 150 lies beyond the 99 the site shows but must still be served. 3000 divides evenly by
  // 20, so it is full and ends with the directory's last company.
  std::vector<Listed> listed = ReadList(last->body, marker);
  ASSERT_EQ(listed.size(), 20u);
  EXPECT_EQ(listed.back().key, site.Companies().back().key);
}

TEST(SampleSiteServer, ATakenPortIsRefused) {
  SampleSite first(Ephemeral(10));
  ASSERT_TRUE(first.Start());
  SampleSiteOptions same = Ephemeral(10);
  same.port = first.Port();
  SampleSite second(same);
  EXPECT_FALSE(second.Start());
  EXPECT_FALSE(first.Start()) << "a site starts once";
  httplib::Client client("127.0.0.1", first.Port());
  // Neither the second site's failed start nor the repeated Start() may disturb the site that is
  // already running.
  EXPECT_TRUE(client.Get("/"));
}

// Latency delays each response without holding up the others, and counts every request.
TEST(SampleSiteServer, LatencyDelaysEachRequestInParallel) {
  constexpr int kLatencyMs = 300;
  constexpr int kClients = 60;
  SampleSite site(Ephemeral(100, kLatencyMs));
  ASSERT_TRUE(site.Start());
  std::atomic<int> ok{0};
  auto start = std::chrono::steady_clock::now();
  std::vector<std::thread> clients;
  for (int i = 0; i < kClients; ++i) {
    clients.emplace_back([&, i] {
      httplib::Client client("127.0.0.1", site.Port());
      client.set_read_timeout(30, 0);
      // The paths are temporaries, but they live until the end of this full statement, so the
      // pointers stay valid for the whole call. Odd clients search and even ones fetch a contact
      // page, so both kinds of request are delayed at once.
      auto r = client.Get(
          i % 2 ? SearchPath("手机", "", 1 + i % 3).c_str()
                : ("/contact" + std::to_string(site.Companies()[i].id) + ".html").c_str());
      if (r && r->status == 200) ok.fetch_add(1);
    });
  }
  for (std::thread& t : clients)
    t.join();
  auto elapsed = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(ok.load(), kClients);
  EXPECT_EQ(site.RequestCount(), kClients);
  EXPECT_GE(elapsed, std::chrono::milliseconds(kLatencyMs));
  // Served one after another they would take 18 s.
  EXPECT_LT(elapsed, std::chrono::milliseconds(kLatencyMs * kClients / 3));
}

TEST(SampleSiteServer, StopCutsPendingDelaysShort) {
  SampleSite site(Ephemeral(10, 60000));
  ASSERT_TRUE(site.Start());
  std::thread waiting([&] {
    httplib::Client client("127.0.0.1", site.Port());
    client.set_read_timeout(120, 0);
    client.Get("/");
  });
  // Stop() must find a request in progress. Waiting for the count to leave zero makes sure the
  // site has received it before the clock starts.
  while (site.RequestCount() == 0)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  auto start = std::chrono::steady_clock::now();
  site.Stop();
  // The client may get a response or a closed connection; its result is ignored. What matters is
  // that it returns well before its 60-second delay is over.
  waiting.join();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
}

// The connection delay is paid once per connection, and the site counts its connections.
TEST(SampleSiteServer, ConnectLatencyDelaysOnlyTheFirstRequestOfAConnection) {
  // Long beside what four plain requests take, even under ThreadSanitizer, so that a second
  // payment of the delay stands out from a slow machine.
  constexpr int kConnectMs = 1000;
  SampleSiteOptions options = Ephemeral(10);
  options.connectLatencyMs = kConnectMs;
  SampleSite site(options);
  ASSERT_TRUE(site.Start());
  {
    httplib::Client client("127.0.0.1", site.Port());
    client.set_keep_alive(true);
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 4; ++i)
      ASSERT_TRUE(client.Get("/"));
    const auto kept = std::chrono::steady_clock::now() - start;
    EXPECT_GE(kept, std::chrono::milliseconds(kConnectMs));
    // A second payment of the delay would bring the total to at least 2000 ms, so staying below
    // that shows it was paid once for the four requests.
    EXPECT_LT(kept, std::chrono::milliseconds(2 * kConnectMs));
    EXPECT_EQ(site.ConnectionCount(), 1);
  }  // the kept-alive connection closes with its client
  // A new client opens a new connection, which raises the connection count to 2 and the request
  // count to 4 + 1 = 5.
  ASSERT_TRUE(httplib::Client("127.0.0.1", site.Port()).Get("/"));
  EXPECT_EQ(site.ConnectionCount(), 2);
  EXPECT_EQ(site.RequestCount(), 5);
}

TEST(SampleSiteServer, AnUnreadableCertificateDoesNotStart) {
  SampleSiteOptions options = Ephemeral(10);
  options.tlsCert = "/nonexistent/cert.pem";
  options.tlsKey = "/nonexistent/key.pem";
  SampleSite site(options);
  EXPECT_FALSE(site.Start());
}

TEST(SampleSiteServer, TestsCanAddRoutesBeforeStart) {
  SampleSite site(Ephemeral(10));
  site.Server().Get("/broken",
                    [](const httplib::Request&, httplib::Response& r) { r.status = 500; });
  ASSERT_TRUE(site.Start());
  auto result = httplib::Client("127.0.0.1", site.Port()).Get("/broken");
  ASSERT_TRUE(result);
  EXPECT_EQ(result->status, 500);
  // A route added by a test is counted like the site's own pages.
  EXPECT_EQ(site.RequestCount(), 1);
}

// What the collector looks for in a page: a refused request must show none of it.
const char* const kPageMarkers[] = {"联系人:</font>",
                                    "联系人：&nbsp;",
                                    "phone/",
                                    "tel/",
                                    "fax/",
                                    "邮件:</font>",
                                    "电子邮箱：&nbsp;",
                                    "&uin=",
                                    "公司地址：<a target",
                                    "</a>共",
                                    "共找到",
                                    "经营类型",
                                    "主营产品"};

struct BlockCase {
  const char* label;
  SampleBlock kind;
  int status;
  // The number of page requests answered normally before the block begins; 0 refuses from the
  // first one.
  int blockAfter;
  // How many page requests the block refuses; 0 means it lasts until Unblock().
  int blockFor;
  bool blockSearch;
  int unblockAfter;  // page requests after which the test calls Unblock; 0: never
  long refused;      // page requests refused in all
};

// A search and a contact page in turn: page requests blockAfter+1..blockAfter+blockFor (numbered
// over contact pages, and search pages only when they are blocked too) get the refusal, every
// other request its ordinary page, until Unblock ends the block.
TEST(SampleSiteBlock, RefusesExactlyThePageRequestsInTheBlock) {
  const BlockCase cases[] = {
      {"verification, searches left alone", SampleBlock::Verification, 200, 3, 4, false, 0, 4},
      {"403 until unblocked, searches too", SampleBlock::Forbidden, 403, 0, 0, true, 6, 6},
      {"429 for a while, searches too", SampleBlock::TooManyRequests, 429, 2, 3, true, 0, 3},
  };
  const httplib::Headers host = {{"Host", "block.test:1"}};
  for (const BlockCase& c : cases) {
    SCOPED_TRACE(c.label);
    SampleSiteOptions options = Ephemeral(40);
    options.blockAfter = c.blockAfter;
    options.blockFor = c.blockFor;
    options.blockWith = c.kind;
    options.blockSearch = c.blockSearch;
    SampleSite site(options);
    ASSERT_TRUE(site.Start());
    const std::string refusal = RenderRefusalPage(c.kind);
    for (const char* marker : kPageMarkers) {
      EXPECT_EQ(refusal.find(marker), std::string::npos) << marker;
    }
    httplib::Client client("127.0.0.1", site.Port());
    client.set_read_timeout(10, 0);
    long pageRequests = 0;
    bool unblocked = false;
    // Twenty requests, ten of each kind. With searches left alone just the ten contact pages are
    // numbered, and 4 to 7 are refused. With searches blocked too, the second case refuses 1 to 6
    // and the third 3 to 5.
    for (int i = 0; i < 20; ++i) {
      const bool search = i % 2 == 0;
      const SampleCompany& company = site.Companies()[static_cast<size_t>(i)];
      const std::string path = search ? SearchPath("手机", "", 1 + i % 3)
                                      : "/contact" + std::to_string(company.id) + ".html";
      // Rendered here with the same host that the client sends, so an answered request can be
      // compared byte for byte.
      const std::string normal =
          search ? RenderSearchPage(site.Search("手机", ""), "手机", "", 1 + i % 3, "block.test:1")
                 : RenderContactPage(company, "block.test:1");
      bool refused = false;
      if (!search || c.blockSearch) {
        const long k = ++pageRequests;
        // Mirrors the rule the site should follow, counted on the test's side. k starts at 1, so
        // blockAfter = 2 and blockFor = 3 refuse k = 3, 4 and 5.
        refused =
            k > c.blockAfter && (c.blockFor == 0 || k <= c.blockAfter + c.blockFor) && !unblocked;
      }
      auto result = client.Get(path.c_str(), host);
      ASSERT_TRUE(result) << path;
      EXPECT_EQ(result->status, refused ? c.status : 200) << path;
      EXPECT_EQ(result->get_header_value("Content-Type"), "text/html; charset=utf-8") << path;
      EXPECT_TRUE(result->body == (refused ? refusal : normal)) << path;
      // Not even the 429 answers say how long to wait.
      EXPECT_FALSE(result->has_header("Retry-After")) << path;
      // Runs after the response has been checked, so the sixth page request is still refused and
      // the seventh is the first one answered.
      if (c.unblockAfter > 0 && pageRequests == c.unblockAfter && !unblocked) {
        site.Unblock();
        unblocked = true;
      }
    }
    EXPECT_EQ(site.RefusedCount(), c.refused);
  }
}

// Served by many threads at once, the site still refuses exactly blockFor page requests.
TEST(SampleSiteBlock, CountsExactlyUnderConcurrentRequests) {
  constexpr int kClients = 8;
  constexpr int kEach = 25;
  SampleSiteOptions options = Ephemeral(40);
  options.blockAfter = 50;
  options.blockFor = 60;
  options.blockWith = SampleBlock::TooManyRequests;
  SampleSite site(options);
  ASSERT_TRUE(site.Start());
  std::atomic<int> answered{0};
  std::atomic<int> refused{0};
  std::vector<std::thread> clients;
  for (int t = 0; t < kClients; ++t) {
    clients.emplace_back([&, t] {
      httplib::Client client("127.0.0.1", site.Port());
      client.set_keep_alive(true);
      client.set_read_timeout(30, 0);
      for (int i = 0; i < kEach; ++i) {
        // Spreads the clients over the directory; the remainder keeps the index within its 40
        // companies.
        const SampleCompany& company = site.Companies()[static_cast<size_t>((t * kEach + i) % 40)];
        auto r = client.Get(("/contact" + std::to_string(company.id) + ".html").c_str());
        if (r && r->status == 200) answered.fetch_add(1);
        if (r && r->status == 429) refused.fetch_add(1);
      }
    });
  }
  for (std::thread& t : clients)
    t.join();
  EXPECT_EQ(refused.load(), 60);
  // Of 8 * 25 = 200 requests the first 50 pass, 60 are refused and the last 90 pass, so 140 are
  // answered. A lost or doubled count between threads would shift these numbers.
  EXPECT_EQ(answered.load(), kClients * kEach - 60);
  EXPECT_EQ(site.RefusedCount(), 60);
}

// A company that gave nothing still shows the contact-person label; the others show it exactly
// when their contact person stands in its first form.
TEST(SampleSiteGeneration, AnEmptyContactPageKeepsItsLabel) {
  SampleCompany empty;
  empty.id = 7;
  empty.key = "qv7";
  empty.name = "空白示例有限公司";
  const std::string page = RenderContactPage(empty, "h:1");
  EXPECT_EQ(Count(page, "联系人:</font>"), 1u);
  // The label must be there with nothing behind it: reading the page gives seven empty fields, not
  // text from further down.
  ExpectSameFields(ReadContactPage(page), Fields{}, empty.key);
  for (const SampleCompany& c : GenerateCompanies(1, 300)) {
    const bool firstForm = !c.contact.empty() && !c.contactFallback;
    EXPECT_EQ(Count(RenderContactPage(c, "h:1"), "联系人:</font>"), firstForm ? 1u : 0u) << c.key;
  }
}

}  // namespace
}  // namespace qorvex
