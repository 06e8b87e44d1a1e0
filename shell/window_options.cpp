/*
 * Turns the window program's arguments into a WindowOptions in two steps. ParseWindowOptions reads
 * them left to right, gathering site and network options in a FrontOptions and noting which ones
 * were given. ApplySiteFile then combines these with a site file and replaces site and fetch, so
 * it has to run on the result of ParseWindowOptions. Either step reports a refusal through ok and
 * error.
 */
#include "shell/window_options.h"

#include <optional>
#include <utility>

#include "collect/front_options.h"

namespace qorvex {
namespace {

// Feeds the help text only: the parser compares names itself, so a switch added here also needs
// its branch in ParseWindowOptions.
struct Switch {
  const char* shortName;  // may be empty
  const char* longName;
  const char* valueName;  // empty for a switch without a value
  // Null makes HelpText use ConfigOptionHelp() instead.
  const char* help;
};

constexpr Switch kWindowSwitches[] = {
    {"-h", "help", "", "Show this help."},
    {"-v", "version", "", "Show the program's version."},
    {"", "resume", "", "Open the table kept from the last session (closed, stopped or crashed)."},
    {"", "journal", "file", "Keep the table in this file: opened with its rows, or created."},
    {"", "config", "file", nullptr},
};

std::string HelpText(const std::string& programName) {
  std::string text = "Usage: " + programName + " [options]\n";
  text += "Collects company contact data from a directory site.\n\nOptions:\n";
  auto line = [&text](std::string names, const std::string& help) {
    constexpr size_t kColumn = 28;
    text += "  " + names;
    // Help starts at column 28: "-h, --help" is 10 characters after a 2-space indent, so 16 spaces
    // follow. Names of 26 characters or more get two spaces instead, which also keeps the unsigned
    // subtraction from wrapping.
    text += names.size() + 2 < kColumn ? std::string(kColumn - names.size() - 2, ' ') : "  ";
    text += help + "\n";
  };
  for (const Switch& option : kWindowSwitches) {
    std::string names = *option.shortName ? std::string(option.shortName) + ", " : "";
    names += "--" + std::string(option.longName);
    if (*option.valueName) names += " <" + std::string(option.valueName) + ">";
    line(names, option.help ? std::string(option.help) : ConfigOptionHelp());
  }
  for (const FrontOptionDef& option : FrontOptionDefs()) {
    line("--" + std::string(option.longName) + " <" + std::string(option.valueName) + ">",
         FrontOptionHelp(option.id));
  }
  return text;
}

}  // namespace

WindowOptions ParseWindowOptions(const std::vector<std::string>& arguments,
                                 const std::string& programName) {
  WindowOptions result;
  FrontOptions front;
  // Returns a copy of result as read so far: a resume seen earlier stays set, while front, site
  // and fetch still have their defaults.
  auto refuse = [&result](std::string error) {
    result.ok = false;
    result.error = std::move(error);
    return result;
  };
  for (size_t i = 0; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    // Ends the reading at once, so arguments after it go unchecked, but a bad one before it has
    // already been refused.
    if (argument == "-h" || argument == "--help") {
      result.action = WindowAction::ShowHelp;
      result.helpText = HelpText(programName.empty() ? "qorvex" : programName);
      return result;
    }
    if (argument == "-v" || argument == "--version") {
      result.action = WindowAction::ShowVersion;
      return result;
    }
    if (argument.rfind("--", 0) != 0 || argument.size() == 2) {
      return refuse("unexpected argument: " + argument);
    }
    std::string name = argument.substr(2);
    std::optional<std::string> value;
    // Only the first "=" splits: "--config=a=b" gives the value "a=b". "--config=" gives an empty
    // value, which differs from none.
    if (const size_t equals = name.find('='); equals != std::string::npos) {
      value = name.substr(equals + 1);
      name.resize(equals);
    }
    // The value of an option that takes one: after "=", or the next argument.
    auto takeValue = [&]() -> std::optional<std::string> {
      if (value) return value;
      // Advancing i keeps the loop from reading the value as an option. The next argument is taken
      // whatever it looks like, even with leading dashes.
      if (i + 1 < arguments.size()) return arguments[++i];
      return std::nullopt;
    };
    if (name == "resume") {
      if (value) return refuse("--resume takes no value");
      result.resume = true;
      continue;
    }
    if (name == "config") {
      const std::optional<std::string> file = takeValue();
      if (!file || file->empty()) return refuse("--config needs a file");
      result.configFile = *file;
      continue;
    }
    if (name == "journal") {
      const std::optional<std::string> file = takeValue();
      if (!file || file->empty()) return refuse("--journal needs a file");
      result.journal = *file;
      continue;
    }
    bool known = false;
    for (const FrontOptionDef& option : FrontOptionDefs()) {
      if (name != option.longName) continue;
      known = true;
      // Unlike for --config and --journal, an empty value is passed on, and ApplyFrontOption
      // decides.
      const std::optional<std::string> given = takeValue();
      if (!given) return refuse("--" + name + " needs a value");
      if (std::string error = ApplyFrontOption(option.id, *given, front); !error.empty()) {
        return refuse(error);
      }
      result.frontGiven.insert(option.id);
      break;
    }
    if (!known) return refuse("unknown option: --" + name);
  }
  result.front = front;
  result.site = SiteConfigFrom(front);
  result.fetch = front.fetch;
  return result;
}

void ApplySiteFile(WindowOptions& options, const SiteFilePlaces& places) {
  // Keeps an earlier refusal's error from being overwritten, and reads no site file when only help
  // or version is shown.
  if (!options.ok || options.action != WindowAction::Run) return;
  const SiteSettings settings =
      SettingsWithSiteFile(options.front, options.frontGiven, options.configFile, places);
  if (!settings.ok) {
    options.ok = false;
    options.error = settings.error;
    options.siteFileRefused = true;
    return;
  }
  // The combined settings go into site and fetch only; front keeps what the command line gave.
  options.site = SiteConfigFrom(settings.options);
  options.fetch = settings.options.fetch;
  options.siteGiven = NamesASite(settings.options);
}

}  // namespace qorvex
