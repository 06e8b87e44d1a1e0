#include "app/command_line.h"

#include <QCommandLineParser>
#include <QFileInfo>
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
  for (const FrontOptionDef& option : FrontOptionDefs()) {
    shared.emplace_back(
        option.id,
        QCommandLineOption(
            QString::fromUtf8(option.longName.data(), static_cast<int>(option.longName.size())),
            QString::fromStdString(FrontOptionHelp(option.id)),
            QString::fromUtf8(option.valueName.data(), static_cast<int>(option.valueName.size()))));
    parser.addOption(shared.back().second);
  }
  const QCommandLineOption resume(
      QStringLiteral("resume"),
      QStringLiteral("Open the table kept from the last session (closed, stopped or crashed)."));
  const QCommandLineOption journal(
      QStringLiteral("journal"),
      QStringLiteral("Keep the table in this file: opened with its rows, or created."),
      QStringLiteral("file"));
  QCommandLineOption demo(QStringLiteral("demo-search"), QString(), QStringLiteral("keyword"));
  QCommandLineOption screenshot(QStringLiteral("screenshot"), QString(), QStringLiteral("png"));
  QCommandLineOption afterMs(QStringLiteral("after-ms"), QString(), QStringLiteral("ms"));
  QCommandLineOption dialogPictures(QStringLiteral("dialog-screenshots"), QString(),
                                    QStringLiteral("folder"));
  for (QCommandLineOption* hidden : {&demo, &screenshot, &afterMs, &dialogPictures}) {
    hidden->setFlags(QCommandLineOption::HiddenFromHelp);
  }
  parser.addOptions({resume, journal, demo, screenshot, afterMs, dialogPictures});

  if (!parser.parse(arguments)) {
    result.ok = false;
    result.error = parser.errorText();
    return result;
  }
  if (parser.isSet(QStringLiteral("help")) || parser.isSet(QStringLiteral("help-all"))) {
    result.action = CommandAction::ShowHelp;
    // Without an application object the parser cannot know the program's name.
    QString program = arguments.isEmpty() ? QString() : QFileInfo(arguments.first()).fileName();
    if (program.isEmpty()) program = QStringLiteral("qorvex");
    result.helpText = parser.helpText().replace(QStringLiteral("<executable_name>"), program);
    return result;
  }
  if (parser.isSet(QStringLiteral("version"))) {
    result.action = CommandAction::ShowVersion;
    return result;
  }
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
  result.resume = parser.isSet(resume);
  result.journal = parser.value(journal);
  result.demoKeyword = parser.value(demo);
  result.screenshotPath = parser.value(screenshot);
  result.dialogPicturesFolder = parser.value(dialogPictures);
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

QStringList ArgumentList(int argc, char** argv) {
  QStringList arguments;
  for (int i = 0; i < argc; ++i)
    arguments.append(QString::fromLocal8Bit(argv[i]));
  return arguments;
}

}  // namespace qorvex
