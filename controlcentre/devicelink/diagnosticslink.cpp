/*
 * Registers the diagnostic request handlers on a TCOMThread and builds their requests, with each
 * payload packed into Request::data. The handlers run on the worker and report only through
 * signals and ReportMessage. The trace flag and target are the one state shared with other
 * threads, guarded by m_lock. The channel log is a chain: logStartRun makes LogPoll the next code,
 * logPoll itself sets no next step, and logStop returns the thread to idle.
 */
#include "diagnosticslink.h"
#include "signaltable.h"
#include "tcomthread.h"

#include <QDateTime>
#include <QThread>

namespace devicelink {

namespace {
using crateproto::Command;
using crateproto::Result;
const QByteArray endTestAll(1, char(0xFF));   // the end of test of every kit
const QString noLink = QStringLiteral("Нет связи с оборудованием.");
const QString notWritten = QStringLiteral("Не удалось прописать.");
const QString errorCaption = QStringLiteral("Ошибка");
}   // namespace

DiagnosticsLink::DiagnosticsLink(QObject *parent) : QObject(parent)
{
    new SignalTableGrower(this);   // windows connect while the worker emits
}

// Each lambda captures this, so the link must outlive the thread's use of the handlers.
void DiagnosticsLink::install(TCOMThread &thread)
{
    thread.setHandler(Rq::LoopQuery, [this](TCOMThread &t, const Request &r) { loop(t, r, false); });
    thread.setHandler(Rq::LoopSet, [this](TCOMThread &t, const Request &r) { loop(t, r, true); });
    thread.setHandler(Rq::LogStart, [this](TCOMThread &t, const Request &r) { logStartRun(t, r); });
    thread.setHandler(Rq::LogPoll, [this](TCOMThread &t, const Request &r) { logPoll(t, r); });
    thread.setHandler(Rq::LogStop, [this](TCOMThread &t, const Request &r) { logStop(t, r); });
    thread.setHandler(Rq::KitTest1, [this](TCOMThread &t, const Request &r) { kitWriteRead(t, r); });
    thread.setHandler(Rq::KitTest2, [this](TCOMThread &t, const Request &r) { kitChange(t, r); });
    thread.setHandler(Rq::KitTest3, [this](TCOMThread &t, const Request &r) { kitClose(t, r); });
    thread.setHandler(Rq::BoardTest, [this](TCOMThread &t, const Request &r) { boardTestRun(t, r); });
    thread.setHandler(Rq::Trace, [this](TCOMThread &t, const Request &) { trace(t); });
}

// Both fields change under one lock, so trace() never pairs the flag of one call with the target
// of another.
void DiagnosticsLink::setTrace(bool running, const QString &target)
{
    QMutexLocker l(&m_lock);
    m_traceRunning = running;
    m_traceTarget = target;
}

bool DiagnosticsLink::traceRunning() const
{
    QMutexLocker l(&m_lock);
    return m_traceRunning;
}

Request DiagnosticsLink::loopQuery(const QString &serial)
{
    return Request::of(Rq::LoopQuery, serial);
}

// Little-endian: position 0x0102 gives bytes 0x02, 0x01. loop() sends only these two bytes.
Request DiagnosticsLink::loopSet(const QString &serial, quint16 position)
{
    Request r = Request::of(Rq::LoopSet, serial);
    r.data.append(char(position & 0xFF));
    r.data.append(char(position >> 8));
    return r;
}

Request DiagnosticsLink::logStart(const QString &serial, int trunk, int channel)
{
    Request r = Request::of(Rq::LogStart, serial);
    r.data = diag::channelIndexBytes(trunk, channel);
    return r;
}

Request DiagnosticsLink::logRequest(Rq code, const QString &serial)
{
    return Request::of(code, serial);
}

Request DiagnosticsLink::kitRequest(Rq code, const QString &serial, const diag::KitParams &params)
{
    Request r = Request::of(code, serial);
    r.data = diag::encodeKitParams(params);
    return r;
}

Request DiagnosticsLink::boardTest(const QString &serial, const QByteArray &sixBytes)
{
    Request r = Request::of(Rq::BoardTest, serial);
    r.data = sixBytes;
    return r;
}

// ---- loopback ----------------------------------------------------------------------------

void DiagnosticsLink::loop(TCOMThread &t, const Request &r, bool set)
{
    const Result rc = set ? t.SendPacket(r.targetSerial, Command::SetLoop, r.data.left(2))
                          : t.SendPacket(r.targetSerial, Command::Loop);
    // On failure no position is emitted, only the message and loopFailed.
    if (rc != Result::Ok) {
        t.ReportMessage(noLink, errorCaption, common::msg::Icon::Error);
        emit loopFailed();
        return;
    }
    const QByteArray d = t.replyData();
    // A reply of another command, or one shorter than two bytes, emits nothing and reports no
    // error.
    if (!t.replyIs(Command::Loop) || d.size() < 2)
        return;   // another reply changes nothing
    // Decoded like loopSet packs it: bytes 0x02, 0x01 give 258.
    emit loopPosition(int(quint8(d.at(0)) | quint8(d.at(1)) << 8));
}

// ---- channel state log -------------------------------------------------------------------

void DiagnosticsLink::logStartRun(TCOMThread &t, const Request &r)
{
    emit logLines(m_log.start(QDateTime::currentDateTime()));
    // The send result is not checked. The reply is taken by the next logPoll through ReceiveReply.
    t.PostPacket(r.targetSerial, Command::LogStart, r.data.left(2));
    t.setThenCode(Rq::LogPoll);
}

void DiagnosticsLink::logPoll(TCOMThread &t, const Request &r)
{
    t.checkStop();
    QStringList lines;
    // This is the reply to the packet posted in the previous pass; with no reply, m_log builds its
    // lines from the serial.
    if (t.ReceiveReply() == Result::Ok)
        lines = m_log.reply(t.replyCommand(), t.replyData());
    else
        lines = m_log.noReply(r.targetSerial);
    // Posted after the reply was handled, so each pass receives the answer to the packet posted
    // before it.
    t.PostPacket(r.targetSerial, Command::LogPoll);
    if (!lines.isEmpty())
        emit logLines(lines);
}

void DiagnosticsLink::logStop(TCOMThread &t, const Request &r)
{
    // The stop lines go out before LogStop is sent, and the send result is ignored.
    emit logLines(m_log.stop(QDateTime::currentDateTime()));
    t.SendPacket(r.targetSerial, Command::LogStop);
    t.setThen(TCOMThread::Then::Idle);
}

// ---- kit test ----------------------------------------------------------------------------

void DiagnosticsLink::kitWriteRead(TCOMThread &t, const Request &r)
{
    // A negative kit number marks that kit as unused.
    const diag::KitParams p = diag::decodeKitParams(r.data);
    emit kitBusy(true);
    bool ok = true;
    // Keys are written only for present kits with writeKeys set. The first failure also skips the
    // wait and every sensor read.
    for (int i = 0; i < 2 && ok; ++i)
        if (p.kit[i] >= 0 && p.writeKeys[i]) {
            QByteArray d;
            d.append(char(p.kit[i]));
            d.append(char(p.keys[i]));
            ok = t.SendPacket(r.targetSerial, Command::Keys, d) == Result::Ok;
        }
    if (ok) {
        for (int slice = 0; slice < 25; ++slice) {   // 500 ms, ending early on a stop
            t.checkStop();
            QThread::msleep(20);
        }
    }
    for (int i = 0; i < 2 && ok; ++i) {
        if (p.kit[i] < 0) {
            emit kitSensors(i, -1);
            continue;
        }
        ok = t.SendPacket(r.targetSerial, Command::Sensors, diag::sensorRequest(p.kit[i])) == Result::Ok
             && !t.replyData().isEmpty();
        if (ok)
            emit kitSensors(i, quint8(t.replyData().at(0)) & 7);
    }
    if (!ok)
        t.ReportMessage(noLink, errorCaption, common::msg::Icon::Error);
    // Emitted on every path, so the window always leaves its busy state.
    emit kitBusy(false);
    t.setThen(TCOMThread::Then::Idle);
}

void DiagnosticsLink::kitChange(TCOMThread &t, const Request &r)
{
    const diag::KitParams p = diag::decodeKitParams(r.data);
    emit kitBusy(true);
    // Every kit is taken out of test before the chosen ones are put in, each with a zero second
    // byte.
    bool ok = t.SendPacket(r.targetSerial, Command::EndTest, endTestAll) == Result::Ok;
    for (int i = 0; i < 2 && ok; ++i)
        if (p.kit[i] >= 0) {
            QByteArray d;
            d.append(char(p.kit[i]));
            d.append('\0');
            ok = t.SendPacket(r.targetSerial, Command::KitIntoTest, d) == Result::Ok;
        }
    if (!ok) {
        // Emitted before the message, so the window can reset the kit numbers first.
        emit kitNumbersReset();
        t.ReportMessage(notWritten, errorCaption, common::msg::Icon::Error);
    }
    emit kitBusy(false);
    t.setThen(TCOMThread::Then::Idle);
}

void DiagnosticsLink::kitClose(TCOMThread &t, const Request &r)
{
    emit kitBusy(true);
    if (t.SendPacket(r.targetSerial, Command::EndTest, endTestAll) != Result::Ok)
        t.ReportMessage(notWritten, errorCaption, common::msg::Icon::Error);
    emit kitBusy(false);
    t.setThen(TCOMThread::Then::Idle);
}

// ---- line-board test ---------------------------------------------------------------------

void DiagnosticsLink::boardTestRun(TCOMThread &t, const Request &r)
{
    // Idle is set before sending, so the thread goes idle whether the test answers or not; only
    // the first six bytes are sent.
    t.setThen(TCOMThread::Then::Idle);
    if (t.SendPacket(r.targetSerial, Command::BoardTest, r.data.left(6)) == Result::Ok)
        emit boardTestReply(t.replyData());
}

// ---- route trace -------------------------------------------------------------------------

void DiagnosticsLink::trace(TCOMThread &t)
{
    bool running;
    QString target;
    {
        // Both values are copied under the lock, so the lock is not held during the packet round
        // trip and setTrace is never blocked by it.
        QMutexLocker l(&m_lock);
        running = m_traceRunning;
        target = m_traceTarget;
    }
    if (!running || !diag::isSerialNumber(target)) {
        t.waitForPost(200);   // nothing to do this pass
        return;
    }
    // The separator always comes first, so a failed or mismatched reply still shows one line for
    // the pass.
    QStringList lines{diag::traceSeparator()};
    if (t.SendPacket(target, Command::Route) == Result::Ok && t.replyIs(Command::Route))
        lines << diag::traceText(t.replyData());
    emit traceLines(lines);
}

}   // namespace devicelink
