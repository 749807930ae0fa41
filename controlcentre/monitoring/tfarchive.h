#pragma once
#include <QString>
#include <QWidget>
#include <functional>
#include <memory>

namespace common {
class InputBlocker;
}
namespace vdb {
struct ArchiveProgress;
}

class QLabel;
class QProgressBar;
class QPushButton;

// "Архивы": saves every file of the database folder into a zip archive under its bare
// file name, and restores the folder from such an archive. Started alone with "-a". A
// database is saved as a consistent copy, also while a control centre writes to it; a
// restore waits until no control centre has the database open.
//
// The work itself is vdb::saveDatabaseArchive and vdb::restoreDatabaseArchive (all or
// nothing); the window asks, chooses the file, follows the progress and tells the outcome.
class TfArchive : public QWidget
{
    Q_OBJECT
public:
    // Chooses the archive file: save = true for the save dialog (proposed is the default
    // path), false for the open dialog. Returns an empty string when cancelled.
    using FileChooser = std::function<QString(QWidget *parent, bool save, const QString &proposed)>;

    explicit TfArchive(QWidget *parent = nullptr);
    ~TfArchive() override;

    // Tests replace the file dialogs; an empty function restores them.
    static void setFileChooser(FileChooser chooser);

    static QString databaseFolder();                          // "Data" in the program folder
    static QString archiveFolder();                           // "Archives" in the program folder
    static QString proposedArchiveName(const QDate &today);   // archive folder + "yyyy-mm-dd.zip"

    // The work behind the buttons, without questions, dialogs or messages. The file line
    // and both bars follow the work and are reset at the end, also after a failure.
    bool saveArchive(const QString &zipPath, QString *error = nullptr);
    // A restore is refused (false, inUseText() as the error, refusedInUse() true) while
    // a control centre has the database open, and holds the database's lock while it
    // replaces the files; the WAL files of a replaced database go with it.
    bool restoreArchive(const QString &zipPath, QString *error = nullptr);
    bool refusedInUse() const { return m_refusedInUse; }
    static QString inUseText();
    // With the database on a PostgreSQL server ("program.ini") the window saves and
    // restores nothing: the server's own backup applies, and the window says so.
    static bool onServer();
    static QString serverText();

    QLabel *fileLine() const { return Label1; }
    QProgressBar *fileBar() const { return ProgressBar1; }
    QProgressBar *totalBar() const { return ProgressBar2; }

public slots:
    void Button1Click();   // "Сохранить базу данных"
    void Button2Click();   // "Восстановить базу данных"
    void Button3Click();   // "Выход"

signals:
    // Every change of the file line or the bars (tests watch the progress through it).
    void progressChanged(const QString &file, int filePercent, int totalPercent);

private:
    vdb::ArchiveProgress progress();
    void setProgress(const QString &file, int filePercent, int totalPercent);
    void resetProgress();
    void setBusy(bool busy);

    QPushButton *Button1;
    QPushButton *Button2;
    QPushButton *Button3;
    QLabel *Label1;
    QProgressBar *ProgressBar1;
    QProgressBar *ProgressBar2;
    bool m_refusedInUse = false;
    std::unique_ptr<common::InputBlocker> m_inputBlock;
};
