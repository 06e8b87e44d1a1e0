#include "app/demo.h"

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

#include "app/control_names.h"
#include "app/main_window.h"
#include "app/qt_text.h"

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
      } else {
        SavePicture(shown, QDir(folder).filePath(QStringLiteral("replace-question.png")));
        static_cast<QMessageBox*>(shown)->button(QMessageBox::No)->click();
        QMetaObject::invokeMethod(save, &QDialog::reject, Qt::QueuedConnection);
      }
      ++*step;
    });
    watcher->start(50);

    // 采集公司已完成\r\n是否开始采集信息, as a finished search asks it.
    dialogs->AskYesNo(ToQString("\xB2\xC9\xBC\xAF\xB9\xAB\xCB\xBE\xD2\xD1\xCD\xEA\xB3\xC9\r\n"
                                "\xCA\xC7\xB7\xF1\xBF\xAA\xCA\xBC\xB2\xC9\xBC\xAF\xD0\xC5\xCF\xA2"),
                      ToQString("\xCD\xEA\xB3\xC9"), Owner::MainWindow);  // 完成
    QTemporaryDir exports;
    const QString taken = ToQString("\xCA\xD6\xBB\xFA--.csv");  // 手机--.csv
    QFile(QDir(exports.path()).filePath(taken)).open(QIODevice::WriteOnly);
    dialogs->AskSavePath(taken, exports.path());
    watcher->stop();
    window.close();
  });
}

}  // namespace qorvex
