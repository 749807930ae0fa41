// velctl image settings SERIAL: the crate's 1024-byte settings image, raw, on standard output.
#include "velctl/command.h"

#include "config/settingsimage.h"
#include "database/database.h"
#include "database/settingsrows.h"

#include <QSqlDatabase>

namespace {

int imageSettings(const QStringList &args, velctl::Io &io)
{
    if (args.size() != 1) {
        io.err << "velctl image settings: give one crate serial number (usage: velctl [--home DIR] image settings "
                  "SERIAL)\n";
        return velctl::ExitUsage;
    }
    const QString error = velctl::openProgramDatabase();
    if (!error.isEmpty()) {
        io.err << "velctl: " << error << "\n";
        return 1;
    }
    QByteArray image;
    QString loadError;
    {
        QSqlDatabase db = QSqlDatabase::database(QStringLiteral("velctl"));
        vdb::CrateSettingsRows rows;
        // The crate's settings rows are loaded by serial number. The image is built from them only
        // when loading succeeded; otherwise image stays empty and is never written.
        loadError = vdb::loadCrateSettings(db, args.constFirst(), &rows);
        if (loadError.isEmpty())
            image = config::buildSettingsImage(rows);
    }
    // The connection is closed on both paths, before any error is reported.
    vdb::closeDatabase(QStringLiteral("velctl"));
    if (!loadError.isEmpty()) {
        io.err << "velctl: " << loadError << "\n";
        return 1;
    }
    // The image goes out unchanged through writeOut, which also flushes. A short write or a failed
    // flush ends the command with exit status 1.
    if (!io.writeOut(image)) {
        io.err << "velctl: cannot write the image to standard output\n";
        return 1;
    }
    return 0;
}

}   // namespace

VELCTL_COMMAND(
    velctl::Command{{QStringLiteral("image"), QStringLiteral("settings")},
                    QStringLiteral("SERIAL"),
                    QStringLiteral("writes the crate's 1024-byte settings image to standard output"),
                    imageSettings,
                    QStringLiteral("The same bytes the settings editor's \"Записать в аппаратуру\" sends, raw.")})
