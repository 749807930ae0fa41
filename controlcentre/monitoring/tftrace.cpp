#include "tftrace.h"
#include "loglines.h"
#include "logview.h"

#include "common/formstorage.h"
#include "common/messages.h"
#include "common/programfolder.h"
#include "devicelink/diagnosticslink.h"
#include "devicelink/tcomthread.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QFileDialog>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QVBoxLayout>

using devicelink::Rq;
namespace diag = devicelink::diag;

TfTrace::TfTrace(QWidget *parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("fTrace"));
    setWindowTitle(QStringLiteral("Трассировка"));
    m_lines = new monitoring::LogLines(this);
    lbTrace = new monitoring::LogView;
    lbTrace->setObjectName(QStringLiteral("lbTrace"));
    lbTrace->setLines(m_lines);
    lbTrace->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    lbTrace->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);

    eSerial = new QLineEdit;
    eSerial->setObjectName(QStringLiteral("eSerial"));
    cbTrace = new QCheckBox(QStringLiteral("Трассировка"));
    cbTrace->setObjectName(QStringLiteral("cbTrace"));
    bClear = new QPushButton(QStringLiteral("Очистить"));
    bClear->setObjectName(QStringLiteral("bClear"));
    bClear->setDefault(true);
    bSave = new QPushButton(QStringLiteral("Сохранить"));
    bSave->setObjectName(QStringLiteral("bSave"));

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
    m_storage->addValue(QStringLiteral("FileName"), [this] { return m_lastFile; },
                        [this](const QString &s) { m_lastFile = s; });
    m_storage->restore();

    connect(eSerial, &QLineEdit::textChanged, this, &TfTrace::eSerialChange);
    connect(cbTrace, &QCheckBox::toggled, this, &TfTrace::cbTraceClick);
    connect(bClear, &QPushButton::clicked, this, &TfTrace::bClearClick);
    connect(bSave, &QPushButton::clicked, this, &TfTrace::bSaveClick);
}

TfTrace::~TfTrace()
{
    m_storage->save();
}

void TfTrace::setLink(TCOMThread *thread, devicelink::DiagnosticsLink *link)
{
    m_thread = thread;
    m_link = link;
    if (link)
        connect(link, &devicelink::DiagnosticsLink::traceLines, this, &TfTrace::addLines);
}

void TfTrace::pushTrace()
{
    if (m_link)
        m_link->setTrace(cbTrace->isChecked() && m_valid, m_valid ? m_target : QString());
}

void TfTrace::eSerialChange()
{
    const QString s = eSerial->text();
    if (diag::isSerialNumber(s)) {
        m_target = s;
        m_valid = true;
        setWindowTitle(QStringLiteral("Трассировка ") + s);
    }
    pushTrace();
}

void TfTrace::cbTraceClick()
{
    eSerial->setEnabled(!cbTrace->isChecked());
    pushTrace();
}

void TfTrace::bClearClick()
{
    m_lines->clear();
}

void TfTrace::addLines(const QStringList &lines)
{
    m_lines->append(lines);
}

bool TfTrace::saveTo(const QString &path)
{
    if (!m_lines->save(path, {})) {
        common::msg::error(QStringLiteral("Не удалось сохранить."), QStringLiteral("Ошибка"), this);
        return false;
    }
    m_lastFile = path;
    return true;
}

void TfTrace::bSaveClick()
{
    QFileDialog dlg(this);
    dlg.setAcceptMode(QFileDialog::AcceptSave);
    dlg.setDefaultSuffix(QStringLiteral("txt"));
    dlg.setNameFilters({QStringLiteral("Текстовые файлы (*.txt)"), QStringLiteral("Все файлы (*.*)")});
    if (!m_lastFile.isEmpty())
        dlg.selectFile(m_lastFile);
    if (dlg.exec() != QDialog::Accepted || dlg.selectedFiles().isEmpty())
        return;
    saveTo(dlg.selectedFiles().constFirst());
}

void TfTrace::showEvent(QShowEvent *e)
{
    m_valid = false;
    cbTrace->setChecked(false);
    eSerialChange();
    if (m_thread)
        m_thread->RequestMode(Rq::Trace);
    QDialog::showEvent(e);
}

bool TfTrace::event(QEvent *e)
{
    if (e->type() == QEvent::WindowActivate && m_thread && isVisible())
        m_thread->RequestMode(Rq::Trace);
    return QDialog::event(e);
}

void TfTrace::closeEvent(QCloseEvent *e)
{
    cbTrace->setChecked(false);
    if (m_thread)
        m_thread->RequestMode(Rq::Idle);
    m_storage->save();
    QDialog::closeEvent(e);
}
