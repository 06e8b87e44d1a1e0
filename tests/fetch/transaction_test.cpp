// What actually reaches the wire, and what comes back, for one HTTP exchange.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>

#include "fetch/fetch.h"
#include "fetch/fetch_internal.h"
#include "tests/support/raw_server.h"

namespace qorvex {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;
using testing::RawRequest;
using testing::RawServer;
using testing::Reply;

// The time limit in seconds given to each fetch here. The local servers answer at once, so a test
// that uses it up has stalled.
constexpr int kLimit = 10;
// This line and kAccept are compared as whole lines, so a change to the name, the spacing or the
// order of the types fails the table below.
constexpr char kUserAgent[] = "User-Agent: Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.0)";
constexpr char kAccept[] =
    "Accept: image/gif, image/x-xbitmap, image/jpeg, image/pjpeg, application/x-shockwave-flash, "
    "application/vnd.ms-excel, application/vnd.ms-powerpoint, application/msword, */*";

// Copies by length, so the zero byte in the ZeroByteKept case survives into the comparison.
Text AsText(const ByteBuffer& bytes) {
  return Text(bytes.begin(), bytes.end());
}

// Splits the Cookie lines of a request into sorted name=value pairs: "Cookie: lang=zh; SID=ab=c"
// gives "SID=ab=c" and "lang=zh". Pairs from several lines end up in one list, so a test that
// cares about the number of lines has to count them itself.
std::vector<std::string> CookiePairs(const RawRequest& request) {
  std::vector<std::string> pairs;
  for (const std::string& line : request.Lines("Cookie")) {
    // Skips "Cookie: ", which is eight characters. The view points into line, so it must not
    // outlive this pass of the loop; the pairs are copies.
    std::string_view rest = std::string_view(line).substr(8);
    while (!rest.empty()) {
      const size_t end = rest.find("; ");
      // For the last pair end is npos, and substr then takes all that is left.
      pairs.emplace_back(rest.substr(0, end));
      rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 2);
    }
  }
  // The tests check which cookies are sent, not their order. Capitals sort before small letters,
  // so the expected lists start with SID.
  std::sort(pairs.begin(), pairs.end());
  return pairs;
}

// Base of the tests that look at whole requests. The cookie store outlives a single fetch, so it
// is emptied before each test; a cookie left behind could add a line to a request whose headers
// are compared exactly.
class Exchange : public ::testing::Test {
 protected:
  void SetUp() override { ForgetAllCookies(); }
};

// One request as the caller describes it, followed by what the server has to receive for it.
struct WireCase {
  const char* name;
  // Empty means GET; otherwise the verb goes out in the caller's own spelling.
  const char* verb;
  // The caller's own header lines, each ended by CRLF.
  const char* headers;
  const char* body;
  const char* requestLine;                   // path of the URL "/form?x=1"
  std::vector<std::string> linesAfterAgent;  // "{url}" stands for the URL
  // Differs from body where the verb carries none: a GET given "ignored" sends nothing.
  const char* sentBody;
};

// Found by GoogleTest through the namespace of the type; without it a failing case would be
// printed as the raw bytes of the struct.
void PrintTo(const WireCase& c, std::ostream* os) {
  *os << c.name;
}

// The server's port is known only once it runs, so the table cannot spell out the URL and the test
// puts it in place of this mark.
const std::string kUrlMark = "{url}";

// The caller's lines come first, in the caller's spelling, and a default is added only where the
// caller gave no line of that name, in any case: "referer: mine" keeps the default Referer out.
// Content-Type and Content-Length appear only for a POST with a body, so "a=1&b=2" gives a length
// of 7 and an empty body gives neither line.
const WireCase kWireCases[] = {
    {"DefaultGet",
     "",
     "",
     "",
     "GET /form?x=1 HTTP/1.1",
     {kAccept, "Referer: {url}", "Accept-Language: zh-cn"},
     ""},
    {"GetIgnoresBody",
     "GET",
     "",
     "ignored",
     "GET /form?x=1 HTTP/1.1",
     {kAccept, "Referer: {url}", "Accept-Language: zh-cn"},
     ""},
    {"VerbSentAsWritten",
     "get",
     "",
     "",
     "get /form?x=1 HTTP/1.1",
     {kAccept, "Referer: {url}", "Accept-Language: zh-cn"},
     ""},
    {"CallerAcceptInLowerCase",
     "",
     "accept: text/html\r\n",
     "",
     "GET /form?x=1 HTTP/1.1",
     {"accept: text/html", "Referer: {url}", "Accept-Language: zh-cn"},
     ""},
    {"CallerLinesComeFirst",
     "",
     "X-Extra: 1\r\nreferer: mine\r\n",
     "",
     "GET /form?x=1 HTTP/1.1",
     {"X-Extra: 1", "referer: mine", kAccept, "Accept-Language: zh-cn"},
     ""},
    {"LowerCasePostWithBody",
     "post",
     "",
     "a=1&b=2",
     "post /form?x=1 HTTP/1.1",
     {kAccept, "Referer: {url}", "Accept-Language: zh-cn",
      "Content-Type: application/x-www-form-urlencoded", "Content-Length: 7"},
     "a=1&b=2"},
    {"PostWithCallerContentType",
     "POST",
     "content-type: text/plain\r\n",
     "xyz",
     "POST /form?x=1 HTTP/1.1",
     {"content-type: text/plain", kAccept, "Referer: {url}", "Accept-Language: zh-cn",
      "Content-Length: 3"},
     "xyz"},
    {"PostWithEmptyBody",
     "POST",
     "",
     "",
     "POST /form?x=1 HTTP/1.1",
     {kAccept, "Referer: {url}", "Accept-Language: zh-cn"},
     ""},
};

// Exchange already derives from Test, so only the parameter interface is added; TestWithParam
// would bring in a second Test base.
class WireRequest : public Exchange, public ::testing::WithParamInterface<WireCase> {};

TEST_P(WireRequest, HeaderLinesExactlyAndInOrder) {
  const WireCase& c = GetParam();
  RawServer server([](const RawRequest&) { return Reply("200 OK", "", "fine"); });
  const std::string url = server.Url("/form?x=1");
  EXPECT_EQ(AsText(TimedFetch(url, c.verb, "", "", "", c.headers, c.body, kLimit)), "fine");

  const auto requests = server.Requests();
  // Fatal, because the next line reads the first element. It also shows that the fetch needed a
  // single request.
  ASSERT_EQ(requests.size(), 1u);
  const RawRequest& request = requests[0];
  EXPECT_EQ(request.requestLine, c.requestLine);
  // Host and User-Agent lead each request, ahead of even the caller's lines, so they are kept out
  // of the table.
  std::vector<std::string> expected = {"Host: 127.0.0.1:" + std::to_string(server.Port()),
                                       kUserAgent};
  for (std::string line : c.linesAfterAgent) {
    const size_t mark = line.find(kUrlMark);
    // Lines without the mark are compared as they stand.
    if (mark != std::string::npos) line.replace(mark, kUrlMark.size(), url);
    expected.push_back(line);
  }
  // Matches the number, the order and the spelling of the lines, so a header that libcurl adds by
  // itself fails the test as surely as a missing one.
  EXPECT_THAT(request.headerLines, ElementsAreArray(expected));
  EXPECT_EQ(request.body, c.sentBody);
}

// The case name becomes part of the test name, so it has to be unique and made of letters and
// digits only.
INSTANTIATE_TEST_SUITE_P(Table, WireRequest, ::testing::ValuesIn(kWireCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Exchange, LargePostBodyGoesOutAtOnce) {
  // libcurl would otherwise ask for a 100 Continue first on large bodies and stall.
  const std::string body(3u << 20, 'v');
  RawServer server([](const RawRequest&) { return Reply("200 OK", "", "got"); });
  EXPECT_EQ(AsText(TimedFetch(server.Url("/up"), "POST", "", "", "", "", body, kLimit)), "got");
  const auto requests = server.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_THAT(requests[0].Lines("Expect"), IsEmpty());
  // 3 * 1024 * 1024 bytes, so the length is announced in full before the body.
  EXPECT_THAT(requests[0].Lines("Content-Length"), ElementsAre("Content-Length: 3145728"));
  // A plain comparison, so that a failure does not print two strings of 3 MiB.
  EXPECT_TRUE(requests[0].body == body);
}

TEST_F(Exchange, RefererAndPathGoOutUnchanged) {
  RawServer server([](const RawRequest&) { return Reply("200 OK", "", "x"); });
  // The URL holds what a normalizing client would change: dot segments, an escaped letter that
  // needs no escape, a plus sign and a slash in the query.
  const std::string url = server.Url("/a/./b/../c?q=%41+1&r=/s");
  TimedFetch(url, "", "", "", "", "", "", kLimit);
  const auto requests = server.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].requestLine, "GET /a/./b/../c?q=%41+1&r=/s HTTP/1.1");
  EXPECT_THAT(requests[0].Lines("Referer"), ElementsAre("Referer: " + url));
}

TEST_F(Exchange, CookiesAreStoredThenSentOnce) {
  const std::string padding(2000, 'p');
  RawServer server([&padding](const RawRequest& request) -> std::optional<std::string> {
    if (request.requestLine.starts_with("GET /first")) {
      // The first value contains an equals sign, so only the first one may separate name and
      // value; the second header name is in lower case and has to be recognized all the same.
      return Reply("200 OK", "Set-Cookie: SID=ab=c; path=/\r\nset-cookie: lang=zh\r\n", "1");
    }
    if (request.requestLine.starts_with("GET /big")) {
      // Far more header text than the original fixed buffer held; the cookie is at the end.
      return Reply("200 OK", "X-Pad: " + padding + "\r\nSet-Cookie: late=yes\r\n", "2");
    }
    return Reply("200 OK", "", "3");
  });
  Text rawHeaders;
  EXPECT_EQ(AsText(TimedFetch(server.Url("/first"), "", "", "", "", "", "", kLimit)), "1");
  EXPECT_EQ(AsText(TimedFetch(server.Url("/big"), "", "", "", "", "", "", kLimit, &rawHeaders)),
            "2");
  // More than the padding alone, so the header text was not cut on its way to the caller.
  EXPECT_GT(rawHeaders.size(), 2000u);
  // The line breaks on both sides show that the last header arrived as a whole line of its own.
  EXPECT_NE(rawHeaders.find("\r\nSet-Cookie: late=yes\r\n"), std::string::npos);
  EXPECT_EQ(AsText(TimedFetch(server.Url("/next"), "", "", "", "", "", "", kLimit)), "3");

  const auto requests = server.Requests();
  ASSERT_EQ(requests.size(), 3u);
  // Nothing had been stored when the first request went out.
  EXPECT_THAT(requests[0].Lines("Cookie"), IsEmpty());
  EXPECT_THAT(CookiePairs(requests[1]), ElementsAre("SID=ab=c", "lang=zh"));
  // Three cookies still travel on one Cookie line; CookiePairs would hide a second one.
  EXPECT_EQ(requests[2].Lines("Cookie").size(), 1u);
  // The cookie behind the long padding was stored as well, not just shown in the raw headers.
  EXPECT_THAT(CookiePairs(requests[2]), ElementsAre("SID=ab=c", "lang=zh", "late=yes"));
}

TEST_F(Exchange, CookieStoreFollowsPathsAndExpiry) {
  RawServer server([](const RawRequest& request) -> std::optional<std::string> {
    // k has no path and so belongs to /dir, where this page lies; gone is set for the whole site.
    if (request.requestLine.starts_with("GET /dir/page")) {
      return Reply("200 OK", "Set-Cookie: k=v\r\nSet-Cookie: gone=1; Path=/\r\n", "");
    }
    if (request.requestLine.starts_with("GET /dir/drop")) {
      // A cookie is identified by its path as well as its name, so the removal has to repeat
      // Path=/ to hit the one set earlier.
      return Reply("200 OK", "Set-Cookie: gone=; Max-Age=0; Path=/\r\n", "");
    }
    return Reply("200 OK", "", "");
  });
  // The order matters, as the checks below go by position: 1 is /dir/other, 2 is /elsewhere, which
  // lies outside /dir, and 4 is the request after the removal. Request 3 is the one whose reply
  // removes the cookie.
  for (const char* path : {"/dir/page", "/dir/other", "/elsewhere", "/dir/drop", "/dir/last"}) {
    TimedFetch(server.Url(path), "", "", "", "", "", "", kLimit);
  }
  const auto requests = server.Requests();
  ASSERT_EQ(requests.size(), 5u);
  // A cookie without a path belongs to the page's directory, once, not also to "/".
  EXPECT_THAT(CookiePairs(requests[1]), ElementsAre("gone=1", "k=v"));
  EXPECT_THAT(CookiePairs(requests[2]), ElementsAre("gone=1"));
  // An expired cookie stays gone.
  EXPECT_THAT(CookiePairs(requests[4]), ElementsAre("k=v"));
}

TEST_F(Exchange, RedirectIsFollowedWithItsCookie) {
  RawServer server([](const RawRequest& request) -> std::optional<std::string> {
    if (request.requestLine.starts_with("GET /start")) {
      // The cookie comes with the redirect itself, so it has to be stored before the next request
      // is built.
      return Reply("302 Found", "Location: /next\r\nSet-Cookie: r=1\r\n", "moved");
    }
    return Reply("200 OK", "X-Final: yes\r\n", "done");
  });
  Text rawHeaders;
  EXPECT_EQ(AsText(TimedFetch(server.Url("/start"), "", "", "", "", "", "", kLimit, &rawHeaders)),
            "done");
  // The caller gets the headers of the final reply only, without those of the redirect that led
  // there.
  EXPECT_TRUE(rawHeaders.starts_with("HTTP/1.1 200 OK\r\n")) << rawHeaders;
  EXPECT_EQ(rawHeaders.find("302"), std::string::npos);
  const auto requests = server.Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].requestLine, "GET /next HTTP/1.1");
  EXPECT_THAT(requests[1].Lines("Cookie"), ElementsAre("Cookie: r=1"));
}

// A Location's "user:pw@" names no host, and what identifies the caller to its own site (its
// Authorization and Cookie lines) never goes to another port or host.
TEST_F(Exchange, RedirectWithUserInformationGoesToItsHostWithoutTheCallersLines) {
  RawServer other([](const RawRequest&) { return Reply("200 OK", "", "done"); });
  const std::string location = "http://user:pw@127.0.0.1:" + std::to_string(other.Port()) + "/next";
  RawServer first([&location](const RawRequest&) {
    return Reply("302 Found", "Location: " + location + "\r\n", "moved");
  });
  const Text mine = "Authorization: Basic bWU6c2VjcmV0\r\nCookie: mine=1\r\n";
  EXPECT_EQ(AsText(TimedFetch(first.Url("/start"), "", "", "", "", mine, "", kLimit)), "done");
  ASSERT_EQ(first.Requests().size(), 1u);
  // Shows that the line did go to the site it was meant for, so its absence from the second
  // request comes from the redirect.
  EXPECT_THAT(first.Requests()[0].Lines("Authorization"),
              ElementsAre("Authorization: Basic bWU6c2VjcmV0"));
  const auto requests = other.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].requestLine, "GET /next HTTP/1.1");
  // Rules out two sources: the caller's own line, and credentials made from the user information
  // in the Location.
  EXPECT_THAT(requests[0].Lines("Authorization"), IsEmpty());
  EXPECT_THAT(requests[0].Lines("Cookie"), IsEmpty());
}

TEST_F(Exchange, EndlessRedirectsFail) {
  RawServer server(
      [](const RawRequest&) { return Reply("302 Found", "Location: /again\r\n", ""); });
  // The last redirect reply is not handed over as a page; running out of redirects is a failure.
  EXPECT_THAT(TimedFetch(server.Url("/again"), "", "", "", "", "", "", kLimit), IsEmpty());
  // The first request is not a redirect, so a limit of n allows n + 1 requests.
  EXPECT_EQ(server.Requests().size(), static_cast<size_t>(kMaxRedirects + 1));
}

TEST_F(Exchange, RawHeadersAreLinesEndedByCrLf) {
  RawServer server([](const RawRequest&) {
    // The lines end in a bare LF, which is accepted; the raw headers are then given back with
    // CRLF.
    return std::optional<std::string>("HTTP/1.1 200 OK\nX-A: 1\nContent-Length: 2\n\nhi");
  });
  // Filled beforehand to show that the fetch replaces the text and does not append to it.
  Text rawHeaders = "old";
  EXPECT_EQ(AsText(TimedFetch(server.Url("/"), "", "", "", "", "", "", kLimit, &rawHeaders)), "hi");
  // The blank line that ends the header block is not part of the text.
  EXPECT_EQ(rawHeaders, "HTTP/1.1 200 OK\r\nX-A: 1\r\nContent-Length: 2\r\n");
}

struct BodyCase {
  const char* name;
  std::string (*reply)();  // built when the case runs: some are tens of megabytes
  // An empty string also stands for a failed fetch, as TimedFetch returns no bytes in both cases.
  std::string expected;
};

void PrintTo(const BodyCase& c, std::ostream* os) {
  *os << c.name;
}

// Header lines of 8 KiB each, about bytes in all.
std::string ManyHeaderLines(size_t bytes) {
  std::string lines;
  // Stops at the first line that reaches the size, so the result may run over by part of a line
  // but never falls short. A line takes about 8204 bytes, so 64 KiB needs eight of them.
  for (int i = 0; lines.size() < bytes; ++i) {
    lines += "X-Line-" + std::to_string(i) + ": " + std::string(8192, 'h') + "\r\n";
  }
  return lines;
}

// One byte over the limit, the smallest body that has to be refused.
std::string OverCap() {
  return std::string(kMaxBodyBytes + 1, 'b');
}

// Strings with a zero byte are given their length, as a literal would otherwise end there. The
// body over the cap comes twice: once with a Content-Length that announces it, and once ended by
// the close, where only counting the bytes can find it out. CutShortFails promises 100 bytes and
// sends 10. In HugeHeaderBlockFails the extra lines alone reach kMaxHeaderBytes, and the status
// line takes the block past it.
const BodyCase kBodyCases[] = {
    {"EmptyBodyIsEmpty", [] { return Reply("200 OK", "", ""); }, ""},
    {"ServerErrorBodyIsTheReply", [] { return Reply("500 Internal Server Error", "", "oops"); },
     "oops"},
    {"NotFoundBodyIsTheReply", [] { return Reply("404 Not Found", "", "none"); }, "none"},
    {"ZeroByteKept", [] { return Reply("200 OK", "", std::string("a\0b", 3)); },
     std::string("a\0b", 3)},
    {"CutShortFails",
     [] { return std::string("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nonly ten.."); }, ""},
    {"OverCapWithLengthFails", [] { return Reply("200 OK", "", OverCap()); }, ""},
    {"OverCapUntilCloseFails",
     [] { return "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + OverCap(); }, ""},
    {"LargeHeaderBlockKept", [] { return Reply("200 OK", ManyHeaderLines(64 * 1024), "body"); },
     "body"},
    {"HugeHeaderBlockFails",
     [] { return Reply("200 OK", ManyHeaderLines(kMaxHeaderBytes), "body"); }, ""},
    {"ZeroByteInHeaderFails",
     [] { return Reply("200 OK", std::string("X-Z: a\0b\r\n", 10), "body"); }, ""},
    {"NotHttpFails", [] { return std::string("garbage\r\n\r\n"); }, ""},
};

class ReplyBody : public Exchange, public ::testing::WithParamInterface<BodyCase> {};

TEST_P(ReplyBody, ComesBackAsExpected) {
  const BodyCase& c = GetParam();
  // The reply is built inside the handler, so the large ones exist only while their case runs.
  RawServer server([&c](const RawRequest&) { return std::optional<std::string>(c.reply()); });
  const ByteBuffer body = TimedFetch(server.Url("/"), "", "", "", "", "", "", kLimit);
  // The sizes are compared first because the check of the contents says only true or false, which
  // keeps megabytes out of the log.
  EXPECT_EQ(body.size(), c.expected.size());
  EXPECT_TRUE(AsText(body) == c.expected);
}

INSTANTIATE_TEST_SUITE_P(Table, ReplyBody, ::testing::ValuesIn(kBodyCases),
                         [](const auto& info) { return std::string(info.param.name); });

struct AuthCase {
  const char* name;
  const char* user;
  const char* password;
  // Whole header lines, compared as sent.
  std::vector<std::string> authorization;  // lines sent on the retry, empty when none
};

void PrintTo(const AuthCase& c, std::ostream* os) {
  *os << c.name;
}

// A user name made only of spaces counts as none, but a name with other characters keeps its
// leading space, which therefore changes the encoded value.
const AuthCase kAuthCases[] = {
    {"UserAndPassword", "user", "pw", {"Authorization: Basic dXNlcjpwdw=="}},
    {"BlankUserSendsNothing", "   ", "", {}},
    {"UserKeptWithItsSpaces", " u", "p", {"Authorization: Basic IHU6cA=="}},
};

class Credentials : public Exchange, public ::testing::WithParamInterface<AuthCase> {};

TEST_P(Credentials, AnswerTheChallenge) {
  const AuthCase& c = GetParam();
  RawServer server([](const RawRequest& request) -> std::optional<std::string> {
    // Challenges each request that brings no credentials, so "welcome" can only be reached by
    // answering the 401.
    if (request.Lines("Authorization").empty()) {
      return Reply("401 Unauthorized", "WWW-Authenticate: Basic realm=\"r\"\r\n", "denied");
    }
    return Reply("200 OK", "", "welcome");
  });
  const Text body = AsText(TimedFetch(server.Url("/"), "", "", c.user, c.password, "", "", kLimit));
  const auto requests = server.Requests();
  ASSERT_FALSE(requests.empty());
  // Credentials are never sent before the server asks.
  EXPECT_THAT(requests[0].Lines("Authorization"), IsEmpty());
  // Without a user there is nothing to answer with, so the 401 is final and its body is the
  // result.
  if (c.authorization.empty()) {
    EXPECT_EQ(body, "denied");
    EXPECT_EQ(requests.size(), 1u);
  } else {
    EXPECT_EQ(body, "welcome");
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_THAT(requests[1].Lines("Authorization"), ElementsAreArray(c.authorization));
  }
}

INSTANTIATE_TEST_SUITE_P(Table, Credentials, ::testing::ValuesIn(kAuthCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Exchange, ProxyCarriesPlainHttpOnly) {
  RawServer proxy([](const RawRequest&) { return Reply("200 OK", "", "via proxy"); });
  const std::string proxyAddress = "127.0.0.1:" + std::to_string(proxy.Port());
  // Names under .invalid never resolve, so a reply shows that the name was left to the proxy and
  // not looked up here.
  EXPECT_EQ(AsText(TimedFetch("http://directory.invalid/x?p=1", "", proxyAddress, "", "", "", "",
                              kLimit)),
            "via proxy");
  const auto requests = proxy.Requests();
  ASSERT_EQ(requests.size(), 1u);
  // A proxy is sent the whole URL in the request line, where a server gets only the path.
  EXPECT_EQ(requests[0].requestLine, "GET http://directory.invalid/x?p=1 HTTP/1.1");

  // A blank proxy means a direct connection.
  RawServer direct([](const RawRequest&) { return Reply("200 OK", "", "direct"); });
  EXPECT_EQ(AsText(TimedFetch(direct.Url("/"), "", "   ", "", "", "", "", kLimit)), "direct");
}

TEST_F(Exchange, UnusableRequestsSendNothing) {
  // Would answer "x" to whatever reaches it, so an empty result means that the request was not
  // made.
  RawServer server([](const RawRequest&) { return Reply("200 OK", "", "x"); });
  const std::string base = server.Url("");
  // In turn: a line break that would start a header of its own, a space and a control character,
  // user information in front of the host, and a port above 65535.
  for (const std::string& url :
       {base + "/a\r\nX-Injected: 1", base + "/a b\x01", std::string("http://127.0.0.1@evil:1/"),
        std::string("http://127.0.0.1:99999/")}) {
    EXPECT_THAT(TimedFetch(url, "", "", "", "", "", "", kLimit), IsEmpty()) << url;
  }
  // The first two URLs name this server, so they were turned down before sending; the other two
  // point elsewhere and are covered by their empty results.
  EXPECT_THAT(server.Requests(), IsEmpty());
}

// Only a record that starts with "Quillon" is a request. "Quillon_OK" marks a finished one, so
// handing it in again must neither fetch nor change it.
TEST(HttpTransaction, LeavesForeignRecordsAlone) {
  HttpTransaction(nullptr);  // no record: nothing happens

  FetchRecord record;
  record.WriteText("Quillon_OK");
  record.WriteText("http://127.0.0.1:1/");
  HttpTransaction(&record);
  // Writing leaves the position at the end, so the record has to be rewound before it is read from
  // its first field.
  record.Rewind();
  EXPECT_EQ(record.ReadText(), "Quillon_OK");
  EXPECT_EQ(record.ReadText(), "http://127.0.0.1:1/");
}

TEST(HttpTransaction, OtherVerbsLeaveTheRecordEmpty) {
  RawServer server([](const RawRequest&) { return Reply("200 OK", "", "x"); });
  // The verb has to match as a whole: neither a leading space nor extra letters after POST are
  // overlooked.
  for (const char* verb : {"PUT", "HEAD", " GET", "POSTX"}) {
    FetchRecord record;
    record.WriteText("Quillon");
    record.WriteText(server.Url("/"));
    record.WriteText(verb);
    HttpTransaction(&record);
    // The request fields are removed too, so the caller cannot take its own URL for a reply.
    EXPECT_TRUE(record.Empty()) << verb;
  }
  EXPECT_THAT(server.Requests(), IsEmpty());
}

TEST(HttpTransaction, WritesTheReplyIntoTheRecord) {
  RawServer server([](const RawRequest&) { return Reply("200 OK", "", "page"); });
  FetchRecord record;
  record.WriteText("Quillon");
  record.WriteText(server.Url("/"));  // the later fields are missing and read as empty
  HttpTransaction(&record);
  record.Rewind();
  // A finished record holds three fields that must be read in this order: the mark, the raw
  // headers as text and the body as bytes.
  EXPECT_EQ(record.ReadText(), "Quillon_OK");
  EXPECT_TRUE(record.ReadText().starts_with("HTTP/1.1 200 OK\r\n"));
  EXPECT_EQ(record.ReadBytes(), (ByteBuffer{'p', 'a', 'g', 'e'}));
}

}  // namespace
}  // namespace qorvex
