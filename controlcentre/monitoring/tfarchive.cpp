/*
 * Implements the archive window: the constructor builds three buttons, a file line and two
 * percentage bars, and on a PostgreSQL server disables saving and restoring and shows the server
 * text instead. Each button handler asks a question, gets a path from the test chooser or a Qt
 * file dialog, and calls saveArchive or restoreArchive. Those hand the vdb archive functions a
 * progress object whose callbacks drive setProgress and setBusy, then clear the bars whatever the
 * outcome. restoreArchive records a refusal in m_refusedInUse, which Button2Click reads to pick
 * its message.
 */
#include "tfarchive.h"

#include "common/busyinput.h"

#include "common/messages.h"
#include "common/programfolder.h"
#include "common/programformats.h"
#include "database/database.h"
#include "database/databaselock.h"
#include "database/dbarchive.h"
#include "database/dbserver.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

#include <memory>

namespace {

// Shared by every TfArchive and empty unless setFileChooser set it; while empty, both handlers
// open the Qt file dialogs.
TfArchive::FileChooser g_chooser;

const QString kFilter = QStringLiteral("Архивы (*.zip)");

}   // namespace

TfArchive::TfArchive(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("fArchive"));
    setWindowTitle(QStringLiteral("Архивы"));
    // The main window that normally sets the program's formats does not exist in this mode.
    common::formats::setProgramFormats();

    Button1 = new QPushButton(QStringLiteral("Сохранить базу данных"), this);
    Button1->setObjectName(QStringLiteral("Button1"));
    Button2 = new QPushButton(QStringLiteral("Восстановить базу данных"), this);
    Button2->setObjectName(QStringLiteral("Button2"));
    Button3 = new QPushButton(QStringLiteral("Выход"), this);
    Button3->setObjectName(QStringLiteral("Button3"));
    Label1 = new QLabel(this);
    Label1->setObjectName(QStringLiteral("Label1"));
    Label1->setMinimumWidth(300);
    Label1->setTextFormat(Qt::PlainText);
    ProgressBar1 = new QProgressBar(this);
    ProgressBar1->setObjectName(QStringLiteral("ProgressBar1"));
    ProgressBar2 = new QProgressBar(this);
    ProgressBar2->setObjectName(QStringLiteral("ProgressBar2"));
    for (QProgressBar *b : {ProgressBar1, ProgressBar2}) {
        b->setRange(0, 100);
        b->setValue(0);
    }

    auto *buttons = new QVBoxLayout;
    buttons->addWidget(Button1);
    buttons->addWidget(Button2);
    buttons->addWidget(Button3);
    auto *top = new QHBoxLayout;
    top->addStretch();
    top->addLayout(buttons);
    top->addStretch();
    auto *layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addSpacing(8);
    layout->addWidget(Label1);
    layout->addWidget(ProgressBar1);
    layout->addWidget(ProgressBar2);
    // Fixes the size to the layout's hint but no narrower than 340 pixels.
    setFixedSize(sizeHint().expandedTo(QSize(340, 0)));
    // Uses rect() only after the size is fixed, so the window's centre lands on the centre of the
    // primary screen's free area.
    if (QScreen *s = QGuiApplication::primaryScreen())
        move(s->availableGeometry().center() - rect().center());

    // Checked once at construction; a change of the database settings afterwards does not
    // re-enable the buttons.
    if (onServer()) {
        // The server's database is not a folder of files: this window has nothing to do.
        Button1->setEnabled(false);
        Button2->setEnabled(false);
        ProgressBar1->hide();
        ProgressBar2->hide();
        Label1->setWordWrap(true);
        Label1->setText(serverText());
        // The hint is taken again because the wrapped server text and the hidden bars change it;
        // the window is at least 420 pixels wide here.
        setFixedSize(sizeHint().expandedTo(QSize(420, 0)));
    }

    connect(Button1, &QPushButton::clicked, this, &TfArchive::Button1Click);
    connect(Button2, &QPushButton::clicked, this, &TfArchive::Button2Click);
    connect(Button3, &QPushButton::clicked, this, &TfArchive::Button3Click);
}

void TfArchive::setFileChooser(FileChooser chooser)
{
    g_chooser = std::move(chooser);
}

QString TfArchive::databaseFolder()
{
    return common::programFile(QStringLiteral("Data"));
}

QString TfArchive::archiveFolder()
{
    return common::programFile(QStringLiteral("Archives"));
}

QString TfArchive::proposedArchiveName(const QDate &today)
{
    // A year-month-day name sorts archives by date within the archive folder.
    return QDir(archiveFolder()).filePath(today.toString(QStringLiteral("yyyy-MM-dd")) + QStringLiteral(".zip"));
}

void TfArchive::setProgress(const QString &file, int filePercent, int totalPercent)
{
    Label1->setText(file);
    ProgressBar1->setValue(filePercent);
    ProgressBar2->setValue(totalPercent);
    emit progressChanged(file, filePercent, totalPercent);
    // The archive work runs on this thread, so events are processed here to repaint the label and
    // bars between steps.
    QCoreApplication::processEvents();
}

TfArchive::~TfArchive() = default;

void TfArchive::setBusy(bool busy)
{
    // The buttons wait while the bars move (the bars repaint from inside the work).
    for (QPushButton *b : {Button1, Button2, Button3})
        b->setEnabled(!busy);
    // Input made meanwhile is dropped, as a disabled window would drop it, not replayed.
    if (busy)
        m_inputBlock = std::make_unique<common::InputBlocker>(this);
    else
        m_inputBlock.reset();
}

void TfArchive::resetProgress()
{
    setProgress(QString(), 0, 0);
}

vdb::ArchiveProgress TfArchive::progress()
{
    vdb::ArchiveProgress p;
    // The callbacks capture this, so the returned object must not be used after the window is
    // destroyed.
    p.step = [this](const QString &f, int a, int b) { setProgress(f, a, b); };
    p.busy = [this](bool on) { setBusy(on); };
    return p;
}

bool TfArchive::onServer()
{
    return vdb::databaseSettings().engine == vdb::Engine::PostgreSQL;
}

QString TfArchive::serverText()
{
    return QStringLiteral("База данных находится на сервере PostgreSQL (%1).\r\n"
                          "Её сохраняют и восстанавливают средствами сервера, по правилам его резервного "
                          "копирования; архивы этого окна относятся только к базе данных в папке программы.")
        .arg(vdb::databaseSettings().describe());
}

bool TfArchive::saveArchive(const QString &zipPath, QString *error)
{
    if (onServer()) {
        if (error)
            *error = serverText();
        return false;
    }
    // resetProgress follows on both success and failure, so the bars never keep a stale value.
    const vdb::ArchiveResult r = vdb::saveDatabaseArchive(databaseFolder(), zipPath, progress());
    resetProgress();
    if (error)
        *error = r.error;
    return r.ok;
}

bool TfArchive::restoreArchive(const QString &zipPath, QString *error)
{
    // Cleared first so that refusedInUse() describes only the latest call; the server case returns
    // with it false.
    m_refusedInUse = false;
    if (onServer()) {
        if (error)
            *error = serverText();
        return false;
    }
    const vdb::ArchiveResult r = vdb::restoreDatabaseArchive(databaseFolder(), zipPath, progress());
    // Copied before the bars are reset so Button2Click can tell a refusal from a damaged or
    // unreadable archive.
    m_refusedInUse = r.inUse;
    resetProgress();
    if (error)
        *error = r.inUse ? inUseText() : r.error;
    return r.ok;
}

void TfArchive::Button1Click()
{
    // Computed before the question so the proposed name carries the date on which the button was
    // pressed.
    const QString proposed = proposedArchiveName(QDate::currentDate());
    if (!common::msg::ask(QStringLiteral("Сохранить базу данных в архив?"), QStringLiteral("Сохранение"), this))
        return;
    // Creates the archive folder so the dialog can open in it; the result is ignored and the
    // dialog still opens if this fails.
    QDir().mkpath(archiveFolder());
    QString path;
    if (g_chooser) {
        // Save mode gets the full proposed path, folder and dated name.
        path = g_chooser(this, true, proposed);
    } else {
        QFileDialog dlg(this, QString(), proposed, kFilter);
        dlg.setAcceptMode(QFileDialog::AcceptSave);
        dlg.setDefaultSuffix(QStringLiteral("zip"));
        dlg.selectFile(proposed);
        // A dialog accepted without a selection leaves path empty, which ends the handler like a
        // cancel.
        if (dlg.exec() == QDialog::Accepted && !dlg.selectedFiles().isEmpty())
            path = dlg.selectedFiles().constFirst();
    }
    if (path.isEmpty())
        return;
    if (saveArchive(path))
        common::msg::show(QStringLiteral("Создан архив ") + QFileInfo(path).fileName(), windowTitle(),
                          common::msg::Icon::None, common::msg::Buttons::Ok, this);
    else
        common::msg::show(QStringLiteral("Ошибка создания архива."), windowTitle(), common::msg::Icon::None,
                          common::msg::Buttons::Ok, this);
}

QString TfArchive::inUseText()
{
    return QStringLiteral("База данных открыта центром управления.\r\n"
                          "Завершите его работу и повторите восстановление.");
}

void TfArchive::Button2Click()
{
    if (!common::msg::askNo(QStringLiteral("Восстановить базу данных из архива?"), QStringLiteral("Восстановление"),
                            this))
        return;
    // Refused before an archive is chosen when a control centre has the database open.
    if (vdb::DatabaseLock::probe(vdb::databaseFile()) == vdb::DatabaseLock::Busy) {
        common::msg::show(inUseText(), windowTitle(), common::msg::Icon::Warning, common::msg::Buttons::Ok, this);
        return;
    }
    QDir().mkpath(archiveFolder());
    QString path;
    if (g_chooser) {
        // Open mode gets only the archive folder, since there is no name to propose.
        path = g_chooser(this, false, archiveFolder());
    } else {
        path = QFileDialog::getOpenFileName(this, QString(), archiveFolder(), kFilter);
    }
    if (path.isEmpty())
        return;
    // The refused-in-use case gets a warning with its own text; any other failure gets the generic
    // archive error.
    if (restoreArchive(path))
        common::msg::show(QStringLiteral("База данных восстановлена."), windowTitle(), common::msg::Icon::None,
                          common::msg::Buttons::Ok, this);
    else if (m_refusedInUse)
        common::msg::show(inUseText(), windowTitle(), common::msg::Icon::Warning, common::msg::Buttons::Ok, this);
    else
        common::msg::show(QStringLiteral("Ошибка открытия архива."), windowTitle(), common::msg::Icon::None,
                          common::msg::Buttons::Ok, this);
}

void TfArchive::Button3Click()
{
    close();
}
