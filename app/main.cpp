// The window program: site options, one window, and an end without waiting for any thread.
#include <QApplication>
#include <QMessageBox>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "app/command_line.h"
#include "app/demo.h"
#include "app/language.h"
#include "app/main_window.h"
#include "app/window_journal.h"
#include "collect/front_options.h"
#include "fetch/fetcher.h"
#include "shell/bundled_site.h"
#include "shell/window_program.h"

namespace {

// From any thread: a message beside the window, shown by the window's thread without holding it
// up.
void TellLater(QWidget* window, const std::string& text) {
  QMetaObject::invokeMethod(
      window,
      [window, message = QString::fromStdString(text)] {
        auto* box = new QMessageBox(QMessageBox::Warning, QStringLiteral("Qorvex"), message,
                                    QMessageBox::Ok, window);
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->open();
      },
      Qt::QueuedConnection);
}

// Prints what --help or --version asks for; false when the arguments ask for a window.
bool AnswerWithText(const qorvex::CommandLine& line) {
  switch (line.action) {
    case qorvex::CommandAction::ShowHelp:
      std::fputs(line.helpText.toLocal8Bit().constData(), stdout);
      return true;
    case qorvex::CommandAction::ShowVersion:
      std::printf("qorvex %s\n", QORVEX_VERSION);
      return true;
    case qorvex::CommandAction::Run:
      break;
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  // Help and version need no display: answer them before Qt looks for a platform. Qt's own
  // options (-platform and the like) are known only to the application object, so anything
  // else is read again once it exists.
  if (AnswerWithText(qorvex::ParseCommandLine(qorvex::ArgumentList(argc, argv)))) return 0;

  qorvex::FetchGlobalInit();  // before any thread fetches
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("qorvex"));
  QApplication::setApplicationVersion(QStringLiteral(QORVEX_VERSION));
  qorvex::LoadChineseQtTexts(app);

  qorvex::CommandLine line = qorvex::ParseCommandLine(QApplication::arguments());
  qorvex::ApplySiteFile(line, qorvex::SiteFilePlaces::ForThisProgram());
  if (!line.ok) {
    std::fprintf(stderr, "qorvex: %s\n", qPrintable(line.error));
    return 2;
  }
  if (AnswerWithText(line)) return 0;

  // Lives until the process ends, as the window does.
  const std::unique_ptr<qorvex::BundledSite> bundled =
      qorvex::StandInForMissingSite(line.siteGiven, line.site);
  qorvex::MainWindow::Options options;
  options.site = line.site;
  options.fetchSettings = line.fetch;
  std::shared_ptr<qorvex::DemoDialogs> demo;
  if (!line.demoKeyword.isEmpty()) {
    demo = std::make_shared<qorvex::DemoDialogs>();
    options.dialogs = demo;
  }
  // Never destroyed: the process ends while workers may still run, as closing the window asks.
  auto* window = new qorvex::MainWindow(std::move(options));
  QObject::connect(window, &qorvex::MainWindow::closed, &app, &QCoreApplication::quit,
                   Qt::QueuedConnection);
  window->show();
  // The demonstration keeps no journal unless told to: it must not clear the user's own.
  std::unique_ptr<qorvex::WindowProgram> program;
  if (!demo || !line.journal.isEmpty()) {
    qorvex::WindowProgramHooks hooks;
    hooks.tellNow = [window](const std::string& text) {
      QMessageBox::warning(window, QStringLiteral("Qorvex"), QString::fromStdString(text));
    };
    hooks.tellLater = [window](const std::string& text) { TellLater(window, text); };
    hooks.showRestored = [window](const std::vector<qorvex::SearchKey>& searches) {
      window->ShowRestoredTable(searches);
    };
    hooks.useSite = [window](const qorvex::SiteConfig& site) { window->UseSite(site); };
    qorvex::JournalRequest request = qorvex::ChooseJournal(line.resume, line.journal);
    request.site = line.site;
    request.siteGiven = line.siteGiven;
    program = std::make_unique<qorvex::WindowProgram>(window->session(), window->table(),
                                                      std::move(request), std::move(hooks));
    if (const qorvex::Journal* journal = program->journal()) {
      std::fprintf(stderr, "qorvex: journal %s\n", journal->Path().string().c_str());
    }
  }
  // Sample data must never pass for real data: said beside the window as it opens (the
  // demonstration's pictures show the window alone), unless rows brought back from a journal
  // took the window to the site they came from.
  if (bundled && !demo && (!program || qorvex::SameSite(program->Site(), bundled->Site()))) {
    TellLater(window, qorvex::BundledSiteNotice(true));
  }
  if (demo) qorvex::StartDemo(*window, demo, line);
  if (!line.dialogPicturesFolder.isEmpty()) {
    qorvex::StartDialogPictures(*window, line.dialogPicturesFolder);
  }
  QApplication::exec();
  if (program) program->Finish();
  std::_Exit(0);
}
