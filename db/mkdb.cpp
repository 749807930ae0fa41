// Builds the installed network database from the schema and reference rows that the
// program carries (the same text a first start uses when it finds no database).
//   vel_mkdb <database file>
// An existing file is kept as <file>.bak.
#include "controlcentre/database/database.h"

#include <QCoreApplication>
#include <QFile>
#include <QTextStream>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QTextStream err(stderr);
    const QStringList args = app.arguments();
    if (args.size() != 2) {
        err << "usage: vel_mkdb <database file>\n";
        return 2;
    }
    const QString file = args.at(1);
    if (QFile::exists(file)) {
        for (const char *suffix : {"", "-wal", "-shm"}) {
            const QString from = file + QLatin1String(suffix);
            const QString to = file + QStringLiteral(".bak") + QLatin1String(suffix);
            QFile::remove(to);
            if (QFile::exists(from) && !QFile::rename(from, to)) {
                err << "cannot move " << from << " aside\n";
                return 1;
            }
        }
    }
    const QString e = vdb::createDatabase(file);
    if (!e.isEmpty()) {
        err << e << "\n";
        return 1;
    }
    return 0;
}
