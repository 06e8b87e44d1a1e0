/*
 * Installs Qt's own Chinese texts for the whole application.
 */
#include "app/language.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

namespace qorvex {

bool LoadChineseQtTexts(QCoreApplication& app) {
  auto* catalogue = new QTranslator(&app);
  const QLocale chinese(QLocale::Chinese, QLocale::China);
  if (!catalogue->load(chinese, QStringLiteral("qtbase"), QStringLiteral("_"),
                       QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
    // A catalogue that failed to load is freed now; otherwise it would stay with app, its parent,
    // until exit.
    delete catalogue;
    return false;
  }
  return QCoreApplication::installTranslator(catalogue);
}

}  // namespace qorvex
