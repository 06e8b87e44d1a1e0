#include "shell/window_options.h"

#include <optional>
#include <utility>

#include "collect/front_options.h"

namespace qorvex {
namespace {

struct Switch {
  const char* shortName;  // may be empty
  const char* longName;
  const char* valueName;  // empty for a switch without a value
  const char* help;
};

constexpr Switch kWindowSwitches[] = {
    {"-h", "help", "", "显示这段说明。"},
    {"-v", "version", "", "显示程序的版本。"},
    {"", "resume", "", "打开上次留下的表格（无论上次是关闭、停止还是崩溃）。"},
    {"", "journal", "file", "把表格保存在这个文件里：有就带着其中的行打开，没有就新建。"},
    {"", "config", "file", nullptr},
};

// Each option on its own line and its description indented on the next: the message box that
// shows this on Windows uses a proportional font, where columns padded with spaces never line
// up, least of all beside Chinese text; this layout reads the same in any font.
std::string HelpText(const std::string& programName) {
  std::string text = "用法：" + programName + " [选项]\n";
  text += "从企业名录站点收集公司的联系方式。\n\n选项：\n";
  auto entry = [&text](const std::string& names, const std::string& help) {
    text += "  " + names + "\n      " + help + "\n";
  };
  for (const Switch& option : kWindowSwitches) {
    std::string names = *option.shortName ? std::string(option.shortName) + ", " : "";
    names += "--" + std::string(option.longName);
    if (*option.valueName) names += " <" + std::string(option.valueName) + ">";
    entry(names, option.help ? std::string(option.help) : ConfigOptionHelp(true));
  }
  for (const FrontOptionDef& option : FrontOptionDefs()) {
    entry("--" + std::string(option.longName) + " <" + std::string(option.valueName) + ">",
          FrontOptionHelp(option.id, true));
  }
  return text;
}

}  // namespace

WindowOptions ParseWindowOptions(const std::vector<std::string>& arguments,
                                 const std::string& programName) {
  WindowOptions result;
  FrontOptions front;
  auto refuse = [&result](std::string error) {
    result.ok = false;
    result.error = std::move(error);
    return result;
  };
  for (size_t i = 0; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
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
      return refuse("多余的参数：" + argument);
    }
    std::string name = argument.substr(2);
    std::optional<std::string> value;
    if (const size_t equals = name.find('='); equals != std::string::npos) {
      value = name.substr(equals + 1);
      name.resize(equals);
    }
    // The value of an option that takes one: after "=", or the next argument.
    auto takeValue = [&]() -> std::optional<std::string> {
      if (value) return value;
      if (i + 1 < arguments.size()) return arguments[++i];
      return std::nullopt;
    };
    if (name == "resume") {
      if (value) return refuse("--resume 不带值");
      result.resume = true;
      continue;
    }
    if (name == "config") {
      const std::optional<std::string> file = takeValue();
      if (!file || file->empty()) return refuse("--config 需要一个文件");
      result.configFile = *file;
      continue;
    }
    if (name == "journal") {
      const std::optional<std::string> file = takeValue();
      if (!file || file->empty()) return refuse("--journal 需要一个文件");
      result.journal = *file;
      continue;
    }
    bool known = false;
    for (const FrontOptionDef& option : FrontOptionDefs()) {
      if (name != option.longName) continue;
      known = true;
      const std::optional<std::string> given = takeValue();
      if (!given) return refuse("--" + name + " 需要一个值");
      if (std::string error = ApplyFrontOption(option.id, *given, front, true); !error.empty()) {
        return refuse(error);
      }
      result.frontGiven.insert(option.id);
      break;
    }
    if (!known) return refuse("未知选项：--" + name);
  }
  result.front = front;
  result.site = SiteConfigFrom(front);
  result.fetch = front.fetch;
  return result;
}

void ApplySiteFile(WindowOptions& options, const SiteFilePlaces& places) {
  if (!options.ok || options.action != WindowAction::Run) return;
  const SiteSettings settings =
      SettingsWithSiteFile(options.front, options.frontGiven, options.configFile, places);
  if (!settings.ok) {
    options.ok = false;
    options.error = settings.error;
    options.siteFileRefused = true;
    return;
  }
  options.site = SiteConfigFrom(settings.options);
  options.fetch = settings.options.fetch;
  options.siteGiven = NamesASite(settings.options);
}

}  // namespace qorvex
