#include "app/demo.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPixmap>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <cstdio>
#include <string>
#include <utility>

#include "app/control_names.h"
#include "app/main_window.h"
#include "app/qt_text.h"
#include "collect/failure_tally.h"
#include "collect/messages.h"
#include "fetch/fetch.h"
#include "shell/export_record.h"
#include "shell/failure_report.h"

namespace qorvex {

void DemoDialogs::ShowMessage(const QString&, const QString&) {
  finished_.store(true);
}

bool DemoDialogs::AskYesNo(const QString&, const QString&, Owner owner) {
  if (owner == Owner::MainWindow) return true;
  finished_.store(true);
  return false;
}

std::optional<SaveAnswer> DemoDialogs::AskSavePath(const QString&, const QString&) {
  return std::nullopt;
}

void DemoDialogs::ShowWriteFailure(const QString&) {}

void StartDemo(MainWindow& window, std::shared_ptr<DemoDialogs> dialogs, const CommandLine& line) {
  QTimer::singleShot(300, &window, [&window, dialogs, line]() {
    window.findChild<QLineEdit*>(QString::fromUtf8(names::kKeywordBox))->setText(line.demoKeyword);
    window.findChild<QPushButton*>(QString::fromUtf8(names::kStartSearchButton))->click();

    auto* poll = new QTimer(&window);
    auto clock = std::make_shared<QElapsedTimer>();
    clock->start();
    auto finishedAt = std::make_shared<qint64>(-1);
    QObject::connect(poll, &QTimer::timeout, &window, [=, &window]() {
      if (*finishedAt < 0 && dialogs->Finished()) *finishedAt = clock->elapsed();
      // A short pause after the end lets the last status and rows reach the screen.
      const bool settled = *finishedAt >= 0 && clock->elapsed() - *finishedAt > 500;
      if (!settled && clock->elapsed() < line.afterMs) return;
      poll->stop();
      const bool saved = window.grab().save(line.screenshotPath, "PNG");
      std::fprintf(saved ? stdout : stderr, "%s %s\n", saved ? "screenshot:" : "cannot write",
                   qPrintable(line.screenshotPath));
      std::fflush(saved ? stdout : stderr);
      window.close();
    });
    poll->start(100);
  });
}

}  // namespace qorvex

namespace qorvex {
namespace {

// Saves a picture of a shown widget once it has been drawn; says where, or that it could not.
void SavePicture(QWidget* widget, const QString& path) {
  const bool saved = widget->grab().save(path, "PNG");
  std::fprintf(saved ? stdout : stderr, "%s %s\n", saved ? "screenshot:" : "cannot write",
               qPrintable(path));
  std::fflush(saved ? stdout : stderr);
}

QMessageBox* ShownQuestion(QWidget* owner) {
  for (QMessageBox* box : owner->findChildren<QMessageBox*>()) {
    if (box->isVisible()) return box;
  }
  return nullptr;
}

// A message box without an owner, as the run's messages and its export question are shown.
QMessageBox* ShownOwnerless() {
  for (QWidget* widget : QApplication::topLevelWidgets()) {
    auto* box = qobject_cast<QMessageBox*>(widget);
    if (box != nullptr && box->isVisible()) return box;
  }
  return nullptr;
}

// A loopback address where nothing listens: a port bound once to learn a free number, then
// closed.
Text DeadAddress() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  int port = 9;
  if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
    port = ntohs(address.sin_port);
  }
  if (fd >= 0) close(fd);
  return "http://127.0.0.1:" + std::to_string(port) + "/";
}

// What a dead site makes the window say, and the question after a detail collection whose site
// went away after its first pages: from real fetches of an address where nothing listens.
std::pair<Text, Text> FailureTexts() {
  const Text base = DeadAddress();
  const Text search = base + "scom?kw=";
  FailureTally deadSite(search);
  deadSite.Note(search + "%E6%89%8B%E6%9C%BA&area=", TimedFetchOutcome(search, "GET", 5));
  FailureTally dying(search);
  for (int i = 1; i <= 12; ++i) {
    const Text contact = base + "contact" + std::to_string(i) + ".html";
    dying.Note(contact, TimedFetchOutcome(contact, "GET", 5));
  }
  return {SiteUnreachableText(deadSite.Counts()),
          WithFailureSummary(Text(messages::kDetailDone), dying.Counts())};
}

}  // namespace

void StartDialogPictures(MainWindow& window, const QString& folder) {
  QTimer::singleShot(300, &window, [&window, folder]() {
    QDir().mkpath(folder);
    auto dialogs = std::make_shared<QtDialogs>(&window);
    // The dialogs run loops of their own; this timer watches for them and answers them after
    // they have had time to be drawn.
    auto* watcher = new QTimer(&window);
    auto seenSince = std::make_shared<QElapsedTimer>();
    auto step = std::make_shared<int>(0);
    QObject::connect(watcher, &QTimer::timeout, &window, [=, &window]() {
      QWidget* shown = nullptr;
      if (*step == 0) shown = ShownQuestion(&window);
      auto* save = window.findChild<QFileDialog*>(QString::fromUtf8(names::kSaveDialog));
      if (*step == 1 && save != nullptr && save->isVisible()) shown = save;
      if (*step == 2 && save != nullptr) shown = ShownQuestion(save);
      if (*step == 3 || *step == 4) shown = ShownOwnerless();
      if (*step == 5) shown = ShownQuestion(&window);
      if (shown == nullptr) {
        seenSince->invalidate();
        return;
      }
      if (!seenSince->isValid()) seenSince->start();
      if (seenSince->elapsed() < 500) return;
      seenSince->invalidate();
      if (*step == 0) {
        SavePicture(shown, QDir(folder).filePath(QStringLiteral("question.png")));
        static_cast<QMessageBox*>(shown)->button(QMessageBox::No)->click();
      } else if (*step == 1) {
        SavePicture(shown, QDir(folder).filePath(QStringLiteral("save-dialog.png")));
        // As the Save button does, over the name that is taken.
        QMetaObject::invokeMethod(
            save, [save]() { static_cast<QDialog*>(save)->accept(); }, Qt::QueuedConnection);
      } else if (*step == 2) {
        SavePicture(shown, QDir(folder).filePath(QStringLiteral("replace-question.png")));
        static_cast<QMessageBox*>(shown)->button(QMessageBox::No)->click();
        QMetaObject::invokeMethod(save, &QDialog::reject, Qt::QueuedConnection);
      } else if (*step == 3) {
        SavePicture(shown, QDir(folder).filePath(QStringLiteral("dead-site.png")));
        static_cast<QMessageBox*>(shown)->button(QMessageBox::Ok)->click();
      } else if (*step == 4) {
        SavePicture(shown, QDir(folder).filePath(QStringLiteral("failure-summary.png")));
        static_cast<QMessageBox*>(shown)->button(QMessageBox::No)->click();
      } else {
        SavePicture(shown, QDir(folder).filePath(QStringLiteral("restore-question.png")));
        static_cast<QMessageBox*>(shown)->button(QMessageBox::No)->click();
      }
      ++*step;
    });
    watcher->start(50);

    // As a finished search asks it.
    dialogs->AskYesNo(ToQString(messages::kSearchDone), ToQString(messages::kDoneTitle),
                      Owner::MainWindow);
    QTemporaryDir exports;
    const QString taken = ToQString("\xCA\xD6\xBB\xFA--.csv");  // 手机--.csv
    QFile(QDir(exports.path()).filePath(taken)).open(QIODevice::WriteOnly);
    dialogs->AskSavePath(taken, exports.path());
    const auto [deadSite, failureQuestion] = FailureTexts();
    dialogs->ShowMessage(ToQString(deadSite), ToQString(messages::kResultTitle));
    dialogs->AskYesNo(ToQString(failureQuestion), ToQString(messages::kDoneTitle), Owner::None);
    // As the next start asks it when the last session left rows never exported.
    dialogs->AskYesNo(ToQString(RestoreQuestion(185, false)),
                      ToQString("\xCC\xE1\xCA\xBE"),  // 提示
                      Owner::MainWindow);
    watcher->stop();
    window.close();
  });
}

}  // namespace qorvex
