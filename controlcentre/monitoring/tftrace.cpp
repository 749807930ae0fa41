/*
 * Shows the trace lines that DiagnosticsLink::traceLines delivers, for one crate chosen by its
 * serial number. A typed text becomes the target only when diag::isSerialNumber accepts it, and
 * pushTrace tells the link to trace only while the box is checked and a target is valid. Showing
 * or activating the visible window asks the thread for trace mode; hiding it other than by
 * minimising unchecks the box and puts the thread back to idle. The serial text and the last file
 * name are stored in the "Trace" section of Shell.ini.
 */
#include "tftrace.h"
#include "logview.h"

#include "common/formstorage.h"
#include "common/programfolder.h"
#include "devicelink/diagnosticslink.h"
#include "devicelink/tcomthread.h"

#include <QCheckBox>
#include <QHideEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

using devicelink::Rq;
namespace diag = devicelink::diag;

TfTrace::TfTrace(QWidget *parent) : LogWindow(&devicelink::DiagnosticsLink::traceLines, parent)
{
    setObjectName(QStringLiteral("fTrace"));
    setWindowTitle(QStringLiteral("Трассировка"));
    lbTrace = makeView(QStringLiteral("lbTrace"));
    lbTrace->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);

    eSerial = new QLineEdit;
    eSerial->setObjectName(QStringLiteral("eSerial"));
    cbTrace = new QCheckBox(QStringLiteral("Трассировка"));
    cbTrace->setObjectName(QStringLiteral("cbTrace"));
    bClear->setDefault(true);

    auto *row = new QHBoxLayout;
    row->addWidget(new QLabel(QStringLiteral("Заводской номер")));
    row->addWidget(eSerial);
    row->addWidget(cbTrace);
    row->addStretch(1);
    row->addWidget(bClear);
    row->addWidget(bSave);
    auto *v = new QVBoxLayout(this);
    v->addWidget(lbTrace, 1);
    v->addLayout(row);
    resize(560, 380);

    m_storage = std::make_unique<common::FormStorage>(this, QStringLiteral("Trace"),
                                                      common::programFile(QStringLiteral("Shell.ini")));
    m_storage->addProperty(eSerial, "text", QStringLiteral("Text"));
    m_storage->addValue(
        QStringLiteral("FileName"), [this] { return m_lastFile; }, [this](const QString &s) { m_lastFile = s; });
    m_storage->restore();

    connect(eSerial, &QLineEdit::textChanged, this, &TfTrace::eSerialChange);
    connect(cbTrace, &QCheckBox::toggled, this, &TfTrace::cbTraceClick);
}

TfTrace::~TfTrace()
{
    m_storage->save();
}

// Without a valid target, tracing is switched off and an empty target is sent, whatever the box
// says.
void TfTrace::pushTrace()
{
    if (m_link)
        m_link->setTrace(cbTrace->isChecked() && m_valid, m_valid ? m_target : QString());
}

void TfTrace::eSerialChange()
{
    const QString s = eSerial->text();
    // A text that is not accepted leaves the earlier target, validity and title unchanged.
    if (diag::isSerialNumber(s)) {
        m_target = s;
        m_valid = true;
        setWindowTitle(QStringLiteral("Трассировка ") + s);
    }
    pushTrace();
}

void TfTrace::cbTraceClick()
{
    // The serial is locked while tracing, so the target cannot change under a running trace.
    eSerial->setEnabled(!cbTrace->isChecked());
    pushTrace();
}

bool TfTrace::saveTo(const QString &path)
{
    if (!writeLines(path, {}))
        return false;
    m_lastFile = path;
    return true;
}

void TfTrace::showEvent(QShowEvent *e)
{
    // Validity is reset and the stored text checked again, so a target only comes from the text
    // shown now.
    m_valid = false;
    cbTrace->setChecked(false);
    eSerialChange();
    if (m_thread)
        m_thread->RequestMode(Rq::Trace);
    LogWindow::showEvent(e);
}

bool TfTrace::event(QEvent *e)
{
    if (e->type() == QEvent::WindowActivate && m_thread && isVisible())
        m_thread->RequestMode(Rq::Trace);
    return LogWindow::event(e);
}

// Hidden by any path (close, Escape, hide(), the program's end) the trace stops.
void TfTrace::hideEvent(QHideEvent *e)
{
    LogWindow::hideEvent(e);
    if (e->spontaneous())
        return;   // minimised
    // Unchecking emits toggled only if the box was checked; cbTraceClick then switches the link
    // off and unlocks the serial.
    cbTrace->setChecked(false);
    if (m_thread)
        m_thread->RequestMode(Rq::Idle);
    m_storage->save();
}
