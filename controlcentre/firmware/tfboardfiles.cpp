#include "tfboardfiles.h"

#include "common/filenameedit.h"
#include "common/formstorage.h"
#include "common/messages.h"
#include "common/programfolder.h"

#include <QCloseEvent>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

using common::BoardFilesPanel;

TfBoardFiles::TfBoardFiles(QWidget *parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("TfBoardFiles"));
    setWindowTitle(QStringLiteral("Администрирование"));
    auto *layout = new QVBoxLayout(this);
    panel.build(this, layout);
    layout->setSizeConstraint(QLayout::SetFixedSize);
    connect(panel.Button1, &QPushButton::clicked, this, &TfBoardFiles::Button1Click);
    connect(panel.Button2, &QPushButton::clicked, this, &TfBoardFiles::Button2Click);
    connect(panel.Button3, &QPushButton::clicked, this, &TfBoardFiles::Button3Click);
    connect(panel.Button4, &QPushButton::clicked, this, &TfBoardFiles::Button4Click);
    FormCreate();
}

TfBoardFiles::~TfBoardFiles() = default;

void TfBoardFiles::FormCreate()
{
    m_storage = std::make_unique<common::FormStorage>(this, objectName(), common::programFile(QStringLiteral("Shell.ini")));
    panel.addToStorage(*m_storage);
    m_storage->restoreValues();
}

void TfBoardFiles::setPoster(Poster poster)
{
    m_poster = std::move(poster);
}

BoardFilesPanel::Limits TfBoardFiles::limits()
{
    return BoardFilesPanel::Limits{200000, 200000, 250000};
}

bool TfBoardFiles::loaderHost(QString *host) const
{
    if (!isVisible() || isEnabled())
        return false;
    const QString typed = panel.Edit3->text();
    *host = BoardFilesPanel::validIPv4(typed, false) ? typed : QString();
    return true;
}

bool TfBoardFiles::wantedAtStart(const QStringList &arguments)
{
    return arguments.size() > 1 && arguments.at(1) == QLatin1String("-d");
}

void TfBoardFiles::showEvent(QShowEvent *e)
{
    QDialog::showEvent(e);
    FormShow();
}

void TfBoardFiles::hideEvent(QHideEvent *e)
{
    QDialog::hideEvent(e);
    FormHide();
}

void TfBoardFiles::closeEvent(QCloseEvent *e)
{
    FormClose();
    QDialog::closeEvent(e);
}

void TfBoardFiles::FormShow()
{
    Q_EMIT trayIconWanted(false);
}

void TfBoardFiles::FormHide()
{
    m_storage->saveValues();
    Q_EMIT trayIconWanted(true);
}

void TfBoardFiles::FormClose()
{
    m_storage->saveValues();
    Q_EMIT trayIconWanted(true);
}

void TfBoardFiles::Button1Click()
{
    if (!panel.confirmFactoryNumber(this))
        return;
    if (!m_poster)
        return;
    Request r;
    r.code = RequestWriteSerial;
    r.targetSerial = panel.Edit1->text();
    m_poster(r);
}

void TfBoardFiles::Button2Click()
{
    writeFile(BoardFilesPanel::KindMainAutomata);
}

void TfBoardFiles::Button3Click()
{
    writeFile(BoardFilesPanel::KindDebugAutomaton);
}

void TfBoardFiles::Button4Click()
{
    writeFile(BoardFilesPanel::KindProgram);
}

void TfBoardFiles::writeFile(BoardFilesPanel::Kind kind)
{
    const BoardFilesPanel::Image img = panel.prepareWrite(kind, limits(), this);
    if (!img.ok())
        return;
    if (!m_poster)
        return;
    Request r;
    r.code = RequestSendFile;
    r.targetSerial = panel.Edit2->text();
    r.kind = kind;
    r.address = 0;
    r.buffer = img.bytes;
    setEnabled(false);
    m_poster(r);
}
