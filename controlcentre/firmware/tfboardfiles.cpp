/*
 * A dialog that writes a factory number, or one of three board files, to a crate through the
 * device link. Button1 sends a serial-number request. The others go through writeFile, which has
 * the panel read and check the file, gives the thread the Edit3 address and posts a transfer. The
 * link then calls transferEnabled and transferProgress, which act only for the three board file
 * kinds. Field values are restored from Shell.ini when the dialog is built and saved each time it
 * is hidden or closed.
 */
#include "tfboardfiles.h"

#include "common/filenameedit.h"
#include "common/formstorage.h"
#include "common/messages.h"
#include "common/programfolder.h"
#include "devicelink/tcomthread.h"
#include "devicelink/transferwindow.h"

#include <QCloseEvent>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

using common::BoardFilesPanel;

TfBoardFiles::TfBoardFiles(QWidget *parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("TfBoardFiles"));
    setWindowTitle(QStringLiteral("Администрирование"));
    auto *layout = new QVBoxLayout(this);
    panel.build(this, layout);
    // The dialog keeps the size its layout asks for, so the user cannot resize it.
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
    // The storage is keyed by objectName(), which is why the constructor sets the object name
    // before FormCreate runs.
    m_storage =
        std::make_unique<common::FormStorage>(this, objectName(), common::programFile(QStringLiteral("Shell.ini")));
    panel.addToStorage(*m_storage);
    m_storage->restoreValues();
}

BoardFilesPanel::Limits TfBoardFiles::limits()
{
    return BoardFilesPanel::Limits{200000, 200000, 250000};
}

QString TfBoardFiles::loaderHost() const
{
    const QString typed = panel.Edit3->text();
    // An empty result means no Ethernet destination.
    return BoardFilesPanel::validIPv4(typed, false) ? typed : QString();
}

namespace {

using devicelink::TransferKind;

bool isBoardFileKind(TransferKind kind)
{
    return kind == TransferKind::Program || kind == TransferKind::MainAutomata || kind == TransferKind::DebugAutomaton;
}

// The panel numbers its files as the crate does.
static_assert(int(BoardFilesPanel::KindProgram) == int(TransferKind::Program)
              && int(BoardFilesPanel::KindMainAutomata) == int(TransferKind::MainAutomata)
              && int(BoardFilesPanel::KindDebugAutomaton) == int(TransferKind::DebugAutomaton));

}   // namespace

void TfBoardFiles::attach(const devicelink::WindowLink &link)
{
    devicelink::attachTransferWindow(this, m_link, link);
}

void TfBoardFiles::transferEnabled(devicelink::TransferKind kind, bool enabled)
{
    if (!isBoardFileKind(kind))
        return;
    // The loader host set in writeFile holds only while its transfer runs. Clearing it on
    // re-enable keeps later transfers from using it.
    if (enabled && m_link.thread)
        m_link.thread->setLoaderHost(std::nullopt);
    setEnabled(enabled);
}

void TfBoardFiles::transferProgress(devicelink::TransferKind kind, const devicelink::Progress &progress)
{
    if (!isBoardFileKind(kind))
        return;
    // A one-block transfer has the maximum 0: the bar still fills (never the endless
    // busy animation of a 0..0 range).
    const int maximum = qMax(1, progress.maximum);
    panel.ProgressBar1->setRange(0, maximum);
    // The position is clipped to the range. For example, position 3 with maximum 0 shows a full
    // bar of 1.
    panel.ProgressBar1->setValue(qMin(progress.position, maximum));
}

bool TfBoardFiles::wantedAtStart(const QStringList &arguments)
{
    // arguments.at(0) is the program name, so "-d" must be the very next argument.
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
    // The values are saved before the base class handles the close.
    FormClose();
    QDialog::closeEvent(e);
}

void TfBoardFiles::FormShow()
{
    emit trayIconWanted(false);
}

void TfBoardFiles::FormHide()
{
    m_storage->saveValues();
    emit trayIconWanted(true);
}

void TfBoardFiles::FormClose()
{
    m_storage->saveValues();
    emit trayIconWanted(true);
}

void TfBoardFiles::Button1Click()
{
    // If the operator declines, nothing is sent. The request also goes out only while the link is
    // connected.
    if (!panel.confirmFactoryNumber(this))
        return;
    if (m_link.connected())
        m_link.send(Request::of(devicelink::Rq::WriteSerial, panel.Edit1->text()));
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
    // An image whose ok() is false stops here, before any request is posted.
    const BoardFilesPanel::Image img = panel.prepareWrite(kind, limits(), this);
    if (!img.ok())
        return;
    if (!m_link.connected())
        return;
    // While its transfer runs, datagrams go to the address typed here.
    if (m_link.thread)
        m_link.thread->setLoaderHost(loaderHost());
    // The cast holds only because the static_assert above keeps the two numberings equal.
    const TransferKind transferKind = TransferKind(kind);
    if (!devicelink::postTransfer(m_link, this, Request::transfer(panel.Edit2->text(), transferKind, 0, img.bytes)))
        transferEnabled(transferKind, true);   // refused (a bad serial number, said already)
}
