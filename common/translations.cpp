/*
 * Loads Qt's own Russian translator into the application once.
 */
#include "translations.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QTranslator>

namespace common {

bool installQtTranslations()
{
    if (!QCoreApplication::instance())
        return false;
    // Set only after a successful load, so later calls return true at once, and a failed load is
    // tried again on the next call.
    static QTranslator *installed = nullptr;
    if (installed)
        return true;
    auto *t = new QTranslator(QCoreApplication::instance());
    if (!t->load(QStringLiteral("qtbase_ru"), QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        delete t;
        return false;
    }
    QCoreApplication::installTranslator(t);
    installed = t;
    return true;
}

}   // namespace common
