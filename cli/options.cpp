/*
 * Turns the command-line arguments into a CliOptions and works out what follows from it: the help
 * text, the merge with the site file and the path of the output. ParseOptions matches each
 * argument against kOptions, then against the options shared with the window, and hands values to
 * Apply or ApplyFrontOption; the first problem ends parsing with one message in the user's
 * language. The shared options given are remembered in frontGiven, so WithSiteFile has to run
 * after parsing to know which values the site file may supply. SameFile and IsJournalCompanion
 * compare paths on disk, and OutputPath joins the default folder to a name that has been made safe
 * and short enough.
 */
#include "cli/options.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string_view>
#include <system_error>
#include <vector>

#include "cli/platform.h"
#include "results/file_output.h"
#include "text/codepage.h"

namespace qorvex::cli {
namespace {

// Identifies an option whichever way it was spelled. A new one needs a row in kOptions, a case in
// Apply and a line in both languages of UsageText. Options shared with the window are not listed
// here: they carry FrontOption ids and are looked up through FrontOptionDefs.
enum class Opt {
  Keyword,
  Area,
  Exclude,
  Threads,
  Timeout,
  Require,
  NoSwap,
  NoStrongMobile,
  CompaniesOnly,
  Output,
  Failures,
  Encoding,
  Format,
  Journal,
  Keywords,
  Config,
  Quiet,
  Help,
  Version,
};

// One row of the option table. takesValue decides how ParseOptions reads what follows: true makes
// it take the rest of the argument or the next argument, false makes "--name=value" an error.
struct OptionSpec {
  char shortName;  // 0 when there is none
  std::string_view longName;
  bool takesValue;
  Opt id;
};

// Searched from the top by both spellings, so names must be unique. It is also searched before the
// shared options, so a long name added here hides a shared one with the same name.
constexpr OptionSpec kOptions[] = {
    {'k', "keyword", true, Opt::Keyword},
    {'a', "area", true, Opt::Area},
    {'x', "exclude", true, Opt::Exclude},
    {'t', "threads", true, Opt::Threads},
    {'T', "timeout", true, Opt::Timeout},
    {'r', "require", true, Opt::Require},
    {0, "no-swap", false, Opt::NoSwap},
    {0, "no-strong-mobile", false, Opt::NoStrongMobile},
    {0, "companies-only", false, Opt::CompaniesOnly},
    {'o', "output", true, Opt::Output},
    {0, "failures", true, Opt::Failures},
    {0, "encoding", true, Opt::Encoding},
    {0, "format", true, Opt::Format},
    {0, "journal", true, Opt::Journal},
    {0, "keywords", true, Opt::Keywords},
    {0, "config", true, Opt::Config},
    {'q', "quiet", false, Opt::Quiet},
    {'h', "help", false, Opt::Help},
    {0, "version", false, Opt::Version},
};

// Ties a word accepted by --require to the box it ticks. Names must be lower case, because Apply
// lowers the typed word before comparing.
struct RequireField {
  std::string_view name;
  CheckBox box;
};

// The same seven names are written out in Apply's error message and in both help texts, which have
// to change together with this table.
constexpr RequireField kRequireFields[] = {
    {"contact", CheckBox::RequireContact}, {"mobile", CheckBox::RequireMobile},
    {"phone", CheckBox::RequirePhone},     {"fax", CheckBox::RequireFax},
    {"email", CheckBox::RequireEmail},     {"qq", CheckBox::RequireQQ},
    {"address", CheckBox::RequireAddress},
};

// Changes A to Z only, whatever the locale, so the bytes of multi-byte UTF-8 characters pass
// through untouched.
std::string AsciiLower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) {
    return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  });
  return out;
}

// Removes plain spaces only; tabs and full-width spaces stay. The result is a view into the
// caller's text and must not outlive it.
std::string_view TrimSpaces(std::string_view text) {
  while (!text.empty() && text.front() == ' ')
    text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ')
    text.remove_suffix(1);
  return text;
}

// An optional sign and at least one digit, nothing else.
bool IsWholeNumber(std::string_view text) {
  // At most one sign is dropped, so "+-5" fails on its second sign. The emptiness test after it is
  // needed because all_of is true for an empty range, which would let a lone "-" through.
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) text.remove_prefix(1);
  return !text.empty() && std::all_of(text.begin(), text.end(),
                                      [](unsigned char c) { return c >= '0' && c <= '9'; });
}

// Full-width digits and signs (what an input method types) as their ASCII forms, the way the
// window's number boxes read them; everything else unchanged.
std::string AsciiDigits(std::string_view utf8) {
  std::string out;
  for (size_t i = 0; i < utf8.size(); ++i) {
    // U+FF0B '＋', U+FF0D '－' and U+FF10..U+FF19 '０'..'９' are EF BC 8B, EF BC 8D, EF BC 90..99.
    if (i + 2 < utf8.size() && utf8[i] == '\xEF' && utf8[i + 1] == '\xBC') {
      const auto third = static_cast<unsigned char>(utf8[i + 2]);
      if (third == 0x8B || third == 0x8D || (third >= 0x90 && third <= 0x99)) {
        // The three groups lie as far apart as their ASCII forms, so one offset serves all: 0x8B
        // gives '+' (0x2B), 0x8D gives '-' (0x2D) and 0x95 gives 0x35, the digit 5.
        out.push_back(static_cast<char>(third - 0x8B + '+'));
        // Skips two of the three bytes; the loop's own step skips the last.
        i += 2;
        continue;
      }
    }
    out.push_back(utf8[i]);
  }
  return out;
}

// Both spellings for a message, such as "-k/--keyword", or only "--journal" when there is no short
// one.
std::string OptionName(const OptionSpec& def) {
  if (def.shortName == 0) return "--" + std::string(def.longName);
  return "-" + std::string(1, def.shortName) + "/--" + std::string(def.longName);
}

// A word for the site: refused when code page 936 cannot carry it unchanged, since the site
// would otherwise receive '?' in place of the characters without anyone being told.
std::string CheckSiteWord(std::string_view what, const std::string& value, bool chinese) {
  const std::string unsupported = UncarriedCharacters(value);
  if (unsupported.empty()) return {};
  if (chinese) return std::string(what) + "含有站点的代码页（GBK）无法表示的字符：" + unsupported;
  return std::string(what) +
         " holds characters the site's code page (GBK) cannot carry: " + unsupported;
}

// Applies one option's value; returns an error message, empty when the value is good.
std::string Apply(const OptionSpec& def, const std::string& value, CliOptions& options,
                  bool chinese) {
  // Both languages side by side: the one the user reads is taken.
  const auto say = [chinese](std::string english, std::string inChinese) {
    return chinese ? inChinese : english;
  };
  // Repeating an option that holds a single value replaces the earlier one, while --require adds
  // to the set. There is no default case, so each Opt is listed, even those with nothing to do.
  switch (def.id) {
    case Opt::Keyword:
      if (std::string error = CheckSiteWord(say("the keyword", "关键词"), value, chinese);
          !error.empty())
        return error;
      options.keyword = value;
      break;
    case Opt::Area:
      if (std::string error = CheckSiteWord(say("the area", "地区"), value, chinese);
          !error.empty())
        return error;
      options.area = value;
      break;
    case Opt::Exclude:
      if (std::string error = CheckSiteWord(say("the exclusion word", "排除词"), value, chinese);
          !error.empty()) {
        return error;
      }
      options.exclude = value;
      break;
    case Opt::Threads: {
      const std::string number = AsciiDigits(value);
      if (!IsWholeNumber(number)) {
        return say("invalid thread count '" + value + "' (a whole number, kept within 1..50)",
                   "线程数“" + value + "”无效（应为整数，取 1..50 之内）");
      }
      // The corrected text is stored when ThreadBoxCorrection has a correction, otherwise the
      // number as typed in ASCII. Out-of-range counts are therefore adjusted, not refused: "99"
      // becomes "50".
      options.threadsText = ThreadBoxCorrection(number).value_or(number);
      break;
    }
    case Opt::Timeout: {
      // The window's box holds at most three characters; a longer limit would only overflow
      // further down.
      const std::string number = AsciiDigits(value);
      long long seconds = 0;
      std::string_view digits = number;
      // from_chars accepts a leading '-' but not a '+', so the plus is removed for the conversion
      // only. IsWholeNumber still looks at the full text, which is what keeps "+-5" out.
      if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
      const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), seconds);
      // Three conditions are needed: the form must be a whole number, the value must fit a long
      // long, and the conversion must have used every character. A number too long for the type
      // sets ec and is reported as invalid.
      if (!IsWholeNumber(number) || ec != std::errc() || end != digits.data() + digits.size()) {
        return say("invalid timeout '" + value + "' (whole seconds; 0 or negative means 90)",
                   "超时“" + value + "”无效（应为整秒数；0 或负数表示 90）");
      }
      if (seconds > 999) {
        return say("timeout '" + value + "' is too long (at most 999 seconds)",
                   "超时“" + value + "”太长（最多 999 秒）");
      }
      // Keeps the text rather than the parsed seconds, sign included. Zero and negative values
      // pass on purpose, since they stand for 90.
      options.timeoutText = number;
      break;
    }
    case Opt::Require: {
      // Walks the comma-separated list. For "Phone, email" the first comma is at 5, giving
      // "phone"; the rest, " email", is trimmed to "email" and has no comma, which ends the loop.
      // Empty items, as in "phone,,fax", are skipped.
      std::string_view rest = value;
      while (true) {
        const size_t comma = rest.find(',');
        const std::string item = AsciiLower(TrimSpaces(rest.substr(0, comma)));
        if (!item.empty()) {
          const auto* field = std::find_if(std::begin(kRequireFields), std::end(kRequireFields),
                                           [&](const RequireField& f) { return f.name == item; });
          if (field == std::end(kRequireFields)) {
            return say("unknown field '" + item +
                           "' for --require (contact, mobile, phone, fax, email, qq, address)",
                       "--require 没有字段“" + item +
                           "”（可用 contact, mobile, phone, fax, email, qq, address）");
          }
          // Earlier names may already be in the set when a later one is unknown. That does no
          // harm, because UsageError returns a fresh result without these options.
          options.required.insert(field->box);
        }
        if (comma == std::string_view::npos) break;
        rest.remove_prefix(comma + 1);
      }
      break;
    }
    case Opt::NoSwap:
      options.numberSwap = false;
      break;
    case Opt::NoStrongMobile:
      options.strongMobile = false;
      break;
    case Opt::CompaniesOnly:
      options.companiesOnly = true;
      break;
    case Opt::Output:
      // An empty path is refused because an empty output means "use the default name" in
      // OutputPath; accepting it would silently ignore what the user asked for.
      if (value.empty()) return say("the output path is empty", "输出路径为空");
      options.output = value;
      break;
    case Opt::Failures:
      if (value.empty()) return say("the failures path is empty", "失败清单的路径为空");
      options.failuresFile = value;
      break;
    case Opt::Encoding: {
      const std::string name = AsciiLower(value);
      if (name == "gbk") {
        options.encoding = CsvEncoding::Gbk;
      } else if (name == "utf-8" || name == "utf8") {
        options.encoding = CsvEncoding::Utf8WithBom;
      } else {
        return say("unknown encoding '" + value + "' (gbk or utf-8)",
                   "未知的编码“" + value + "”（gbk 或 utf-8）");
      }
      break;
    }
    case Opt::Format: {
      // Without this option the format stays unset, which is different from csv: unset leaves the
      // choice to the ending of the output name.
      const std::string name = AsciiLower(value);
      if (name == "csv") {
        options.format = ExportFormat::Csv;
      } else if (name == "xlsx") {
        options.format = ExportFormat::Xlsx;
      } else {
        return say("unknown format '" + value + "' (csv or xlsx)",
                   "未知的格式“" + value + "”（csv 或 xlsx）");
      }
      break;
    }
    case Opt::Journal:
    case Opt::Keywords:
    case Opt::Config:
      // Empty stands for "not given" in all three fields, so an explicit empty value such as
      // "--journal=" has to be an error instead of switching the feature off unnoticed.
      if (value.empty()) {
        return say("option " + OptionName(def) + " needs a value",
                   "选项 " + OptionName(def) + " 需要一个值");
      }
      (def.id == Opt::Journal    ? options.journal
       : def.id == Opt::Keywords ? options.keywordsFile
                                 : options.configFile) = value;
      break;
    case Opt::Quiet:
      options.quiet = true;
      break;
    // ParseOptions returns for these two before it calls Apply.
    case Opt::Help:
    case Opt::Version:
      break;
  }
  return {};
}

// Builds a new result, so the options gathered before the error are dropped and the caller sees
// defaults beside the message.
ParseResult UsageError(std::string message) {
  ParseResult result;
  result.outcome = ParseOutcome::UsageError;
  result.error = std::move(message);
  return result;
}

}  // namespace

// Asks the file system when both files exist, which also recognises hard links. Otherwise it
// compares the fully resolved paths, so that an output not yet written can still be recognised as
// the same place.
bool SameFile(const std::string& a, const std::string& b) {
  namespace fs = std::filesystem;
  if (a.empty() || b.empty()) return false;
  std::error_code error;
  if (fs::exists(a, error) && fs::exists(b, error)) {
    const bool same = fs::equivalent(a, b, error);
    // If the comparison itself fails, the code falls through to comparing paths rather than
    // answering false.
    if (!error) return same;
  }
  // A link whose target does not exist yet still leads there: follow it by hand.
  const auto resolved = [](fs::path path, std::error_code& error) {
    // Follows a chain of links one at a time. The limit of 40 ends the walk when links point at
    // each other in a circle.
    for (int hops = 0; hops < 40 && fs::is_symlink(fs::symlink_status(path, error)); ++hops) {
      const fs::path target = fs::read_symlink(path, error);
      if (error) break;
      // A relative target counts from the folder that holds the link, not from the current folder:
      // a link out/a.csv to b.csv leads to out/b.csv.
      path = target.is_absolute() ? target : path.parent_path() / target;
    }
    // weakly_canonical resolves the part of the path that exists and tidies the rest by its text,
    // so the last name may be missing.
    return fs::weakly_canonical(fs::absolute(path, error), error);
  };
  const fs::path left = resolved(a, error);
  // Checked before the second call, which reuses the same error variable and would overwrite a
  // failure from the first.
  if (error) return false;
  const fs::path right = resolved(b, error);
  return !error && left == right;
}

bool IsJournalCompanion(const std::string& path, const std::string& journal) {
  namespace fs = std::filesystem;
  if (path.empty() || journal.empty()) return false;
  // Beside the journal as named, and beside the file a link names, where SQLite keeps them.
  std::vector<std::string> journals = {journal};
  std::error_code error;
  // canonical needs an existing file. When the journal is yet to be created it fails, and only the
  // name as given is tried.
  const fs::path target = fs::canonical(journal, error);
  if (!error) journals.push_back(target.string());
  for (const std::string& file : journals) {
    // For a journal "run.db" the names compared are "run.db-wal", "run.db-shm" and
    // "run.db-journal". SameFile does the comparing, so another spelling of the same path or a
    // link to it is caught too.
    for (const char* suffix : {"-wal", "-shm", "-journal"}) {
      if (SameFile(path, file + suffix)) return true;
    }
  }
  return false;
}

// Converts the text to the code page and back, and treats any difference as a loss. A text holding
// a NUL goes straight to the check of single characters, where NUL is always reported.
std::string UncarriedCharacters(std::string_view utf8) {
  // Most words convert whole; only then is it worth looking at each character.
  if (utf8.find('\0') == std::string_view::npos && AnsiToUtf8(Utf8ToAnsi(utf8)) == utf8) {
    return {};
  }
  constexpr size_t kMostNamed = 8;
  std::vector<std::string> named;
  size_t more = 0;
  const auto add = [&](std::string description) {
    // A character already named is not listed again, so a word that repeats one emoji gives a
    // single entry.
    if (std::find(named.begin(), named.end(), description) != named.end()) return;
    if (named.size() < kMostNamed) {
      named.push_back(std::move(description));
    } else {
      ++more;
    }
  };
  for (size_t at = 0; at < utf8.size();) {
    uint32_t codePoint = 0;
    const size_t length = Utf8SequenceAt(utf8.substr(at), codePoint);
    char code[32];
    if (length == 0) {
      std::snprintf(code, sizeof(code), "byte 0x%02X (not UTF-8)",
                    static_cast<unsigned>(static_cast<unsigned char>(utf8[at])));
      add(code);
      // Moves on by a single byte after invalid input, so a valid character right behind a stray
      // byte is still recognised.
      ++at;
      continue;
    }
    const std::string_view character = utf8.substr(at, length);
    at += length;
    if (codePoint == 0 || AnsiToUtf8(Utf8ToAnsi(character)) != character) {
      std::snprintf(code, sizeof(code), "U+%04X", static_cast<unsigned>(codePoint));
      // Codes below 0x20 are given by number alone, since printing the raw control character would
      // spoil a one-line message.
      add(codePoint < 0x20 ? std::string(code) : "'" + std::string(character) + "' (" + code + ")");
    }
  }
  std::string out;
  for (const std::string& description : named) {
    if (!out.empty()) out += ", ";
    out += description;
  }
  if (more > 0) out += " and " + std::to_string(more) + " more";
  return out;
}

// Reads the arguments from left to right. Each one is first split into option and value pairs and
// only then applied, so an error in the form of a group such as "-qz" is found before any option
// of that group takes effect.
ParseResult ParseOptions(const std::vector<std::string>& args, bool chinese) {
  const auto say = [chinese](std::string english, std::string inChinese) {
    return chinese ? inChinese : english;
  };
  ParseResult result;
  bool optionsEnded = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // There are no positional arguments, so plain words, a lone "-", an empty argument and
    // whatever follows "--" are all refused.
    if (optionsEnded || arg.size() < 2 || arg[0] != '-') {
      return UsageError(say("unexpected argument '" + arg + "'", "多余的参数“" + arg + "”"));
    }
    if (arg == "--") {
      optionsEnded = true;
      continue;
    }

    // Collects (option, value) pairs from this argument, taking a value from the next one when
    // the option needs it and the argument holds none.
    std::vector<std::pair<const OptionSpec*, std::string>> found;
    if (arg[1] == '-') {
      const size_t equals = arg.find('=');
      // Only the first '=' separates name from value: "--output=a=b.csv" has it at 8, so the name
      // is the 6 characters from 2, "output", and the value is "a=b.csv".
      const std::string name = arg.substr(2, equals == std::string::npos ? equals : equals - 2);
      const auto* def = std::find_if(std::begin(kOptions), std::end(kOptions),
                                     [&](const OptionSpec& s) { return s.longName == name; });
      if (def == std::end(kOptions)) {
        // The options shared with the window all take a value.
        const auto shared = FrontOptionDefs();
        const auto option =
            std::find_if(shared.begin(), shared.end(),
                         [&](const FrontOptionDef& s) { return s.longName == name; });
        if (option == shared.end()) {
          return UsageError(say("unknown option '--" + name + "'", "未知选项“--" + name + "”"));
        }
        std::string value;
        if (equals != std::string::npos) {
          value = arg.substr(equals + 1);
        } else if (i + 1 < args.size()) {
          // Steps i past the value so the loop does not read it as an option. The value is taken
          // even when it starts with '-'.
          value = args[++i];
        } else {
          return UsageError(
              say("option '--" + name + "' needs a value", "选项“--" + name + "”需要一个值"));
        }
        if (std::string error = ApplyFrontOption(option->id, value, result.options, chinese);
            !error.empty()) {
          return UsageError(std::move(error));
        }
        // Recorded only after the value was accepted. WithSiteFile passes this set on so that the
        // command line wins over the site file, even where the value given equals the default.
        result.options.frontGiven.insert(option->id);
        continue;
      }
      if (equals != std::string::npos) {
        if (!def->takesValue) {
          return UsageError(
              say("option '--" + name + "' takes no value", "选项“--" + name + "”不带值"));
        }
        found.emplace_back(def, arg.substr(equals + 1));
      } else if (def->takesValue) {
        if (i + 1 >= args.size()) {
          return UsageError(
              say("option '--" + name + "' needs a value", "选项“--" + name + "”需要一个值"));
        }
        // The next argument is the value whatever it looks like, which is what makes "--timeout
        // -5" work.
        found.emplace_back(def, args[++i]);
      } else {
        found.emplace_back(def, std::string());
      }
    } else {
      // Short options may be grouped. "-qt20" yields quiet, then threads with the value "20"; the
      // first option that takes a value uses up the rest of the argument.
      for (size_t k = 1; k < arg.size(); ++k) {
        const char c = arg[k];
        const auto* def = std::find_if(std::begin(kOptions), std::end(kOptions),
                                       [&](const OptionSpec& s) { return s.shortName == c; });
        // The table uses 0 for "no short name", so a NUL character in the argument would otherwise
        // match the first such row, --no-swap.
        if (def == std::end(kOptions) || c == 0) {
          return UsageError(say("unknown option '-" + std::string(1, c) + "'",
                                "未知选项“-" + std::string(1, c) + "”"));
        }
        if (!def->takesValue) {
          found.emplace_back(def, std::string());
          continue;
        }
        // Everything after the letter is the value, an '=' included: "-k=tea" searches for "=tea".
        if (k + 1 < arg.size()) {
          found.emplace_back(def, arg.substr(k + 1));
        } else if (i + 1 < args.size()) {
          found.emplace_back(def, args[++i]);
        } else {
          return UsageError(say("option '-" + std::string(1, c) + "' needs a value",
                                "选项“-" + std::string(1, c) + "”需要一个值"));
        }
        break;
      }
    }

    for (const auto& [def, value] : found) {
      // Help and version end parsing at once, so later arguments are not looked at, while a
      // mistake in an earlier argument is still reported first.
      if (def->id == Opt::Help) {
        result.outcome = ParseOutcome::Help;
        return result;
      }
      if (def->id == Opt::Version) {
        result.outcome = ParseOutcome::Version;
        return result;
      }
      if (std::string error = Apply(*def, value, result.options, chinese); !error.empty()) {
        return UsageError(std::move(error));
      }
    }
  }
  // Checked after the loop so that the order of the options does not matter. An exclusion word may
  // be combined with --keywords; only the keyword and area clash with it.
  if (!result.options.keywordsFile.empty() &&
      (!result.options.keyword.empty() || !result.options.area.empty())) {
    return UsageError(
        say("--keywords takes the keywords and areas from its file: leave out -k and -a",
            "--keywords 从它的文件里取关键词和地区：请去掉 -k 和 -a"));
  }
  return result;
}

// Works on a copy: the given options stay as they were, and error is written only when the
// settings are refused.
std::optional<CliOptions> WithSiteFile(const CliOptions& options, const SiteFilePlaces& places,
                                       std::string& error) {
  const SiteSettings settings =
      SettingsWithSiteFile(options, options.frontGiven, options.configFile, places);
  if (!settings.ok) {
    error = settings.error;
    return std::nullopt;
  }
  CliOptions combined = options;
  // Replaces only the FrontOptions part of the copy. The keyword, output, journal and the other
  // members of CliOptions keep their command-line values.
  static_cast<FrontOptions&>(combined) = settings.options;
  return combined;
}

// The shared options in the same layout as the others: the name and value in a column of 28,
// then the help text.
static std::string SharedOptionLines(bool chinese) {
  std::string lines;
  const auto add = [&lines](std::string_view name, std::string_view valueName,
                            const std::string& help) {
    std::string head = "      --" + std::string(name) + " " + std::string(valueName);
    // Pads to 28 characters but leaves at least two spaces. "      --config FILE" is 19 long and
    // grows to 28, while a head of 30 becomes 32 and pushes its help text to the right.
    head.resize(std::max<size_t>(head.size() + 2, 28), ' ');
    lines += head + help + "\n";
  };
  for (const FrontOptionDef& option : FrontOptionDefs())
    add(option.longName, option.valueName, FrontOptionHelp(option.id, chinese));
  // --config belongs to kOptions here, so it is added by hand to appear among the site options it
  // goes with.
  add("config", "FILE", ConfigOptionHelp(chinese));
  return lines;
}

// The option names are ASCII and come first on their lines, so the column of 28 holds in a
// terminal whether the descriptions after it are English or Chinese.
std::string UsageText(bool chinese) {
  if (chinese) {
    // The raw string ends at the first closing parenthesis followed directly by a double quote, so
    // the help text must not contain that pair. The usage line starts right after the opening
    // parenthesis to avoid an empty first line.
    return R"(用法：qorvex-cli [选项]
在企业名录站点上搜索公司，收集每家公司的联系方式页面，把表格写成 CSV 文件或 XLSX 工作簿。

  -k, --keyword TEXT        搜索关键词
  -a, --area TEXT           地区
  -x, --exclude TEXT        不要名称含有这个词的公司（区分大小写）
  -t, --threads N           工作线程数，取 1..50 之内（默认 10）
  -T, --timeout SECONDS     抓取时限（默认 10；0 或负数表示 90；最多 999）
  -r, --require LIST        不能为空的字段，用逗号分隔：
                            contact,mobile,phone,fax,email,qq,address
      --no-swap             关闭号码识别
      --no-strong-mobile    关闭手机强过滤
      --companies-only      只搜索公司，不收集详细信息
  -o, --output FILE         输出路径（默认是当前文件夹里的 <关键词>-<地区>-<排除词>.csv，
                            Windows 上在桌面）；名称以 .xlsx 结尾时写工作簿；
                            它的文件夹必须已经存在，运行结束时写入文件
      --format csv|xlsx     文件格式，不管名称的结尾（默认按结尾，两者都不是时为 csv）
      --failures FILE       另把每个抓取失败的页面写下来，每行一个：地址、一个制表符和原因
      --encoding gbk|utf-8  CSV 的编码（默认 gbk；utf-8 以字节顺序标记开头）
      --journal FILE        表格随收集写进 FILE；FILE 已存在时接着做它记下的收集：
                            做完的搜索不再做，公司不会加两次，失败的结果页重新抓取，
                            没有联系人的行重新抓取详细信息。一个 FILE 同时只给一个程序用；
                            接着做时站点选项、--require、--no-swap、--no-strong-mobile
                            和每次搜索的 -x 都要不变
      --keywords FILE       批量：每行一个关键词，可再加制表符和地区（UTF-8 或 GBK）；
                            每行都搜索并收集详细信息，合成一个表格
  -q, --quiet               不显示进度
  -h, --help                这段说明
      --version             程序的版本

站点和抓取：
)" + SharedOptionLines(true) +
           R"(
抓取失败的页面按种类计数，写在汇总之后的一行，例如 失败 12 页：超时 9，连接失败 3。
Ctrl-C（或 SIGTERM）像停止按钮一样结束运行，并写下已收集的行；再按一次 Ctrl-C 立即结束程序。

退出状态：0 文件已写好（打印它的完整路径），1 失败（包括 无法连接站点：搜索的页面一页也没有
抓到），2 用法错误（包括无法创建的输出路径），3 没有结果（不写文件），4 站点拒绝了页面（连续
多页是验证页、403 或 429：已停止抓取，已写下目前收集的行；用 --journal 再运行会补上其余的行），
130 被中断（已写下目前收集的行）。
)";
  }
  // The English twin of the text above: a change to an option, a default or an exit status has to
  // be made in both.
  return R"(Usage: qorvex-cli [options]
Searches the directory site for companies, collects every company's contact page and writes
the table as a CSV file or an XLSX workbook.

  -k, --keyword TEXT        search keyword
  -a, --area TEXT           area
  -x, --exclude TEXT        leave out companies whose name holds this word (case-sensitive)
  -t, --threads N           worker threads, kept within 1..50 (default 10)
  -T, --timeout SECONDS     fetch time limit (default 10; 0 or negative means 90; at most 999)
  -r, --require LIST        comma-separated fields that must not be empty:
                            contact,mobile,phone,fax,email,qq,address
      --no-swap             number recognition off
      --no-strong-mobile    strong mobile filter off
      --companies-only      company search only, no detail collection
  -o, --output FILE         output path (default <keyword>-<area>-<exclude>.csv here, on
                            Windows on the desktop); a name ending in .xlsx writes a workbook;
                            its folder must exist, and the file is written when the run ends
      --format csv|xlsx     file format, whatever the name's ending (default: by the ending,
                            csv when it is neither)
      --failures FILE       also write every fetch that failed, one per line: the address,
                            a tab and the reason
      --encoding gbk|utf-8  CSV encoding (default gbk; utf-8 starts with a byte order mark)
      --journal FILE        keep the table in FILE as it grows; when FILE exists, resume the
                            harvest it holds: finished searches are not run again, no company
                            is added twice, result pages that failed are fetched again and
                            details are fetched for rows without a contact. One program at a
                            time per FILE; a resume must keep the site options, --require,
                            --no-swap, --no-strong-mobile and each search's -x
      --keywords FILE       a batch: one keyword a line, optionally TAB and an area (UTF-8 or
                            GBK); each line is searched and its details collected into one
                            table
  -q, --quiet               no progress display
  -h, --help                this text
      --version             the program's version

Site and fetching:
)" + SharedOptionLines(false) +
         R"(
Pages that could not be fetched are counted by kind in a line after the summary, such as
失败 12 页：超时 9，连接失败 3. Ctrl-C (or SIGTERM) stops the run as the stop button does and
writes the rows collected so far; a second Ctrl-C ends the program at once.

Exit status: 0 the file was written (its full path is printed), 1 failure (also 无法连接站点:
not one page of the search could be fetched), 2 usage error (also an output path that cannot be
created), 3 no result (no file written), 4 the site refused pages (several in a row were a
verification page, a 403 or a 429: fetching stopped and the rows so far were written; a later run
with --journal fetches the rest), 130 interrupted (the rows so far were written).
)";
}

// Hands on only the shared part, so the site configuration cannot depend on the keyword, the
// output or other settings of a single run.
SiteConfig SiteConfigFrom(const CliOptions& options) {
  return qorvex::SiteConfigFrom(static_cast<const FrontOptions&>(options));
}

// Cleans the name first and measures it afterwards, because the length that counts is that of the
// final name in bytes.
std::string SafeFileName(const std::string& name) {
  std::string out = FileNameForThisSystem(name);
  // A name the file system cannot hold would lose a finished harvest at the very end: shorten
  // the part before ".csv", never inside a UTF-8 character.
  constexpr size_t kLongestName = 255;
  if (out.size() <= kLongestName) return out;
  constexpr std::string_view kExtension = ".csv";
  const bool hasExtension = out.ends_with(kExtension);
  // Leaves room for the extension, which is cut off with the tail and put back at the end: 251
  // bytes remain for a name ending in ".csv", otherwise 255.
  size_t keep = kLongestName - (hasExtension ? kExtension.size() : 0);
  // Steps back while the first byte to be dropped is a UTF-8 continuation byte. With 100
  // three-byte characters before ".csv", keep goes from 251 to 249, which is 83 whole characters,
  // and the result is 253 bytes long.
  while (keep > 0 && (static_cast<unsigned char>(out[keep]) & 0xC0) == 0x80)
    --keep;
  return out.substr(0, keep) + (hasExtension ? std::string(kExtension) : std::string());
}

std::string DefaultOutputName(const std::string& proposed, std::optional<ExportFormat> format) {
  std::string name = SafeFileName(proposed);
  static constexpr std::string_view kCsvEnding = ".csv";
  // An unset format does not equal Xlsx, so the proposed ".csv" ending stays when --format was not
  // given.
  if (format == ExportFormat::Xlsx && name.ends_with(kCsvEnding)) {
    name.replace(name.size() - kCsvEnding.size(), kCsvEnding.size(), ".xlsx");
  }
  return name;
}

std::string FullPath(const std::string& path) {
  namespace fs = std::filesystem;
  // Through UTF-8 paths: a narrow path on Windows is in the ANSI code page.
  std::error_code error;
  const fs::path full = fs::absolute(fs::path(std::u8string(path.begin(), path.end())), error);
  // The text as given is the fallback, so a caller still has a path to use or to name in a
  // message.
  if (error || full.empty()) return path;
  const std::u8string text = full.u8string();
  return std::string(text.begin(), text.end());
}

std::string OutputPath(const CliOptions& options) {
  // A path the user chose is only made absolute; its name is neither cleaned nor given another
  // ending, even with --format.
  if (!options.output.empty()) return FullPath(options.output);
  // ProposedFileName is given code page text, so the words are converted and its answer is
  // converted back. For parsed options this loses nothing, because CheckSiteWord has already
  // refused words the code page cannot carry.
  const std::string proposed = AnsiToUtf8(ProposedFileName(
      Utf8ToAnsi(options.keyword), Utf8ToAnsi(options.area), Utf8ToAnsi(options.exclude)));
  // Joined without adding a separator: the default folder already ends in one, or is empty and
  // leaves the name relative to the current folder.
  return FullPath(DefaultOutputFolder() + DefaultOutputName(proposed, options.format));
}

}  // namespace qorvex::cli
