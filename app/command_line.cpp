/*
 * Turns the program's arguments into a CommandLine in two steps. ParseCommandLine first takes out
 * the options only this window knows, hands the rest to ParseWindowOptions and copies its answer
 * over. ApplySiteFile then works on that same result and replaces site and fetch with the values
 * settled together with the site file. Either step refuses by setting ok to false and filling
 * error, so callers check ok before using the other fields.
 */
#include "app/command_line.h"

#include <QFileInfo>
#include <string>
#include <vector>

#include "shell/window_options.h"

namespace qorvex {
namespace {

// The demonstration's own options, known to the Qt window only and left out of the help.
struct HiddenOption {
  const char* name;
  QString CommandLine::*value;
};

// Names stand without their dashes; the member pointer lets one loop store each value straight
// into the result.
const HiddenOption kHidden[] = {
    {"demo-search", &CommandLine::demoKeyword},
    {"screenshot", &CommandLine::screenshotPath},
    {"dialog-screenshots", &CommandLine::dialogPicturesFolder},
};

}  // namespace

CommandLine ParseCommandLine(const QStringList& arguments) {
  CommandLine result;
  // Without an application object nothing else knows the program's name.
  QString program = arguments.isEmpty() ? QString() : QFileInfo(arguments.first()).fileName();
  if (program.isEmpty()) program = QStringLiteral("qorvex");

  // The hidden options are taken here; everything else means what it means in every window.
  std::vector<std::string> shared;
  QString afterMs;
  bool afterMsGiven = false;
  for (qsizetype i = 1; i < arguments.size(); ++i) {
    const QString& argument = arguments[i];
    bool hidden = false;
    // Accepts "--name value" and "--name=value". The first form advances i past the value, so the
    // outer loop doesn't read it again as an option. With "--screenshot=a.png" the option is 12
    // characters long, so the value starts at 13: "a.png".
    auto take = [&](const QString& name, QString& value) {
      const QString option = QStringLiteral("--") + name;
      // As the last argument, an option without "=" has no value to take; it stays unmatched and
      // goes on to ParseWindowOptions.
      if (argument == option && i + 1 < arguments.size()) {
        value = arguments[++i];
        return true;
      }
      if (argument.startsWith(option + u'=')) {
        value = argument.mid(option.size() + 1);
        return true;
      }
      return false;
    };
    for (const HiddenOption& option : kHidden) {
      if (take(QString::fromUtf8(option.name), result.*option.value)) hidden = true;
    }
    if (!hidden && take(QStringLiteral("after-ms"), afterMs)) {
      hidden = true;
      afterMsGiven = true;
    }
    if (!hidden) shared.push_back(argument.toStdString());
  }

  // Help and version return before the --after-ms check below, so a bad number there doesn't stop
  // them.
  const WindowOptions options = ParseWindowOptions(shared, program.toStdString());
  if (!options.ok) {
    result.ok = false;
    result.error = QString::fromStdString(options.error);
    return result;
  }
  switch (options.action) {
    case WindowAction::ShowHelp:
      result.action = CommandAction::ShowHelp;
      result.helpText = QString::fromStdString(options.helpText);
      return result;
    case WindowAction::ShowVersion:
      result.action = CommandAction::ShowVersion;
      return result;
    case WindowAction::Run:
      break;
  }
  result.site = options.site;
  result.fetch = options.fetch;
  result.front = options.front;
  result.frontGiven = options.frontGiven;
  result.configFile = options.configFile;
  result.resume = options.resume;
  result.journal = QString::fromStdString(options.journal);
  if (afterMsGiven) {
    bool number = false;
    result.afterMs = afterMs.toInt(&number);
    // "abc" or a number too large for int clears the flag; "-5" parses but is refused, while 0 is
    // accepted. Without the option the default of 60000 stays.
    if (!number || result.afterMs < 0) {
      result.ok = false;
      result.error = QStringLiteral("--after-ms needs a number of milliseconds");
      return result;
    }
  }
  if (!result.demoKeyword.isEmpty() && result.screenshotPath.isEmpty()) {
    result.screenshotPath = QStringLiteral("window.png");
  }
  return result;
}

void ApplySiteFile(CommandLine& line, const SiteFilePlaces& places) {
  // A refused line keeps its first error, and help or version needs no site file.
  if (!line.ok || line.action != CommandAction::Run) return;
  const SiteSettings settings =
      SettingsWithSiteFile(line.front, line.frontGiven, line.configFile, places);
  if (!settings.ok) {
    line.ok = false;
    line.error = QString::fromStdString(settings.error);
    return;
  }
  line.site = SiteConfigFrom(settings.options);
  line.fetch = settings.options.fetch;
  line.siteGiven = NamesASite(settings.options);
}

QStringList ArgumentList(int argc, char** argv) {
  QStringList arguments;
  for (int i = 0; i < argc; ++i)
    arguments.append(QString::fromLocal8Bit(argv[i]));
  return arguments;
}

}  // namespace qorvex
