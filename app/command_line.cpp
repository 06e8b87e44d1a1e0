#include "app/command_line.h"

#include <QCommandLineParser>
#include <utility>
#include <vector>

#include "app/qt_text.h"
#include "collect/front_options.h"

namespace qorvex {

CommandLine ParseCommandLine(const QStringList& arguments) {
  CommandLine result;
  QCommandLineParser parser;
  parser.setApplicationDescription(
      QStringLiteral("Collects company contact data from a directory site."));
  parser.addHelpOption();
  parser.addVersionOption();
  // The site and fetch options, as qorvex-cli takes them.
  std::vector<std::pair<FrontOption, QCommandLineOption>> shared;
  for (const FrontOptionSpec& spec : FrontOptionSpecs()) {
    shared.emplace_back(
        spec.id,
        QCommandLineOption(
            QString::fromUtf8(spec.longName.data(), static_cast<int>(spec.longName.size())),
            QString::fromStdString(FrontOptionHelp(spec.id)),
            QString::fromUtf8(spec.valueName.data(), static_cast<int>(spec.valueName.size()))));
    parser.addOption(shared.back().second);
  }
  QCommandLineOption demo(QStringLiteral("demo-search"), QString(), QStringLiteral("keyword"));
  QCommandLineOption screenshot(QStringLiteral("screenshot"), QString(), QStringLiteral("png"));
  QCommandLineOption afterMs(QStringLiteral("after-ms"), QString(), QStringLiteral("ms"));
  for (QCommandLineOption* hidden : {&demo, &screenshot, &afterMs}) {
    hidden->setFlags(QCommandLineOption::HiddenFromHelp);
  }
  parser.addOptions({demo, screenshot, afterMs});

  if (!parser.parse(arguments)) {
    result.ok = false;
    result.error = parser.errorText();
    return result;
  }
  if (parser.isSet(QStringLiteral("help"))) parser.showHelp(0);
  if (parser.isSet(QStringLiteral("version"))) parser.showVersion();
  if (!parser.positionalArguments().isEmpty()) {
    result.ok = false;
    result.error =
        QStringLiteral("unexpected argument: %1").arg(parser.positionalArguments().first());
    return result;
  }

  FrontOptions front;
  for (const auto& [id, option] : shared) {
    if (!parser.isSet(option)) continue;
    const std::string error = ApplyFrontOption(id, parser.value(option).toStdString(), front);
    if (!error.empty()) {
      result.ok = false;
      result.error = QString::fromStdString(error);
      return result;
    }
  }
  result.site = SiteConfigFrom(front);
  result.fetch = front.fetch;
  result.demoKeyword = parser.value(demo);
  result.screenshotPath = parser.value(screenshot);
  if (parser.isSet(afterMs)) {
    bool number = false;
    result.afterMs = parser.value(afterMs).toInt(&number);
    if (!number || result.afterMs < 0) {
      result.ok = false;
      result.error = QStringLiteral("--after-ms needs a number of milliseconds");
    }
  }
  if (!result.demoKeyword.isEmpty() && result.screenshotPath.isEmpty()) {
    result.screenshotPath = QStringLiteral("window.png");
  }
  return result;
}

}  // namespace qorvex
