/*
 * Prints one crate's cross-connect image on standard output, either as raw bytes or, with --txt,
 * as the text form. The serial number is turned into the crate's database key by kraitBySerial,
 * and matrix::storedImage builds the image from the program database. imageBytes or commutatorText
 * then renders it. Connections the image leaves out are only counted on standard error; they do
 * not change the exit status.
 */
#include "velctl/command.h"

#include "config/matrixcrate.h"
#include "config/matriximage.h"
#include "database/matrixstore.h"

#include <QSqlDatabase>

// velctl image matrix SERIAL [--txt]: the crate's cross-connect image as the matrix window
// writes it to the crate after opening the crate (connections the crate can no longer
// carry are left out), raw 1024 bytes or as the text of "Commutator.txt".
namespace {

int imageMatrix(const QStringList &argsIn, velctl::Io &io)
{
    QStringList args = argsIn;
    // Every --txt is removed first, wherever it stands and however often it appears, so exactly
    // one argument, the serial, must remain.
    const bool text = args.removeAll(QStringLiteral("--txt")) > 0;
    // A remaining argument that starts with '-' is refused, so an unknown option is never looked
    // up as a serial number.
    if (args.size() != 1 || args.constFirst().startsWith(QLatin1Char('-'))) {
        io.err << "velctl image matrix: give one crate serial number (and --txt for the text form)\n";
        return velctl::ExitUsage;
    }
    const QString serial = args.constFirst();
    const QString err = velctl::openProgramDatabase();
    if (!err.isEmpty()) {
        io.err << "velctl image matrix: " << err << "\n";
        return 1;
    }
    QSqlDatabase db = QSqlDatabase::database(QStringLiteral("velctl"));
    QString error;
    const int krait = vdb::kraitBySerial(db, serial, &error);
    // Key 0 means no crate. An empty error string then means the serial simply was not found,
    // rather than that the query failed.
    if (krait == 0) {
        io.err << "velctl image matrix: "
               << (error.isEmpty() ? QStringLiteral("no crate with serial ") + serial : error) << "\n";
        return 1;
    }
    QVector<quint16> image;
    int dropped = 0;
    // The fourth out-parameter is not asked for. dropped receives the number of stored connections
    // that are not in the image.
    error = matrix::storedImage(db, krait, &image, nullptr, &dropped);
    if (!error.isEmpty()) {
        io.err << "velctl image matrix: " << error << "\n";
        return 1;
    }
    // This is a warning only: the image is still written and the exit status stays 0.
    if (dropped > 0)
        io.err << "velctl image matrix: " << dropped << " connection(s) left out: the crate cannot carry them\n";
    // Both forms are written through writeOut, so the text form goes out as the bytes
    // commutatorText returns, with no further encoding.
    const QByteArray out = text ? matrix::commutatorText(image) : matrix::imageBytes(image);
    if (!io.writeOut(out)) {
        io.err << "velctl image matrix: cannot write to standard output\n";
        return 1;
    }
    return 0;
}

}   // namespace

VELCTL_COMMAND({QStringList{QStringLiteral("image"), QStringLiteral("matrix")}, QStringLiteral("SERIAL [--txt]"),
                QStringLiteral("cross-connect image of the crate: 1024 bytes, or the text of Commutator.txt"),
                imageMatrix,
                QStringLiteral("The image the matrix window writes after opening the crate, on standard output;\n"
                               "connections the crate can no longer carry are left out (counted on standard error).\n"
                               "--txt  the text of \"Commutator.txt\" (point, tab, word; CR LF lines)")})
