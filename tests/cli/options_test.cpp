/*
 * Pins what a command line turns into and what it is refused for, mostly through two tables of
 * arguments run by parameterised tests. Valid cases describe their result as edits to a default
 * CliOptions, while error cases give a fragment the message has to contain. The single tests after
 * them cover batch keyword lines, site settings, output paths and file names, journal companions
 * and the progress text. Strings are UTF-8, except for deliberately broken bytes and the progress
 * panels, which are given in GBK. No test changes state that another one reads, so their order
 * doesn't matter.
 */
#include "cli/options.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "cli/harvest.h"
#include "cli/progress.h"

namespace qorvex::cli {
namespace {

// The callback receives a default CliOptions and edits it into the expected result, so a case
// lists just what differs. An empty callback means parsing must end at the defaults, as in
// EncodingGbk, where GBK given after utf-8 lands back on the default encoding.
struct ValidCase {
  const char* name;
  std::vector<std::string> args;
  std::function<void(CliOptions&)> expect;  // changes from the defaults
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// ValidCase. Without it a failing case would be printed as raw bytes.
void PrintTo(const ValidCase& c, std::ostream* os) {
  *os << c.name;
}

class ValidOptions : public testing::TestWithParam<ValidCase> {};

// Counts pieces, not bytes: ten thousand copies of a three-byte character make 30,000 bytes. Zero
// or a negative count gives an empty string.
std::string Repeated(const std::string& piece, int times) {
  std::string out;
  for (int i = 0; i < times; ++i)
    out += piece;
  return out;
}

// What a user pastes into a box: ten thousand characters.
const std::string kPasted = Repeated("手", 10000);

TEST_P(ValidOptions, Parse) {
  const ValidCase& c = GetParam();
  const ParseResult result = ParseOptions(c.args);
  // Stops the test here on a refusal, since the options would then say nothing useful, and prints
  // the parser's message as the reason.
  ASSERT_EQ(result.outcome, ParseOutcome::Run) << result.error;
  CliOptions expected;
  c.expect(expected);
  // Compares the whole struct, so an argument that also disturbs a field its case doesn't list
  // fails too.
  EXPECT_TRUE(result.options == expected);
}

// Uses kPasted while it is being built. Objects in one source file are initialised from top to
// bottom, so the table has to stay below that constant or the long cases would copy a string not
// yet constructed.
const ValidCase kValidCases[] = {
    {"Defaults", {}, [](CliOptions&) {}},
    {"ShortTexts",
     {"-k", "手机", "-a", "深圳", "-x", "有限"},
     [](CliOptions& o) {
       o.keyword = "手机";
       o.area = "深圳";
       o.exclude = "有限";
     }},
    {"LongTextsWithEquals",
     {"--keyword=a=b", "--area=", "--exclude= x "},
     [](CliOptions& o) {
       // The first equals sign ends the option name and later ones belong to the value. An empty
       // --area= is accepted and equals the default, and the spaces around x are kept.
       o.keyword = "a=b";
       o.exclude = " x ";
     }},
    {"AttachedShortValue",
     {"-kabc", "-o/tmp/x.csv"},
     [](CliOptions& o) {
       o.keyword = "abc";
       o.output = "/tmp/x.csv";
     }},
    {"FailuresFile", {"--failures", "f.txt"}, [](CliOptions& o) { o.failuresFile = "f.txt"; }},
    {"FlagsBundledBeforeValue",
     {"-qkabc"},
     [](CliOptions& o) {
       // In a bundle, q takes no value and so the scan moves on to k, which takes the rest of the
       // word, abc, as its value.
       o.quiet = true;
       o.keyword = "abc";
     }},
    {"ValueThatLooksLikeOption", {"-k", "-q"}, [](CliOptions& o) { o.keyword = "-q"; }},
    {"LaterValueWins", {"-k", "a", "--keyword", "b"}, [](CliOptions& o) { o.keyword = "b"; }},
    {"ThreadsZeroBecomesOne", {"-t", "0"}, [](CliOptions& o) { o.threadsText = "1"; }},
    {"ThreadsNegativeBecomesOne", {"-t", "-3"}, [](CliOptions& o) { o.threadsText = "1"; }},
    {"Threads51BecomesFifty", {"--threads", "51"}, [](CliOptions& o) { o.threadsText = "50"; }},
    {"Threads99BecomesFifty", {"-t99"}, [](CliOptions& o) { o.threadsText = "50"; }},
    {"ThreadsHugeBecomesFifty",
     {"-t", "99999999999999999999999"},
     [](CliOptions& o) { o.threadsText = "50"; }},
    {"ThreadsOneStays", {"-t", "1"}, [](CliOptions& o) { o.threadsText = "1"; }},
    {"ThreadsFiftyStays", {"-t", "50"}, [](CliOptions& o) { o.threadsText = "50"; }},
    {"TimeoutZero", {"-T", "0"}, [](CliOptions& o) { o.timeoutText = "0"; }},
    {"TimeoutNegative", {"--timeout=-5"}, [](CliOptions& o) { o.timeoutText = "-5"; }},
    {"TimeoutLargest", {"-T", "999"}, [](CliOptions& o) { o.timeoutText = "999"; }},
    {"RequireList",
     {"-r", "contact,QQ, Mobile ,address"},
     [](CliOptions& o) {
       // Spaces around an item are dropped and capitals are accepted, so " Mobile " still selects
       // its box.
       o.required = {CheckBox::RequireContact, CheckBox::RequireQQ, CheckBox::RequireMobile,
                     CheckBox::RequireAddress};
     }},
    {"RequireRepeatedAccumulates",
     {"-r", "phone", "--require=fax,email"},
     [](CliOptions& o) {
       // A second list adds to the first, unlike --keyword, where the later value replaces the
       // earlier one.
       o.required = {CheckBox::RequirePhone, CheckBox::RequireFax, CheckBox::RequireEmail};
     }},
    {"RequireEmptyItemsIgnored",
     {"-r", ",contact,,"},
     [](CliOptions& o) { o.required = {CheckBox::RequireContact}; }},
    {"RequireEmptyList", {"-r", ""}, [](CliOptions&) {}},
    {"SwitchesOff",
     {"--no-swap", "--no-strong-mobile", "--companies-only", "-q"},
     [](CliOptions& o) {
       o.numberSwap = false;
       o.strongMobile = false;
       o.companiesOnly = true;
       o.quiet = true;
     }},
    {"EncodingUtf8",
     {"--encoding", "utf-8"},
     [](CliOptions& o) { o.encoding = CsvEncoding::Utf8WithBom; }},
    {"EncodingUtf8NoHyphenUpperCase",
     {"--encoding=UTF8"},
     [](CliOptions& o) { o.encoding = CsvEncoding::Utf8WithBom; }},
    {"EncodingGbk", {"--encoding", "utf-8", "--encoding", "GBK"}, [](CliOptions&) {}},
    {"FormatXlsx", {"--format", "xlsx"}, [](CliOptions& o) { o.format = ExportFormat::Xlsx; }},
    {"FormatCsvUpperCase", {"--format=CSV"}, [](CliOptions& o) { o.format = ExportFormat::Csv; }},
    {"SiteConfiguration",
     {"--search-url", "http://h:1/scom?kw=", "--company-base", "http://h:1/", "--link-marker",
      "h:1/"},
     [](CliOptions& o) {
       o.searchUrl = "http://h:1/scom?kw=";
       o.companyBase = "http://h:1/";
       o.linkMarker = "h:1/";
       // Besides the values themselves, the parser records which of these options appeared on the
       // command line.
       o.frontGiven = {FrontOption::SearchUrl, FrontOption::CompanyBase, FrontOption::LinkMarker};
     }},
    {"SiteFile",
     {"--config", "D:\\站点\\qorvex.ini", "--retries=2"},
     [](CliOptions& o) {
       o.configFile = "D:\\站点\\qorvex.ini";
       o.fetch.retries = 2;
       // --retries is recorded as given although its value lives in fetch; --config leaves no such
       // mark.
       o.frontGiven = {FrontOption::Retries};
     }},
    {"DoubleDashEndsOptions", {"-q", "--"}, [](CliOptions& o) { o.quiet = true; }},
    {"JournalAndBatch",
     {"--journal", "h.journal", "--keywords=k.txt", "-x", "y"},
     [](CliOptions& o) {
       o.journal = "h.journal";
       o.keywordsFile = "k.txt";
       // An exclusion word may accompany a keywords file, whereas a keyword or an area beside it
       // is refused, as the error table shows.
       o.exclude = "y";
     }},
    {"ThreadsFullWidthDigits", {"-t", "１２"}, [](CliOptions& o) { o.threadsText = "12"; }},
    {"ThreadsFullWidthAboveFifty", {"-t", "９９"}, [](CliOptions& o) { o.threadsText = "50"; }},
    {"TimeoutFullWidthSigned", {"-T", "－５"}, [](CliOptions& o) { o.timeoutText = "-5"; }},
    {"TenThousandCharacterPastes",
     {"-k", kPasted, "-a", kPasted, "-x", kPasted},
     [](CliOptions& o) {
       o.keyword = kPasted;
       o.area = kPasted;
       o.exclude = kPasted;
     }},
    {"ExclusionWordOfSpacesOnly", {"-x", "   "}, [](CliOptions& o) { o.exclude = "   "; }},
    {"WordsTheCodePageCarries",
     {"-k", "手机?ＡＢ１２　€", "-a", "北京·朝阳", "-x", "有限（集团）"},
     [](CliOptions& o) {
       // Full-width letters and digits stay as typed in search words. Folding them to ASCII is for
       // the numeric options, where "-t １２" becomes 12.
       o.keyword = "手机?ＡＢ１２　€";
       o.area = "北京·朝阳";
       o.exclude = "有限（集团）";
     }},
};

// GoogleTest builds the test names from these, so each name must be unique in its table and hold
// nothing but letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Cli, ValidOptions, testing::ValuesIn(kValidCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The fragment is searched for anywhere in the message, so the surrounding wording can change
// without breaking a case.
struct ErrorCase {
  const char* name;
  std::vector<std::string> args;
  const char* messagePart;  // the message must name what is wrong
};

void PrintTo(const ErrorCase& c, std::ostream* os) {
  *os << c.name;
}

class UsageErrors : public testing::TestWithParam<ErrorCase> {};

TEST_P(UsageErrors, Rejected) {
  const ErrorCase& c = GetParam();
  const ParseResult result = ParseOptions(c.args);
  EXPECT_EQ(result.outcome, ParseOutcome::UsageError);
  EXPECT_NE(result.error.find(c.messagePart), std::string::npos) << result.error;
}

// Out-of-range numbers are treated differently by option: a thread count is pulled into 1 to 50,
// so "-t 51" runs with 50, while a timeout above 999 is refused. Text that isn't a whole number is
// an error for both. An empty value is also an error for files and the search URL, though the
// valid table accepts it for --area and -r. In KeywordNotUtf8 the literal is split after \xFF
// because the following b would otherwise be read as another hex digit.
const ErrorCase kErrorCases[] = {
    {"UnknownLong", {"--bogus"}, "'--bogus'"},
    {"UnknownLongWithValue", {"--bogus=1"}, "'--bogus'"},
    {"AbbreviatedLong", {"--key", "x"}, "'--key'"},
    {"UnknownShort", {"-z"}, "'-z'"},
    {"UnknownShortInBundle", {"-qz"}, "'-z'"},
    {"MissingShortValue", {"-k"}, "'-k' needs a value"},
    {"MissingLongValue", {"-q", "--keyword"}, "'--keyword' needs a value"},
    {"FlagWithValue", {"--quiet=1"}, "takes no value"},
    {"ThreadsNotNumber", {"-t", "abc"}, "'abc'"},
    {"ThreadsEmpty", {"-t", ""}, "thread count"},
    {"ThreadsFraction", {"-t", "1.5"}, "'1.5'"},
    {"ThreadsTrailingText", {"-t", "12abc"}, "'12abc'"},
    {"ThreadsSignOnly", {"-t", "-"}, "thread count"},
    {"TimeoutNotNumber", {"-T", "abc"}, "'abc'"},
    {"ThreadsExponent", {"-t", "1e9"}, "invalid thread count '1e9'"},
    {"ThreadsPastedText", {"-t", kPasted}, "invalid thread count"},
    {"TimeoutExponent", {"-T", "1e9"}, "invalid timeout '1e9'"},
    {"TimeoutSignOnly", {"-T", "-"}, "invalid timeout '-'"},
    {"TimeoutFullWidthTooLong", {"-T", "１０００"}, "at most 999"},
    {"TimeoutTooLong", {"-T", "1000"}, "at most 999"},
    {"TimeoutOverflow", {"-T", "99999999999999999999"}, "timeout"},
    {"UnknownEncoding", {"--encoding", "latin1"}, "'latin1'"},
    {"UnknownFormat", {"--format", "xls"}, "'xls'"},
    {"FormatWithoutValue", {"--format"}, "needs a value"},
    {"UnknownRequireField", {"-r", "phone,pager"}, "'pager'"},
    {"RequireWrongSeparator", {"-r", "contact;qq"}, "'contact;qq'"},
    {"EmptyOutput", {"-o", ""}, "output"},
    {"EmptyFailuresFile", {"--failures="}, "failures"},
    {"EmptySearchUrl", {"--search-url="}, "--search-url"},
    {"Positional", {"-k", "a", "extra"}, "'extra'"},
    {"PositionalAfterDoubleDash", {"--", "-k"}, "'-k'"},
    {"LoneDash", {"-"}, "'-'"},
    {"EmptyJournal", {"--journal="}, "--journal"},
    {"EmptyConfig", {"--config="}, "--config"},
    {"ConfigWithoutFile", {"--config"}, "--config"},
    {"BatchWithKeyword", {"--keywords", "k.txt", "-k", "a"}, "--keywords"},
    {"BatchWithArea", {"-a", "b", "--keywords", "k.txt"}, "--keywords"},
    {"KeywordWithEmoji", {"-k", "手机😀"}, "the keyword holds characters the site's code page"},
    {"KeywordEmojiNamed", {"-k", "手机😀"}, "'😀' (U+1F600)"},
    {"AreaInKorean", {"-a", "서울"}, "the area holds characters"},
    {"AreaKoreanNamed", {"-a", "서울"}, "'서' (U+C11C), '울' (U+C6B8)"},
    {"ExclusionWordWithEmoji", {"--exclude=有限🏭"}, "the exclusion word holds characters"},
    {"KeywordNotUtf8",
     {"-k",
      "a\xFF"
      "b"},
     "byte 0xFF (not UTF-8)"},
};

INSTANTIATE_TEST_SUITE_P(Cli, UsageErrors, testing::ValuesIn(kErrorCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ParseKeywordLines, KeywordsWithOptionalAreas) {
  const std::string text =
      "\xEF\xBB\xBF"
      "手机\r\n"
      "\n"
      "   \r\n"
      "电子\t深圳\n"
      "a b\t\n"
      "last";
  // The byte order mark, both kinds of line ending and the blank lines are gone. Only the tab
  // separates keyword from area, so "a b" stays one keyword, and the last line counts without a
  // newline.
  const std::vector<BatchLine> expected = {
      {"手机", ""}, {"电子", "深圳"}, {"a b", ""}, {"last", ""}};
  EXPECT_EQ(ParseKeywordLines(text), expected);
  EXPECT_TRUE(ParseKeywordLines("").empty());
}

TEST(ParseOptions, HelpAndVersionWinOverLaterArguments) {
  // Parsing ends at --help, so --bogus after it is never judged.
  EXPECT_EQ(ParseOptions({"-k", "x", "--help", "--bogus"}).outcome, ParseOutcome::Help);
  EXPECT_EQ(ParseOptions({"-qh"}).outcome, ParseOutcome::Help);
  EXPECT_EQ(ParseOptions({"--version"}).outcome, ParseOutcome::Version);
  // An error before them is still an error.
  EXPECT_EQ(ParseOptions({"--bogus", "-h"}).outcome, ParseOutcome::UsageError);
}

TEST(UncarriedCharacters, NamesEachCharacterOnceAndBoundsTheList) {
  EXPECT_EQ(UncarriedCharacters(""), "");
  EXPECT_EQ(UncarriedCharacters("手机 abc ？"), "");
  // A character that occurs twice is named once, and those the code page carries are left out.
  EXPECT_EQ(UncarriedCharacters("😀手😀机"), "'😀' (U+1F600)");
  // These are the first two bytes of a three-byte character. With the third absent, each byte is
  // reported by itself.
  EXPECT_EQ(UncarriedCharacters("\xE6\x89"), "byte 0xE6 (not UTF-8), byte 0x89 (not UTF-8)");
  // A surrogate written in UTF-8 is no character at all.
  EXPECT_EQ(UncarriedCharacters("\xED\xA0\x80"),
            "byte 0xED (not UTF-8), byte 0xA0 (not UTF-8), byte 0x80 (not UTF-8)");
  // Ten different characters are put in and the message ends its list with "and 2 more", so eight
  // are named.
  std::string many;
  for (const char* korean : {"가", "나", "다", "라", "마", "바", "사", "아", "자", "차"})
    many += korean;
  const std::string named = UncarriedCharacters(many);
  // Position 0 means the message starts with these two, in the order they occur in the text.
  EXPECT_EQ(named.find("'가' (U+AC00), '나' (U+B098)"), 0u) << named;
  EXPECT_NE(named.find("and 2 more"), std::string::npos) << named;
}

TEST(ParseOptions, FetchOptionsAreTheSharedOnes) {
  const ParseResult result =
      ParseOptions({"--proxy", "p.example:3128", "--retries=2", "--max-rate", "4", "-k", "x"});
  ASSERT_EQ(result.outcome, ParseOutcome::Run) << result.error;
  EXPECT_EQ(result.options.fetch.proxy, "p.example:3128");
  EXPECT_EQ(result.options.fetch.retries, 2);
  // Plain equality is enough because 4 has an exact floating-point representation.
  EXPECT_EQ(result.options.fetch.maxRate, 4.0);
  EXPECT_EQ(result.options.keyword, "x");
  // The first list spells out its type because the loop deduces the element type from it; bare
  // braces alone give nothing to deduce from.
  for (const std::vector<std::string>& bad : {std::vector<std::string>{"--retries", "11"},
                                              {"--max-rate=0"},
                                              {"--proxy", "nope"},
                                              {"--ca-file", "/nonexistent/ca.pem"},
                                              {"--retries"}}) {
    const ParseResult refused = ParseOptions(bad);
    EXPECT_EQ(refused.outcome, ParseOutcome::UsageError) << bad[0];
    // Cuts the argument down to the bare option name, which the message must contain:
    // "--max-rate=0" loses "=0" and then the two dashes, leaving "max-rate". Without an equals
    // sign, find returns npos and the whole word is kept.
    EXPECT_NE(refused.error.find(bad[0].substr(0, bad[0].find('=')).substr(2)), std::string::npos)
        << refused.error;
  }
  // Walks the shared definitions instead of a fixed list, so an option added there must also
  // appear in the usage text.
  for (const FrontOptionDef& option : FrontOptionDefs()) {
    EXPECT_NE(UsageText().find("--" + std::string(option.longName)), std::string::npos);
  }
  EXPECT_NE(UsageText().find("--config FILE"), std::string::npos);
}

TEST(SiteConfigFrom, OptionsReplaceOnlyWhatWasGiven) {
  CliOptions options;
  const SiteConfig defaults;
  EXPECT_EQ(SiteConfigFrom(options).searchUrlPrefix, defaults.searchUrlPrefix);
  options.companyBase = "http://example.test/";
  // Setting companyBase is enough for it to be used; frontGiven was not touched. The two fields
  // left unset keep the SiteConfig defaults.
  const SiteConfig config = SiteConfigFrom(options);
  EXPECT_EQ(config.companyPageBase, "http://example.test/");
  EXPECT_EQ(config.searchUrlPrefix, defaults.searchUrlPrefix);
  EXPECT_EQ(config.companyLinkMarker, defaults.companyLinkMarker);
}

TEST(SafeFileName, SeparatorsCannotLeaveTheFolder) {
  EXPECT_EQ(SafeFileName("手机--.csv"), "手机--.csv");
  // Each slash becomes an underscore and the dots remain, which leaves a single odd-looking name
  // and no path into another folder.
  EXPECT_EQ(SafeFileName("../../etc/x--.csv"), ".._.._etc_x--.csv");
  EXPECT_EQ(SafeFileName("/abs-a-.csv"), "_abs-a-.csv");
}

// In full, as the file is told when written; the workbook --format asks for gets its ending.
TEST(OutputPath, TheProposedNameHereUnlessOneIsGiven) {
  // Goes through char8_t in both directions because a path built from a plain std::string is read
  // in the platform's narrow encoding, which on Windows need not be UTF-8.
  const auto here = [](const std::string& name) {
    const std::u8string full =
        (std::filesystem::current_path() / std::u8string(name.begin(), name.end())).u8string();
    return std::string(full.begin(), full.end());
  };
  CliOptions options;
  options.keyword = "手机";
  options.exclude = "a/b";
  // The keyword and the exclusion word stand on either side of two hyphens. The slash inside a/b
  // is replaced, or it would name a folder.
  EXPECT_EQ(OutputPath(options), here("手机--a_b.csv"));
  options.format = ExportFormat::Xlsx;
  EXPECT_EQ(OutputPath(options), here("手机--a_b.xlsx"));
  // The format is still Xlsx at this point, yet the given path keeps its .csv ending; only the
  // proposed name follows the format.
  options.output = "/tmp/x.csv";
  EXPECT_EQ(OutputPath(options), "/tmp/x.csv");
  // A relative path is completed against the current folder.
  options.output = "x.csv";
  EXPECT_EQ(OutputPath(options), here("x.csv"));
}

// The files SQLite keeps beside a journal go when it closes: no output may be one of them.
TEST(IsJournalCompanion, TheLogAndSharedMemoryButNotTheJournalOrAnotherName) {
  // The "./" row requires paths to be matched as files and not as plain text. An empty path or an
  // empty journal matches nothing.
  const struct {
    const char* path;
    const char* journal;
    bool companion;
  } cases[] = {
      {"j.journal-wal", "j.journal", true},
      {"j.journal-shm", "j.journal", true},
      {"j.journal-journal", "j.journal", true},
      {"./j.journal-wal", "j.journal", true},
      {"j.journal", "j.journal", false},  // the journal itself, refused on its own
      {"j.journal-wal.csv", "j.journal", false},
      {"k.journal-wal", "j.journal", false},
      {"j.journal-wal", "", false},
      {"", "j.journal", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.path) + " beside " + c.journal);
    EXPECT_EQ(IsJournalCompanion(c.path, c.journal), c.companion);
  }
}

TEST(SafeFileName, LongNamesAreCutToWhatAFolderHoldsKeepingTheExtension) {
  // 83 three-byte characters and ".csv" make 253 bytes; one more would pass 255.
  EXPECT_EQ(SafeFileName(kPasted + "-" + kPasted + "-.csv"), Repeated("手", 83) + ".csv");
  // 251 letters plus the four of ".csv" make exactly 255 bytes, the longest name left uncut. The
  // next check has no extension to keep, so its 300 letters are simply cut at 255.
  const std::string exact = Repeated("a", 251) + ".csv";
  EXPECT_EQ(SafeFileName(exact), exact);
  EXPECT_EQ(SafeFileName(Repeated("a", 300)), Repeated("a", 255));
}

TEST(Progress, SummaryLine) {
  EXPECT_EQ(SummaryLine({3, 45, 44, 2, 42}), "共3页 共45条 第44条 过滤2条 有效42条");
  // The last number is printed as handed in, even when negative, and is not worked out from the
  // others: 0 less 0 filtered would give 0, not -1.
  EXPECT_EQ(SummaryLine({0, 0, 0, 0, -1}), "共0页 共0条 第0条 过滤0条 有效-1条");
}

TEST(Progress, PanelsJoinedInUtf8WithoutEmptyOnes) {
  std::array<Text, 10> panels;
  panels[0] = " \xB9\xD8\xBC\xFC\xD7\xD6:abc";  // " 关键字:abc"
  panels[3] =
      "\xB9\xB2"
      "3\xD2\xB3";            // 共3页
  panels[9] = "1.5\xC3\xEB";  // 1.5秒
  // Panel 9 comes first, then 3, then 0. Two spaces join them, and the third space before the last
  // comes from that panel's own text. The seven empty panels add no separators.
  EXPECT_EQ(ProgressText(panels), "1.5秒  共3页   关键字:abc");
}

// A Chinese character or an emoji fills two columns, so "共3页" needs 2 + 1 + 2 = 5. With 4 columns
// the result stops after 3, since the next character would need two and one is left. An incomplete
// byte at the end is dropped even when there is room.
TEST(Progress, FitToColumnsNeverCutsACharacter) {
  struct Case {
    const char* text;
    int columns;
    const char* expected;
  } cases[] = {
      {"abc", 10, "abc"}, {"abc", 2, "ab"}, {"共3页", 5, "共3页"}, {"共3页", 4, "共3"},
      {"共3页", 1, ""},   {"共3页", 0, ""}, {"a😀b", 3, "a😀"},      {"ab\xE5", 10, "ab"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FitToColumns(c.text, c.columns), c.expected) << c.text << " in " << c.columns;
  }
}

}  // namespace
}  // namespace qorvex::cli
