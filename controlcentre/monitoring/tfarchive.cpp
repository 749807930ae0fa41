#include "tfarchive.h"

#include "common/busyinput.h"

#include "common/messages.h"
#include "common/programfolder.h"
#include "common/programformats.h"
#include "database/database.h"
#include "database/databaselock.h"
#include "database/zipmember.h"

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
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QVBoxLayout>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>
#include <zip.h>

namespace {

TfArchive::FileChooser g_chooser;

const QString kFilter = QStringLiteral("Архивы (*.zip)");

int percent(qint64 part, qint64 whole)
{
    if (whole <= 0)
        return part > 0 ? 100 : 0;
    return int(qBound(qint64(0), part * 100 / whole, qint64(100)));
}

// Bytes of the whole job, shared by the per-file sources while libzip writes.
struct Job
{
    std::function<void(const QString &, int, int)> report;
    qint64 total = 0;
    qint64 done = 0;
};

// A libzip source reading one file of the database folder and reporting how far it got.
struct FileSource
{
    Job *job = nullptr;
    QString path;
    QString name;
    qint64 size = 0;
    time_t mtime = 0;
    qint64 read = 0;
    QFile file;
    zip_error_t error;
};

zip_int64_t fileSourceCallback(void *userdata, void *data, zip_uint64_t len, zip_source_cmd_t cmd)
{
    auto *s = static_cast<FileSource *>(userdata);
    switch (cmd) {
    case ZIP_SOURCE_OPEN:
        s->file.setFileName(s->path);
        if (!s->file.open(QIODevice::ReadOnly)) {
            zip_error_set(&s->error, ZIP_ER_OPEN, 0);
            return -1;
        }
        s->read = 0;
        return 0;
    case ZIP_SOURCE_READ: {
        const qint64 n = s->file.read(static_cast<char *>(data), qint64(qMin<zip_uint64_t>(len, 1 << 20)));
        if (n < 0) {
            zip_error_set(&s->error, ZIP_ER_READ, 0);
            return -1;
        }
        s->read += n;
        s->job->done += n;
        s->job->report(s->name, percent(s->read, s->size), percent(s->job->done, s->job->total));
        return n;
    }
    case ZIP_SOURCE_CLOSE:
        s->file.close();
        return 0;
    case ZIP_SOURCE_STAT: {
        if (len < sizeof(zip_stat_t))
            return -1;
        auto *st = static_cast<zip_stat_t *>(data);
        zip_stat_init(st);
        st->size = zip_uint64_t(s->size);
        st->mtime = s->mtime;
        st->valid |= ZIP_STAT_SIZE | ZIP_STAT_MTIME;
        return sizeof(zip_stat_t);
    }
    case ZIP_SOURCE_ERROR:
        return zip_error_to_data(&s->error, data, len);
    case ZIP_SOURCE_FREE:
        zip_error_fini(&s->error);
        delete s;
        return 0;
    case ZIP_SOURCE_SUPPORTS:
        return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE,
                                              ZIP_SOURCE_STAT, ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, -1);
    default:
        zip_error_set(&s->error, ZIP_ER_OPNOTSUPP, 0);
        return -1;
    }
}

QString zipErrorText(zip_error_t *e)
{
    return QString::fromLocal8Bit(zip_error_strerror(e));
}

// A name the archive may hold for a file of the database folder: a bare file name.
bool isBareFileName(const QString &name)
{
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String(".."))
        return false;
    for (const QChar c : name)
        if (c == QLatin1Char('/') || c == QLatin1Char('\\') || c.unicode() < 0x20)
            return false;
    return true;
}

} // namespace

TfArchive::TfArchive(QWidget *parent)
    : QWidget(parent)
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
    setFixedSize(sizeHint().expandedTo(QSize(340, 0)));
    if (QScreen *s = QGuiApplication::primaryScreen())
        move(s->availableGeometry().center() - rect().center());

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
    return QDir(archiveFolder()).filePath(today.toString(QStringLiteral("yyyy-MM-dd")) + QStringLiteral(".zip"));
}

void TfArchive::setProgress(const QString &file, int filePercent, int totalPercent)
{
    Label1->setText(file);
    ProgressBar1->setValue(filePercent);
    ProgressBar2->setValue(totalPercent);
    emit progressChanged(file, filePercent, totalPercent);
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

bool TfArchive::saveArchive(const QString &zipPath, QString *error)
{
    QString err;
    Job job;
    job.report = [this](const QString &f, int a, int b) { setProgress(f, a, b); };

    const QDir dataDir(databaseFolder());
    const QFileInfoList found = dataDir.exists()
        ? dataDir.entryInfoList(QDir::Files | QDir::Hidden | QDir::NoSymLinks, QDir::Name)
        : QFileInfoList();

    // A database is archived as a consistent copy taken with SQLite itself, so a control
    // centre may go on writing meanwhile; its WAL files are in that copy already and stay
    // out, as does the lock beside it.
    struct Item
    {
        QString name;
        QString path;   // the file read into the archive
        QFileInfo info;
    };
    QList<Item> files;
    QStringList skipped{vdb::DatabaseLock::lockPathFor(QFileInfo(vdb::databaseFile()).fileName())};
    QTemporaryDir snapshots;
    for (const QFileInfo &fi : found) {
        if (vdb::isDatabaseFile(fi.absoluteFilePath())) {
            skipped << vdb::companionFiles(fi.fileName())
                    << vdb::DatabaseLock::lockPathFor(fi.fileName());
        }
    }
    for (const QFileInfo &fi : found) {
        if (!err.isEmpty())
            break;
        if (skipped.contains(fi.fileName()))
            continue;
        Item item{fi.fileName(), fi.absoluteFilePath(), fi};
        if (vdb::isDatabaseFile(fi.absoluteFilePath())) {
            if (!snapshots.isValid()) {
                err = QStringLiteral("no temporary folder: ") + snapshots.errorString();
                break;
            }
            setProgress(fi.fileName(), 0, 0);
            item.path = snapshots.filePath(fi.fileName());
            const QString e = vdb::snapshotDatabase(fi.absoluteFilePath(), item.path);
            if (!e.isEmpty()) {
                err = fi.fileName() + QStringLiteral(": ") + e;
                break;
            }
            item.info = QFileInfo(item.path);
        }
        files << item;
    }
    if (err.isEmpty() && files.isEmpty())
        err = QStringLiteral("no files in ") + dataDir.path();

    zip_t *za = nullptr;
    if (err.isEmpty()) {
        int code = 0;
        za = zip_open(QFile::encodeName(zipPath).constData(), ZIP_CREATE | ZIP_TRUNCATE, &code);
        if (!za) {
            zip_error_t ze;
            zip_error_init_with_code(&ze, code);
            err = zipErrorText(&ze);
            zip_error_fini(&ze);
        }
    }
    for (const Item &item : files) {
        if (!err.isEmpty())
            break;
        const QFileInfo &fi = item.info;
        job.total += fi.size();
        auto *s = new FileSource;
        s->job = &job;
        s->path = item.path;
        s->name = item.name;
        s->size = fi.size();
        s->mtime = time_t(fi.lastModified().toSecsSinceEpoch());
        zip_error_init(&s->error);
        zip_source_t *src = zip_source_function(za, fileSourceCallback, s);
        if (!src) {
            zip_error_fini(&s->error);
            delete s;
            err = QString::fromLocal8Bit(zip_strerror(za));
            break;
        }
        const zip_int64_t idx = zip_file_add(za, item.name.toUtf8().constData(), src,
                                             ZIP_FL_OVERWRITE | ZIP_FL_ENC_UTF_8);
        if (idx < 0) {
            zip_source_free(src);
            err = QString::fromLocal8Bit(zip_strerror(za));
            break;
        }
        if (zip_set_file_compression(za, zip_uint64_t(idx), ZIP_CM_DEFLATE, 9) < 0) {
            err = QString::fromLocal8Bit(zip_strerror(za));
            break;
        }
    }
    if (za) {
        setBusy(true);
        if (!err.isEmpty()) {
            zip_discard(za);   // an existing archive of that name stays as it was
        } else if (zip_close(za) < 0) {
            err = QString::fromLocal8Bit(zip_strerror(za));
            zip_discard(za);
        }
        setBusy(false);
    }
    resetProgress();
    if (error)
        *error = err;
    return err.isEmpty();
}

bool TfArchive::restoreArchive(const QString &zipPath, QString *error)
{
    struct Entry
    {
        zip_uint64_t index;
        QString name;
        qint64 size;
        std::unique_ptr<QTemporaryFile> temp;
    };
    std::vector<Entry> entries;
    QString err;
    qint64 total = 0;
    m_refusedInUse = false;

    // A database that a control centre has open is never replaced under it.
    QString lockError;
    switch (vdb::DatabaseLock::probe(vdb::databaseFile(), &lockError)) {
    case vdb::DatabaseLock::Taken:
        break;
    case vdb::DatabaseLock::Busy:
        m_refusedInUse = true;
        if (error)
            *error = inUseText();
        return false;
    case vdb::DatabaseLock::Failed:
        if (error)
            *error = lockError;
        return false;
    }

    int code = 0;
    zip_t *za = zip_open(QFile::encodeName(zipPath).constData(), ZIP_RDONLY | ZIP_CHECKCONS, &code);
    if (!za) {
        zip_error_t ze;
        zip_error_init_with_code(&ze, code);
        err = zipErrorText(&ze);
        zip_error_fini(&ze);
    }
    QDir dataDir(databaseFolder());
    if (za && !dataDir.exists() && !QDir().mkpath(dataDir.path()))
        err = QStringLiteral("cannot create ") + dataDir.path();

    // Every name is checked before anything is written.
    if (za && err.isEmpty()) {
        const zip_int64_t n = zip_get_num_entries(za, 0);
        for (zip_int64_t i = 0; i < n && err.isEmpty(); ++i) {
            zip_stat_t st;
            if (zip_stat_index(za, zip_uint64_t(i), 0, &st) < 0 || !(st.valid & ZIP_STAT_NAME)
                || !(st.valid & ZIP_STAT_SIZE)) {
                err = QString::fromLocal8Bit(zip_strerror(za));
                break;
            }
            const QString name = QString::fromUtf8(st.name);
            if (!isBareFileName(name)) {
                err = QStringLiteral("entry name is not a bare file name: ") + name;
                break;
            }
            const QFileInfo target(dataDir.filePath(name));
            if (target.isDir() && !target.isSymLink()) {
                err = QStringLiteral("a folder is in the way: ") + name;
                break;
            }
            entries.push_back({zip_uint64_t(i), name, qint64(st.size), nullptr});
            total += qint64(st.size);
        }
        // The lock beside a database belongs to the programs running now, not to the archive.
        QStringList names;
        for (const Entry &e : entries)
            names << e.name;
        const QString ownLock = vdb::DatabaseLock::lockPathFor(QFileInfo(vdb::databaseFile()).fileName());
        std::erase_if(entries, [&](const Entry &e) {
            return e.name == ownLock || (e.name.endsWith(QLatin1String(".lock")) && names.contains(e.name.chopped(5)));
        });
        total = 0;
        for (const Entry &e : entries)
            total += e.size;
        if (err.isEmpty() && entries.empty())
            err = QStringLiteral("the archive is empty");
    }

    // Unpack into temporary files beside the targets; the checksums are verified on the way.
    if (za && err.isEmpty()) {
        setBusy(true);
        qint64 done = 0;
        for (Entry &e : entries) {
            e.temp = std::make_unique<QTemporaryFile>(dataDir.filePath(QStringLiteral(".restore-XXXXXX")));
            if (!e.temp->open()) {
                err = e.temp->errorString();
                break;
            }
            zip_file_t *zf = zip_fopen_index(za, e.index, 0);
            if (!zf) {
                err = QString::fromLocal8Bit(zip_strerror(za));
                break;
            }
            qint64 fileDone = 0;
            setProgress(e.name, 0, percent(done, total));
            err = vdb::readZipMember(zf, [&](const char *block, qint64 got) {
                if (e.temp->write(block, got) != got)
                    return e.temp->errorString();
                fileDone += got;
                done += got;
                if (fileDone > e.size)
                    return QStringLiteral("entry larger than declared: ") + e.name;
                setProgress(e.name, percent(fileDone, e.size), percent(done, total));
                return QString();
            });
            zip_fclose(zf);
            if (err.isEmpty() && fileDone != e.size)
                err = QStringLiteral("entry shorter than declared: ") + e.name;
            if (err.isEmpty() && !e.temp->flush())
                err = e.temp->errorString();
            if (!err.isEmpty())
                break;
        }
        setBusy(false);
    }
    if (za)
        zip_discard(za);

    // From here on the database files change: the lock keeps a control centre from
    // opening them meanwhile.
    vdb::DatabaseLock lock(vdb::databaseFile());
    if (err.isEmpty()) {
        switch (lock.tryLock()) {
        case vdb::DatabaseLock::Taken:
            break;
        case vdb::DatabaseLock::Busy:
            m_refusedInUse = true;
            err = inUseText();
            break;
        case vdb::DatabaseLock::Failed:
            err = lock.errorText();
            break;
        }
    }

    // The WAL files of a database being replaced belong to the old file: left beside the
    // restored one, SQLite would replay them over it. They are moved aside first and
    // removed once every file is in place (put back when something fails). WAL files
    // that come from the archive itself replace them like any other file.
    struct Aside
    {
        QString path;
        QString moved;
    };
    std::vector<Aside> asides;
    if (err.isEmpty()) {
        for (const Entry &e : entries) {
            if (!vdb::isDatabaseFile(e.temp->fileName()))
                continue;
            for (const QString &companion : vdb::companionFiles(dataDir.filePath(e.name))) {
                const QString bare = QFileInfo(companion).fileName();
                const bool inArchive = std::any_of(entries.begin(), entries.end(),
                                                   [&](const Entry &o) { return o.name == bare; });
                if (inArchive || !QFileInfo(companion).exists())
                    continue;
                const QString moved = companion + QStringLiteral(".old");
                QFile::remove(moved);
                if (std::rename(QFile::encodeName(companion).constData(), QFile::encodeName(moved).constData()) != 0) {
                    err = QStringLiteral("cannot move aside ") + companion;
                    break;
                }
                asides.push_back({companion, moved});
            }
            if (!err.isEmpty())
                break;
        }
    }

    // Put the files in place. A rename replaces the directory entry itself, so a link
    // standing under a target's name is replaced, never followed.
    if (err.isEmpty()) {
        for (Entry &e : entries) {
            const QString target = dataDir.filePath(e.name);
            e.temp->close();
            const QFileInfo old(target);
            e.temp->setPermissions(old.exists() && !old.isSymLink()
                                       ? old.permissions()
                                       : QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther);
            if (std::rename(QFile::encodeName(e.temp->fileName()).constData(),
                            QFile::encodeName(target).constData()) != 0) {
                err = QStringLiteral("cannot replace ") + target;
                break;
            }
            e.temp->setAutoRemove(false);
        }
    }
    for (const Aside &a : asides) {
        if (err.isEmpty())
            QFile::remove(a.moved);
        else
            std::rename(QFile::encodeName(a.moved).constData(), QFile::encodeName(a.path).constData());
    }
    entries.clear();   // removes the temporary files left behind by a failure
    resetProgress();
    if (error)
        *error = err;
    return err.isEmpty();
}

void TfArchive::Button1Click()
{
    const QString proposed = proposedArchiveName(QDate::currentDate());
    if (!common::msg::ask(QStringLiteral("Сохранить базу данных в архив?"), QStringLiteral("Сохранение"), this))
        return;
    QDir().mkpath(archiveFolder());
    QString path;
    if (g_chooser) {
        path = g_chooser(this, true, proposed);
    } else {
        QFileDialog dlg(this, QString(), proposed, kFilter);
        dlg.setAcceptMode(QFileDialog::AcceptSave);
        dlg.setDefaultSuffix(QStringLiteral("zip"));
        dlg.selectFile(proposed);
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
    if (!common::msg::ask(QStringLiteral("Восстановить базу данных из архива?"), QStringLiteral("Восстановление"),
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
        path = g_chooser(this, false, archiveFolder());
    } else {
        path = QFileDialog::getOpenFileName(this, QString(), archiveFolder(), kFilter);
    }
    if (path.isEmpty())
        return;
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
