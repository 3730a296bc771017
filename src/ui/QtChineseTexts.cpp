/*
 * Installs Qt's Chinese catalogue for the whole application, which must already exist; the
 * translator lives as long as its owner.
 */
#include "ui/QtChineseTexts.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QTranslator>

bool LoadQtChineseTexts(QObject* owner)
{
    auto* translator = new QTranslator(owner);
    const QString folder = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
    if (!translator->load(QStringLiteral("qtbase_zh_CN"), folder)) {
        delete translator;
        return false;
    }
    QCoreApplication::installTranslator(translator);
    return true;
}
