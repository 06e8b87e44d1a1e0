// The window program: site options, one window, and an end without waiting for any thread.
#include <QApplication>
#include <QMessageBox>
#include <cstdio>
#include <cstdlib>

#include "app/command_line.h"
#include "app/demo.h"
#include "app/language.h"
#include "app/main_window.h"
#include "app/window_journal.h"
#include "fetch/fetch.h"

namespace {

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

  const qorvex::CommandLine line = qorvex::ParseCommandLine(QApplication::arguments());
  if (!line.ok) {
    std::fprintf(stderr, "qorvex: %s\n", qPrintable(line.error));
    return 2;
  }
  if (AnswerWithText(line)) return 0;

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
  std::unique_ptr<qorvex::Journal> journal;
  if (!demo || !line.journal.isEmpty()) {
    journal = qorvex::OpenWindowJournal(
        window->table(), qorvex::ChooseJournal(line.resume, line.journal),
        [window](const QString& message) {
          QMessageBox::warning(window, QStringLiteral("Qorvex"), message);
        },
        // From any thread: shown by the window's thread, without holding it up.
        [window](const QString& message) {
          QMetaObject::invokeMethod(
              window,
              [window, message] {
                auto* box = new QMessageBox(QMessageBox::Warning, QStringLiteral("Qorvex"), message,
                                            QMessageBox::Ok, window);
                box->setAttribute(Qt::WA_DeleteOnClose);
                box->open();
              },
              Qt::QueuedConnection);
        });
    if (journal) std::fprintf(stderr, "qorvex: journal %s\n", journal->Path().string().c_str());
  }
  if (journal) {
    // The searches a restored table came from name its export; each new one is recorded.
    const bool restored = line.resume || !line.journal.isEmpty();
    if (restored && window->table().RowCount() > 0) {
      window->ShowRestoredTable(journal->SearchKeys());
    }
    window->session().OnSearchStarted([journal = journal.get()](const qorvex::SearchKey& search) {
      journal->SetProgress(search, qorvex::SearchProgress::Started);
    });
  }
  if (demo) qorvex::StartDemo(*window, demo, line);
  if (!line.dialogPicturesFolder.isEmpty()) {
    qorvex::StartDialogPictures(*window, line.dialogPicturesFolder);
  }
  QApplication::exec();
  // What the last moments changed reaches the file before the process ends.
  if (journal) journal->Flush();
  std::_Exit(0);
}
