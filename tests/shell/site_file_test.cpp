// The site file: what Notepad saves is read, every fault is named with its file and line, and
// the command line wins over the file.
#include "shell/site_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

#include "collect/front_options.h"
#include "tests/support/files.h"
#include "tests/support/test_certificates.h"

namespace qorvex {
namespace {

namespace fs = std::filesystem;

// In C++20 u8string() gives char8_t characters, which do not convert to std::string, so they are
// copied over one by one. The error messages are compared as UTF-8, and path.string() would
// instead use the ANSI code page on Windows, where a name such as 其他 could be lost.
std::string Utf8Of(const fs::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

// One accepted file. The expect function is applied to a default FrontOptions, so a row writes
// down just what its bytes change; an empty function says that the result must equal the defaults.
struct GoodFile {
  const char* name;
  std::string bytes;
  std::function<void(FrontOptions&)> expect;  // changes from the defaults
};

// 站点 and 公司 in code page 936, for files saved as ANSI on a Chinese Windows.
constexpr char kSiteGbk[] = "\xD5\xBE\xB5\xE3";
// Neither constant can pass for UTF-8: here B9 is a continuation byte and cannot begin a
// character, and in 站点 the same holds for the third byte, B5. This one goes into a value and not
// just into a comment, so the row using it also checks that the address comes out converted to
// UTF-8.
constexpr char kCompanyGbk[] = "\xB9\xAB\xCB\xBE";

// Each name becomes part of a test name, so it has to be unique and made of letters and digits.
// Rows whose function is empty still matter: a key with nothing after its equals sign has to be
// accepted and leave the default alone.
const GoodFile kGoodFiles[] = {
    {"Empty", "", [](FrontOptions&) {}},
    {"EveryKeyUtf8",
     "; 站点\n[site]\nsearch-url=http://dir.example:81/scom?kw=\ncompany-base=http://co.example/\n"
     "link-marker=co.example/\n[network]\nproxy=p.example:3128\nretries=3\nmax-rate=2.5\n",
     [](FrontOptions& o) {
       // ca-file is left out of this row because its value must name a usable certificate, which
       // needs a real file; ARelativeCaFileIsBesideTheFile covers it.
       o.searchUrl = "http://dir.example:81/scom?kw=";
       o.companyBase = "http://co.example/";
       o.linkMarker = "co.example/";
       o.fetch.proxy = "p.example:3128";
       o.fetch.retries = 3;
       o.fetch.maxRate = 2.5;
     }},
    {"ByteOrderMark", "\xEF\xBB\xBF[network]\r\nretries=2\r\n",
     [](FrontOptions& o) { o.fetch.retries = 2; }},
    {"ByteOrderMarkBeforeAComment", "\xEF\xBB\xBF; 网络\r\n[network]\r\nretries=4\r\n",
     [](FrontOptions& o) { o.fetch.retries = 4; }},
    {"Gbk",
     std::string("; ") + kSiteGbk + "\r\n[site]\r\nsearch-url=http://" + kCompanyGbk +
         ".example/scom?kw=\r\n",
     [](FrontOptions& o) { o.searchUrl = "http://公司.example/scom?kw="; }},
    {"IndentedUpperCaseQuotedWithInlineComment",
     "[Site]\n  Search-URL = \"http://a.example/scom?kw=\"   ; ours\n\t[NETWORK]\n\tretries = 1\n",
     [](FrontOptions& o) {
       // The quotes are dropped, and so is the blank and the comment after them. Section and key
       // names match in either case, and blanks or tabs before them do not count.
       o.searchUrl = "http://a.example/scom?kw=";
       o.fetch.retries = 1;
     }},
    {"EmptyValuesKeepTheDefaults",
     "[site]\nsearch-url=\ncompany-base=\nlink-marker=\n[network]\nproxy=\nca-file=\nretries=\n"
     "max-rate=\n",
     [](FrontOptions&) {}},
    {"ALongComment", "; " + std::string(500, 'x') + "\n[network]\nretries=5\n",
     [](FrontOptions& o) { o.fetch.retries = 5; }},
    {"NoEndOfLineAtTheEnd", "[network]\nmax-rate=7", [](FrontOptions& o) { o.fetch.maxRate = 7; }},
    {"ALongAddressAndASemicolonInIt",
     "[site]\nsearch-url=http://a.example/" + std::string(300, 'x') + ";y/scom?kw= ; ours\n",
     [](FrontOptions& o) {
       // A semicolon begins a comment when a blank stands before it. The one in ";y" follows an x
       // directly and stays in the address, while " ; ours" is cut off. The 300 characters check
       // that a long value is not cut short.
       o.searchUrl = "http://a.example/" + std::string(300, 'x') + ";y/scom?kw=";
     }},
    {"SectionWithAComment", "[network] ; 网络\nretries=6\n",
     [](FrontOptions& o) { o.fetch.retries = 6; }},
};

class GoodSiteFiles : public ::testing::TestWithParam<GoodFile> {};

TEST_P(GoodSiteFiles, AreRead) {
  const GoodFile& c = GetParam();
  // The bytes are handed over directly, so nothing has to exist at this path.
  const SiteFile file = ParseSiteFile(c.bytes, "/cfg/qorvex.ini");
  // This must stop the test: a refused file gives default options, so a row that expects the
  // defaults would pass the comparison below even though its file was refused.
  ASSERT_TRUE(file.ok) << file.error;
  FrontOptions expected;
  c.expect(expected);
  EXPECT_TRUE(file.options == expected);
  // Already covered by the comparison above, but that one reports just "false" on a failure; this
  // one prints both addresses.
  EXPECT_EQ(file.options.searchUrl, expected.searchUrl);
}

INSTANTIATE_TEST_SUITE_P(Table, GoodSiteFiles, ::testing::ValuesIn(kGoodFiles),
                         [](const auto& info) { return std::string(info.param.name); });

// One refused file. The message may stop before the end of the real error, as the test compares
// the beginning only; BadProxy, for example, ends at 无效 and leaves the explanation after it open.
struct BadFile {
  const char* name;
  std::string bytes;
  std::string message;  // after "配置文件 /cfg/qorvex.ini "
};

const BadFile kBadFiles[] = {
    {"UnknownKey", "[network]\nretries=1\nfoo=2\n",
     "第3行：未知的键 foo（[network] 节可用的键：proxy、ca-file、retries、max-rate）"},
    {"UnknownEmptySection", "[site]\n[sites]\n",
     "第2行：未知的节 [sites]（可用的节：[site]、[network]）"},
    {"KeyInAnUnknownSection", "; x\n[proxy]\nhost=a:1\n", "第2行：未知的节 [proxy]"},
    {"BadValue", "[network]\nretries=11\n", "第2行：retries 的值“11”无效：应为 0 到 10 的整数"},
    {"BadProxy", "[network]\r\nproxy=http://p:1\r\n", "第2行：proxy 的值“http://p:1”无效"},
    {"BadRate", "[network]\nmax-rate=fast\n", "第2行：max-rate 的值“fast”无效"},
    {"BadSearchUrl", "[site]\nsearch-url=dir.example/scom?kw=\n",
     "第2行：search-url 的值“dir.example/scom?kw=”无效"},
    {"MissingCaFile", "[network]\nca-file=none.pem\n",
     "第2行：ca-file 的值“none.pem”无效：证书文件不可用"},
    {"KeyInTheWrongSection", "[site]\nretries=1\n", "第2行：键 retries 应写在 [network] 节中"},
    {"KeyBeforeAnySection", "search-url=http://a/scom?kw=\n",
     "第1行：键 search-url 应写在 [site] 节中"},
    {"RepeatedKey", "[network]\nretries=1\n\nRetries=2\n", "第4行：键 retries 重复（第2行已给出）"},
    {"NoEquals", "[site]\nsearch-url http://a/scom?kw=\n", "第2行：未知的键 search-url http"},
    {"NotAKeyAtAll", "[site]\n\njust words\n", "第3行：应为“键=值”的形式"},
    {"UnclosedSection", "[network\nretries=1\n", "第1行：节名缺少“]”"},
    {"SyntaxBeforeABadValue", "[network]\nwords\nretries=x\n", "第2行：应为“键=值”的形式"},
    {"BadValueBeforeSyntax", "[network]\nretries=x\nwords\n", "第2行：retries 的值“x”无效"},
    {"TextAfterASection", "[site] x\n", "第1行：节名之后不应再有文字"},
    {"NoKeyName", "[network]\n = 3\n", "第2行：“=”之前缺少键名"},
    {"UnknownKeyInAnUnknownSectionAfterAGoodOne", "[network]\nretries=1\n[misc]\nfoo=1\n",
     "第3行：未知的节 [misc]"},
    {"Utf16", std::string("\xFF\xFE[\0s\0", 6), "以 Unicode（UTF-16）保存"},
    {"ZeroByte", std::string("[site]\n\0\n", 9), "第2行：含有零字节"},
    {"GbkBadValue", std::string("; ") + kSiteGbk + "\n[network]\nretries=" + kSiteGbk + "\n",
     "第3行：retries 的值“站点”无效"},
};

class BadSiteFiles : public ::testing::TestWithParam<BadFile> {};

TEST_P(BadSiteFiles, AreRefusedWithFileLineAndFault) {
  const BadFile& c = GetParam();
  const SiteFile file = ParseSiteFile(c.bytes, "/cfg/qorvex.ini");
  EXPECT_FALSE(file.ok);
  const std::string head = "配置文件 /cfg/qorvex.ini ";
  // substr clips to the error's length, so an error shorter than expected fails the comparison
  // without throwing. The streamed text shows the whole error, including the part that is not
  // compared.
  EXPECT_EQ(file.error.substr(0, head.size() + c.message.size()), head + c.message) << file.error;
  // Several rows, such as UnknownKey with its retries=1, hold a good setting before the fault; it
  // must not be left half applied.
  EXPECT_TRUE(file.options == FrontOptions{}) << "a refused file gives nothing";
}

INSTANTIATE_TEST_SUITE_P(Table, BadSiteFiles, ::testing::ValuesIn(kBadFiles),
                         [](const auto& info) { return std::string(info.param.name); });

// A certificate beside the file is found from the file's folder, wherever the program started.
TEST(SiteFile, ARelativeCaFileIsBesideTheFile) {
  const testing::TempDir dir("qorvex-site-file");
  ASSERT_FALSE(dir.path().empty());
  // A real certificate is needed, since a ca-file that cannot be used makes the whole file
  // refused.
  testing::WriteFile(dir / "ca.pem", testing::kSelfSignedCaPem);
  testing::WriteFile(dir / "qorvex.ini", "[network]\nca-file=ca.pem\n");
  const SiteFile file = ReadSiteFile(dir / "qorvex.ini");
  ASSERT_TRUE(file.ok) << file.error;
  // The value written was just "ca.pem", so the folder in the result can only come from the place
  // of the site file. Comparing as paths ignores which kind of slash Windows uses.
  EXPECT_EQ(fs::path(file.options.fetch.caFile), dir / "ca.pem");
}

TEST(SiteFile, AFileThatCannotBeReadIsNamed) {
  const testing::TempDir dir("qorvex-site-file");
  ASSERT_FALSE(dir.path().empty());
  const SiteFile missing = ReadSiteFile(dir / "none.ini");
  EXPECT_FALSE(missing.ok);
  EXPECT_EQ(missing.error, "配置文件 " + Utf8Of(dir / "none.ini") + " 不存在");
  // A folder exists but cannot be read as a file, so it gets its own message and is not reported
  // as missing.
  const SiteFile folder = ReadSiteFile(dir.path());
  EXPECT_FALSE(folder.ok);
  EXPECT_EQ(folder.error, "配置文件 " + Utf8Of(dir.path()) + " 是一个文件夹");
}

// What the command line gives wins: the network keys one by one, the site as one whole, so that
// a search address given alone brings its own company pages rather than the file's.
TEST(SiteFile, TheCommandLineWins) {
  // No link-marker is given, so the rows expect one that is worked out: "file.example/", the host
  // of the search address, and not the "co.file.example/" of the company base.
  const SiteFile file = ParseSiteFile(
      "[site]\nsearch-url=http://file.example/scom?kw=\ncompany-base=http://co.file.example/\n"
      "[network]\nproxy=p.example:1\nretries=3\nmax-rate=9\n",
      "qorvex.ini");
  ASSERT_TRUE(file.ok) << file.error;

  // Each row gives the options typed and the outcome after merging. The last row shows the site
  // treated as a whole: a link marker alone on the line sets aside the file's search address and
  // company base, and both return to the SiteConfig defaults, while the file's network keys stay.
  const struct {
    const char* name;
    std::vector<std::pair<FrontOption, std::string>> line;
    std::string searchUrl, companyBase, linkMarker;  // as SiteConfigFrom gives them
    std::string proxy;
    int retries;
    double maxRate;
  } rows[] = {
      {"nothing on the line",
       {},
       "http://file.example/scom?kw=",
       "http://co.file.example/",
       "file.example/",
       "p.example:1",
       3,
       9},
      {"one network key",
       {{FrontOption::Retries, "0"}},
       "http://file.example/scom?kw=",
       "http://co.file.example/",
       "file.example/",
       "p.example:1",
       0,
       9},
      {"a search address alone",
       {{FrontOption::SearchUrl, "http://line.example:8/scom?kw="}},
       "http://line.example:8/scom?kw=",
       "http://line.example:8/",
       "line.example:8/",
       "p.example:1",
       3,
       9},
      {"a link marker alone",
       {{FrontOption::LinkMarker, "www.x/"}},
       SiteConfig{}.searchUrlPrefix,
       SiteConfig{}.companyPageBase,
       "www.x/",
       "p.example:1",
       3,
       9},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    FrontOptions line;
    // The options alone cannot show what was typed, because a typed value may equal its default;
    // this set carries that knowledge into the merge.
    std::set<FrontOption> given;
    for (const auto& [option, value] : row.line) {
      // An empty string means the value was accepted; otherwise the returned text appears in the
      // failure.
      ASSERT_EQ(ApplyFrontOption(option, value, line), "");
      given.insert(option);
    }
    const FrontOptions merged = CommandLineOverFile(file, line, given);
    const SiteConfig site = SiteConfigFrom(merged);
    EXPECT_EQ(site.searchUrlPrefix, row.searchUrl);
    EXPECT_EQ(site.companyPageBase, row.companyBase);
    EXPECT_EQ(site.companyLinkMarker, row.linkMarker);
    EXPECT_EQ(merged.fetch.proxy, row.proxy);
    EXPECT_EQ(merged.fetch.retries, row.retries);
    EXPECT_EQ(merged.fetch.maxRate, row.maxRate);
  }
}

// Beside the program first, then the user's folder; a file named on the command line instead of
// both, and then it must exist.
TEST(SiteFile, WhichFileIsRead) {
  // The steps build on one another in the same folders: files written earlier stay in place, and
  // their differing retries values show which file was read. Moving a step changes what the later
  // ones prove.
  const testing::TempDir dir("qorvex-site-file");
  ASSERT_FALSE(dir.path().empty());
  fs::create_directories(dir / "program");
  fs::create_directories(dir / "user");
  fs::create_directories(dir / "其他");
  const SiteFilePlaces places{dir / "program", dir / "user"};
  const FrontOptions noLine;

  // Having no file in either place is not an error: the result is good, names no file and keeps
  // the defaults.
  const SiteSettings none = SettingsWithSiteFile(noLine, {}, "", places);
  EXPECT_TRUE(none.ok);
  EXPECT_TRUE(none.file.empty());
  EXPECT_TRUE(none.options == noLine);

  testing::WriteFile(dir / "user" / "qorvex.ini", "[network]\nretries=1\n");
  const SiteSettings user = SettingsWithSiteFile(noLine, {}, "", places);
  ASSERT_TRUE(user.ok) << user.error;
  EXPECT_EQ(user.file, dir / "user" / "qorvex.ini");
  EXPECT_EQ(user.options.fetch.retries, 1);

  // The template as the zip ships it sets nothing: the user's own file still counts.
  testing::WriteFile(dir / "program" / "qorvex.ini", "; 模板\n[site]\n;search-url=\n[network]\n");
  const SiteSettings template_ = SettingsWithSiteFile(noLine, {}, "", places);
  ASSERT_TRUE(template_.ok) << template_.error;
  EXPECT_EQ(template_.file, dir / "user" / "qorvex.ini");
  EXPECT_EQ(template_.options.fetch.retries, 1);

  // The user's file still says 1, so a 2 here shows that the program's folder comes first once its
  // file sets something.
  testing::WriteFile(dir / "program" / "qorvex.ini", "[network]\nretries=2\n");
  const SiteSettings beside = SettingsWithSiteFile(noLine, {}, "", places);
  ASSERT_TRUE(beside.ok) << beside.error;
  EXPECT_EQ(beside.file, dir / "program" / "qorvex.ini");
  EXPECT_EQ(beside.options.fetch.retries, 2);

  const fs::path other = dir / "其他" / "站点.ini";
  testing::WriteFile(other, "[network]\nretries=4\n");
  // Both standard files are still there with 2 and 1, so 4 can only come from the named file. Its
  // Chinese folder and file names check that the argument is read as UTF-8.
  const SiteSettings named = SettingsWithSiteFile(noLine, {}, Utf8Of(other), places);
  ASSERT_TRUE(named.ok) << named.error;
  EXPECT_EQ(named.options.fetch.retries, 4);

  // Two good files remain in the standard places, yet a named file that is missing is an error and
  // not a reason to fall back on them.
  const SiteSettings missing =
      SettingsWithSiteFile(noLine, {}, Utf8Of(dir / "其他" / "none.ini"), places);
  EXPECT_FALSE(missing.ok);
  EXPECT_EQ(missing.error, "配置文件 " + Utf8Of(dir / "其他" / "none.ini") + " 不存在");

  // The user's file is still good, but a faulty file beside the program is reported and not
  // skipped in its favour.
  testing::WriteFile(dir / "program" / "qorvex.ini", "[network]\nretries=2\nbad\n");
  const SiteSettings refused = SettingsWithSiteFile(noLine, {}, "", places);
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.error,
            "配置文件 " + Utf8Of(dir / "program" / "qorvex.ini") + " 第3行：应为“键=值”的形式");
}

// The template the zip puts beside the programs changes nothing as it stands, also as the zip
// packs it (a byte order mark and CR LF), and every example in it is a good value.
TEST(SiteFile, TheShippedTemplateSetsNothingAndItsExamplesAreGood) {
  const std::string shipped = testing::ReadFile(QORVEX_SITE_FILE_TEMPLATE);
  // An empty text would pass the loop that checks that nothing is set.
  ASSERT_FALSE(shipped.empty());
  std::string packed = "\xEF\xBB\xBF";
  std::string uncommented;
  for (size_t at = 0; at < shipped.size();) {
    // For a last line without a line feed, find gives npos and min turns it into the size. With
    // "a\nb" the second line runs from 2 to 3, then at becomes 4 and the loop ends.
    const size_t end = std::min(shipped.find('\n', at), shipped.size());
    const std::string line = shipped.substr(at, end - at);
    at = end + 1;
    packed += line + "\r\n";
    bool example = false;
    for (const FrontOptionDef& option : FrontOptionDefs()) {
      // Searching with rfind from position 0 tests just the start of the line. ";retries = 3" is
      // an example and loses its semicolon below; a remark such as "; retries" stays a comment.
      example = example || line.rfind(";" + std::string(option.longName) + " =", 0) == 0;
    }
    uncommented += (example ? line.substr(1) : line) + "\n";
  }
  for (const std::string& bytes : {shipped, packed}) {
    const SiteFile file = ParseSiteFile(bytes, "qorvex.ini");
    ASSERT_TRUE(file.ok) << file.error;
    // Checking the given keys is stricter than comparing options, which would miss a key written
    // out with its default value.
    EXPECT_TRUE(file.given.empty());
  }

  const testing::TempDir dir("qorvex-site-template");
  ASSERT_FALSE(dir.path().empty());
  testing::WriteFile(dir / "ca.pem", testing::kSelfSignedCaPem);
  testing::WriteFile(dir / "qorvex.ini", uncommented);
  const SiteFile examples = ReadSiteFile(dir / "qorvex.ini");
  ASSERT_TRUE(examples.ok) << examples.error;
  // A repeated key is refused, so equal counts mean one example for each option; an option without
  // an example makes the count fall short.
  EXPECT_EQ(examples.given.size(), FrontOptionDefs().size()) << "an example for every key";
}

// Beside this very program, and the user's own folder named after it.
TEST(SiteFile, ThisProgramsPlaces) {
  const SiteFilePlaces places = SiteFilePlaces::ForThisProgram();
  ASSERT_FALSE(places.programFolder.empty());
  EXPECT_TRUE(fs::exists(places.programFolder / "tests_shell") ||
              fs::exists(places.programFolder / "tests_shell.exe"))
      << places.programFolder;
  // filename() is empty for a path ending in a slash, so this also checks that the folder has
  // none.
  EXPECT_EQ(places.userFolder.filename(), "qorvex") << places.userFolder;
  EXPECT_TRUE(places.userFolder.is_absolute()) << places.userFolder;
}

}  // namespace
}  // namespace qorvex
