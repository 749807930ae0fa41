/*
 * Lets the operator capture the signalling log of one channel of one trunk of a crate through the
 * device-link thread. The Start/Stop button holds the capture state: bStartClick flips its caption
 * with setCapturing and posts LogStart, with the serial, trunk and channel, or LogStop. While a
 * capture runs the inputs are locked, a return to the window posts LogPoll, and a non-spontaneous
 * hide stops the capture. The three inputs are restored from settings and saved back to them.
 */
#include "tflogview.h"
#include "logview.h"

#include "common/formstorage.h"
#include "common/programfolder.h"
#include "common/windowaids.h"
#include "devicelink/diagnosticslink.h"
#include "devicelink/tcomthread.h"

#include <QHideEvent>
#include <QComboBox>
#include <QDateTime>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QVBoxLayout>

using devicelink::Rq;
namespace diag = devicelink::diag;

TfLogView::TfLogView(QWidget *parent) : LogWindow(&devicelink::DiagnosticsLink::logLines, parent)
{
    setObjectName(QStringLiteral("fLogView"));
    setWindowTitle(QStringLiteral("Контроль состояния канала"));
    const QFont fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont);

    eSerial = new QLineEdit(QStringLiteral("999999"));
    eSerial->setObjectName(QStringLiteral("eSerial"));
    // Six digits at most, as typed: a longer number is refused whole, never cut to
    // another crate's serial.
    eSerial->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("\\d{0,6}")), eSerial));
    cbTrunk = new QComboBox;
    cbTrunk->setObjectName(QStringLiteral("cbTrunk"));
    for (int t = 1; t <= 5; ++t)
        cbTrunk->addItem(QString::number(t));
    cbChannel = new QComboBox;
    cbChannel->setObjectName(QStringLiteral("cbChannel"));
    // Channel 16 is left out, so from index 15 onward the item index and the channel differ (index
    // 15 is channel 17); post reads the text, not the index.
    for (int c = 1; c <= 31; ++c)
        if (c != 16)
            cbChannel->addItem(QString::number(c));
    bStart = new QPushButton(QStringLiteral("Старт"));
    bStart->setObjectName(QStringLiteral("bStart"));

    auto *top = new QHBoxLayout;
    top->addWidget(new QLabel(QStringLiteral("Зав.№")));
    top->addWidget(eSerial);
    top->addWidget(new QLabel(QStringLiteral("Тракт")));
    top->addWidget(cbTrunk);
    top->addWidget(new QLabel(QStringLiteral("Канал")));
    top->addWidget(cbChannel);
    top->addStretch(1);
    top->addWidget(bStart);

    // The column header stays fixed above the scrolling log, set in the system fixed-width font.
    auto *header = new QLabel(diag::logHeader().join(QLatin1Char('\n')));
    header->setFont(fixed);
    header->setObjectName(QStringLiteral("lHeader"));

    lbLog = makeView(QStringLiteral("lbLog"));

    auto *bottom = new QHBoxLayout;
    bottom->addStretch(1);
    bottom->addWidget(bClear);
    bottom->addWidget(bSave);

    auto *v = new QVBoxLayout(this);
    v->addLayout(top);
    v->addWidget(header);
    v->addWidget(lbLog, 1);
    v->addLayout(bottom);
    resize(460, 420);

    connect(bStart, &QPushButton::clicked, this, &TfLogView::bStartClick);

    m_storage = std::make_unique<common::FormStorage>(this, QStringLiteral("fLogView"),
                                                      common::programFile(QStringLiteral("Shell.ini")));
    m_storage->addProperty(eSerial, "text", QStringLiteral("Text"));
    m_storage->addProperty(cbTrunk, "currentIndex", QStringLiteral("ItemIndex"));
    m_storage->addProperty(cbChannel, "currentIndex", QStringLiteral("ItemIndex"));
    m_storage->restore();
}

TfLogView::~TfLogView()
{
    m_storage->save();
}

bool TfLogView::capturing() const
{
    // The capture state is read back from the button caption, which setCapturing keeps in step.
    return common::plainText(bStart->text()) == QStringLiteral("Стоп");
}

void TfLogView::post(int code)
{
    // Without a thread nothing is posted, although the caption still toggles.
    if (!m_thread)
        return;
    const QString serial = eSerial->text();
    // Only the start request carries the trunk and channel; stop and poll carry just the serial.
    if (code == int(Rq::LogStart))
        m_thread->RequestMode(devicelink::DiagnosticsLink::logStart(serial, cbTrunk->currentText().toInt(),
                                                                    cbChannel->currentText().toInt()));
    else
        m_thread->RequestMode(devicelink::DiagnosticsLink::logRequest(Rq(code), serial));
}

void TfLogView::setCapturing(bool on)
{
    eSerial->setEnabled(!on);
    cbTrunk->setEnabled(!on);
    cbChannel->setEnabled(!on);
    bStart->setText(on ? QStringLiteral("Стоп") : QStringLiteral("Старт"));
}

void TfLogView::bStartClick()
{
    if (!capturing()) {
        setCapturing(true);
        post(int(Rq::LogStart));
    } else {
        setCapturing(false);
        post(int(Rq::LogStop));
    }
}

bool TfLogView::saveTo(const QString &path)
{
    // A saved file starts with the save time, a blank line, the column header and a separator,
    // followed by the log lines.
    QStringList header{QStringLiteral("Протокол сохранен ") + diag::dateTimeText(QDateTime::currentDateTime()),
                       QString()};
    header << diag::logHeader() << diag::logSeparator();
    return writeLines(path, header);
}

bool TfLogView::event(QEvent *e)
{
    // Coming back to this window resumes the capture another window may have
    // interrupted.
    if (e->type() == QEvent::WindowActivate && capturing())
        post(int(Rq::LogPoll));
    return LogWindow::event(e);
}

void TfLogView::hideEvent(QHideEvent *e)
{
    LogWindow::hideEvent(e);
    if (e->spontaneous())
        return;   // minimised
    // Hiding by any path ends a running capture; an idle window leaves the thread alone,
    // so hiding it does not stop what another window has asked for.
    if (capturing())
        bStartClick();
    // Settings are saved on each hide, not only when the window is destroyed.
    m_storage->save();
}
