// The worker's requests: line opening and discovery, the monitoring step, current
// states, transfers and the journal clean-ups.
#include "lineio.h"
#include "tcomthread.h"
#include "transfertext.h"

#include "common/ipv4address.h"
#include "common/messages.h"
#include "database/tmdm.h"

#include <algorithm>
#include <QElapsedTimer>

using devicelink::Counter;
using devicelink::CounterCount;
using devicelink::CurrentStatesData;
using devicelink::LinkAbort;
using devicelink::Rq;
using devicelink::TraySet;
using devicelink::TrunkCount;
using devicelink::TrunkEvents;
using devicelink::TrunkRecord;
using devicelink::TrunkValues;
using devicelink::TrunkWatch;

namespace {

using crateproto::Command;
using crateproto::Result;
using crateproto::TransferOutcome;

constexpr int StateReplySize = TrunkCount * devicelink::TrunkRecordSize;   // data bytes of the state reply

const QString kCaptionError = QStringLiteral("Ошибка");

}   // namespace

// ---- addresses -----------------------------------------------------------------------

bool TCOMThread::resolveUdp(const QString &serial, QString *host, quint16 *port, bool *local)
{
    const UiSnapshot ui = uiSnapshot();
    if (ui.loaderHost) {
        *host = common::canonicalIpv4(*ui.loaderHost);
    } else {
        Tmdm::CrateAddress a;
        if (m_tmdm->crateAddress(serial, a)) {
            // Rows kept from before addresses were stored canonically may hold leading
            // zeros: those are decimal ("127.0.0.077" is .77), never octal.
            *host = common::canonicalIpv4(a.netIp);
            *port = a.port;
            *local = !host->isEmpty() && common::canonicalIpv4(a.ip) == *host;
        } else {
            host->clear();
        }
    }
    if (host->isEmpty())
        *host = m_probeAddress;
    return !host->isEmpty();
}

// ---- line opening and discovery ------------------------------------------------------

void TCOMThread::setTray(TraySet set)
{
    m_trayFault = set == TraySet::Fault;
    emit trayState(set, set == TraySet::Normal);
}

void TCOMThread::requestOpenLine()
{
    emit trayReacts(false);
    for (int attempt = 0; attempt < 3 && !m_stop.load(); ++attempt)
        if (openLine())
            break;
    emit trayReacts(true);
    emit lineOpeningDone();
}

bool TCOMThread::openLine()
{
    m_lineOpen = false;
    m_io->closeSerial();
    const bool serial = uiSnapshot().serialInterface;
    m_serialLine = serial;
    return serial ? openSerial() : openEthernet();
}

QString TCOMThread::serialFromReply() const
{
    const QString s = QString::fromLatin1(m_io->replyData().left(6));
    return devicelink::validSerial(s) ? s : QStringLiteral("xxxxxx");
}

bool TCOMThread::openSerial()
{
    const QString port = uiSnapshot().portName;
    QString error;
    m_lineOpen = true;
    m_currentNet = -1;
    if (!m_io->openSerial(port, &error)) {
        ReportMessage(QStringLiteral("Не могу открыть ") + port + QStringLiteral("!"), kCaptionError,
                      common::msg::Icon::Error);
        m_lineOpen = false;
        setTray(TraySet::Fault);
        return false;
    }
    const Result r = SendPacket(QStringLiteral("000000"), Command::Identify);
    if (r == Result::Ok && replyIs(crateproto::Reply::Done)) {
        const QString serial = serialFromReply();
        QString name;
        const int net = m_tmdm->netOfSerial(serial, &name);
        if (net > 0) {
            m_currentNet = net;
            ReportMessage(QStringLiteral("Из точки подключения доступна сеть\r\n\"") + name.trimmed()
                              + QStringLiteral("\"."),
                          QString(), common::msg::Icon::Information);
        } else {
            ReportMessage(QStringLiteral("Из точки подключения не видно ни одной сети!"), QString(),
                          common::msg::Icon::Information);
        }
        setTray(TraySet::Normal);
        return true;
    }
    if (r == Result::Ok) {
        // A reply that is not the crate's answer: the line itself is suspect. This box
        // holds the worker until the operator closes it.
        synchronize([] { common::msg::error(QStringLiteral("Плохая связь!!!"), QStringLiteral("Ошибка")); });
        return false;
    }
    ReportMessage(QStringLiteral("Аппаратура недоступна."), kCaptionError, common::msg::Icon::Error);
    setTray(TraySet::Fault);
    return true;   // the port is open; the monitoring step keeps trying to identify
}

bool TCOMThread::openEthernet()
{
    m_lineOpen = true;
    int count = 0;
    try {
        count = probeNetworks(0);
    } catch (const LinkAbort &e) {
        if (e.text.isEmpty())
            throw;
        ReportMessage(QStringLiteral("Не могу открыть сокет!"), kCaptionError, common::msg::Icon::Error);
        m_lineOpen = false;
        setTray(TraySet::Fault);
        return true;
    }
    m_lastReprobe = m_clock.elapsed();
    if (count == 0) {
        ReportMessage(QStringLiteral("Из точки подключения не видно ни одной сети!"), QString(),
                      common::msg::Icon::Information);
        setTray(TraySet::Fault);
        return true;
    }
    QStringList names;
    if (!m_tmdm->reachableNetNames(names))
        throw LinkAbort{m_tmdm->lastError()};
    emit networksFound(names);
    // Normal only when every network with crate addresses answered.
    QVector<int> down;
    if (!m_tmdm->unreachableNets(down))
        throw LinkAbort{m_tmdm->lastError()};
    setTray(down.isEmpty() ? TraySet::Normal : TraySet::Fault);
    return true;
}

// Probes the networks that did not answer (or stopped answering) again, once every
// ReprobeSeconds. A network that answers is watched from the next step on.
void TCOMThread::reprobeNetworks()
{
    if (m_serialLine || !m_lineOpen)
        return;
    const qint64 t = m_clock.elapsed();
    if (t - m_lastReprobe < qint64(qMax(1, m_reprobeSeconds)) * 1000)
        return;
    m_lastReprobe = t;
    QVector<int> down;
    if (!m_tmdm->unreachableNets(down))
        throw LinkAbort{m_tmdm->lastError()};
    for (int net : std::as_const(down)) {
        checkStop();
        probeNetworks(net);
    }
    showNetworkState();
}

// The icon shows a fault while any network with crate addresses cannot be reached.
void TCOMThread::showNetworkState()
{
    QVector<int> down;
    if (!m_tmdm->unreachableNets(down))
        throw LinkAbort{m_tmdm->lastError()};
    const bool fault = !down.isEmpty();
    if (fault != m_trayFault)
        setTray(fault ? TraySet::Fault : TraySet::Normal);
}

// A lost database server shows on the tray with the polls kept for it.
void TCOMThread::showDatabaseState()
{
    const Tmdm::Backlog b = m_tmdm->backlog();
    const DatabaseShown now{m_tmdm->serverLost(), b.waiting, b.dropped};
    if (now.lost == m_databaseShown.lost && now.waiting == m_databaseShown.waiting
        && now.dropped == m_databaseShown.dropped)
        return;
    m_databaseShown = now;
    emit databaseState(now.lost, now.waiting, now.dropped);
}

int TCOMThread::probeNetworks(int net)
{
    QVector<Tmdm::ProbeCandidate> rows;
    if (!m_tmdm->forgetNetAddresses(net) || !m_tmdm->probeCandidates(net, rows))
        throw LinkAbort{m_tmdm->lastError()};
    int count = 0;
    int answered = 0;
    for (const Tmdm::ProbeCandidate &c : rows) {
        if (c.net == answered)
            continue;
        m_probeAddress = common::canonicalIpv4(c.ip);
        if (SendPacket(c.serNo, Command::Identify, QByteArray(), 400, 0) == Result::Ok) {
            answered = c.net;
            if (!m_tmdm->setNetAddress(c.net, m_probeAddress))
                throw LinkAbort{m_tmdm->lastError()};
            ++count;
        }
    }
    m_probeAddress.clear();
    return count;
}

// ---- monitoring ------------------------------------------------------------------------

void TCOMThread::identify()
{
    if (SendPacket(QStringLiteral("000000"), Command::Identify) != Result::Ok)
        return;   // a dead line keeps its fault icon
    const int net = m_tmdm->netOfSerial(serialFromReply());
    if (net > 0)
        m_currentNet = net;
    if (m_trayFault)
        setTray(TraySet::Normal);
}

int TCOMThread::nextCrate()
{
    // Over the serial line the ring runs over the crates of the network at the
    // connection point; over Ethernet over the crates of every network that answered
    // the discovery.
    if (m_serialLine)
        return m_tmdm->nextMonitoredKrait(m_currentNet, m_monitorCursor);
    return m_tmdm->nextReachableKrait(m_monitorCursor);
}

// One step of the monitoring cycle; false when nothing could be done (the worker then
// sleeps until a request is posted or a while has passed).
bool TCOMThread::monitoringStep()
{
    // PassCount 0 or less: no state request is ever sent, so nothing is monitored.
    if (m_stop.load() || !m_lineOpen || !uiSnapshot().monitoringAllowed || m_passCount <= 0)
        return false;
    if (m_serialLine && m_currentNet < 0) {
        identify();
        return true;
    }
    if (!m_serialLine)
        reprobeNetworks();
    const int key = nextCrate();
    if (key <= 0)
        return false;
    // A crate is polled again only when its period has passed since its last poll:
    // crates that answer at once are not asked hundreds of times a second. The wait
    // ends early when a request is posted (or the monitoring is paused); the crate is
    // then still next in the ring, and the step has polled nothing.
    const auto last = m_lastPoll.constFind(key);
    if (last != m_lastPoll.constEnd()) {
        const qint64 lastAt = *last;
        const qint64 rest = m_cratePeriod - (m_clock.elapsed() - lastAt);
        if (rest > 0) {
            const bool posted = sleepUntilPosted(int(rest));
            if (posted || m_stop.load() || !uiSnapshot().monitoringAllowed
                || m_clock.elapsed() - lastAt < m_cratePeriod)
                return false;
        }
    }
    m_lastPoll.insert(key, m_clock.elapsed());
    m_monitorCursor = key;
    pollCrate(key);
    return true;
}

void TCOMThread::pollCrate(int key)
{
    QElapsedTimer whole;
    whole.start();
    struct Account
    {
        TCOMThread &t;
        QElapsedTimer &timer;
        ~Account()
        {
            ++t.pollCount;
            t.pollNanos += timer.nsecsElapsed();
        }
    } account{*this, whole};

    Tmdm::KraitState k;
    if (!m_tmdm->readKraitState(key, k))
        return;   // no MonitorData row: nothing to watch

    bool answered = false;
    QElapsedTimer exchange;
    exchange.start();
    for (int pass = 0; pass < m_passCount && !answered; ++pass) {
        // A state reply too short for the five trunk records is a failed pass: its
        // missing bytes must not read as zero counters.
        answered = SendPacket(k.serNo, Command::State) == Result::Ok
                   && !(replyIs(Command::State) && m_io->replyData().size() < StateReplySize);
    }
    exchangeNanos += exchange.nsecsElapsed();
    if (!answered) {
        noAnswer(key);
        return;
    }
    if (!replyIs(Command::State))
        return;
    if (m_silent.remove(key))   // an answer ends an outage
        emit silentCratesChanged(silentCrates());

    const QByteArray data = m_io->replyData();
    const QDateTime now = QDateTime::currentDateTime();
    bool alarm = false;
    bool wrote = k.state == 0;
    bool markPolled = k.state == 0;
    if (!m_tmdm->beginPoll(now))
        throw LinkAbort{m_tmdm->lastError()};
    try {
        if (!m_tmdm->storeAnswer(key, now))
            throw LinkAbort{m_tmdm->lastError()};
        for (int n = 1; n <= TrunkCount; ++n) {
            const Tmdm::TrunkState &t = k.trunks[n - 1];
            if (!t.used)
                continue;
            const TrunkRecord rec = devicelink::decodeTrunkRecord(data, n);
            if (k.state == 0) {
                if (!m_tmdm->storeFirstPoll(key, n, rec.seconds, markPolled, now)
                    || !m_tmdm->insertStartRow(key, n, now))
                    throw LinkAbort{m_tmdm->lastError()};
                markPolled = false;
            }
            const TrunkWatch watch{t.err, t.sErr, t.cErr, t.crc4En, t.crc4Err};
            const TrunkEvents ev = devicelink::classifyTrunk(watch, t.last, rec);
            std::array<int, CounterCount> values;
            for (int c = 0; c < CounterCount; ++c)
                values[c] = rec.counters[c];
            if (!m_tmdm->storeCounters(key, n, values))
                throw LinkAbort{m_tmdm->lastError()};
            if (ev.any()) {
                alarm = alarm || ev.alarming();
                wrote = true;
                if (!m_tmdm->insertEventRow(key, n, ev.codes(), ev.values, now))
                    throw LinkAbort{m_tmdm->lastError()};
            }
        }
        if (!m_tmdm->commitPoll())
            throw LinkAbort{m_tmdm->lastError()};
    } catch (...) {
        m_tmdm->rollbackPoll();
        throw;
    }
    if (alarm)
        emit alert();
    if (wrote)
        emit journalRowsAdded();
}

QVector<int> TCOMThread::silentCrates() const
{
    QVector<int> keys(m_silent.cbegin(), m_silent.cend());
    std::sort(keys.begin(), keys.end());
    return keys;
}

void TCOMThread::noAnswer(int key)
{
    // One row and one alert when the crate goes silent; the outage lasts until the
    // next answered poll.
    if (m_silent.contains(key))
        return;
    m_silent.insert(key);
    if (!m_tmdm->insertNoAnswerRow(key, QDateTime::currentDateTime()))
        throw LinkAbort{m_tmdm->lastError()};
    emit silentCratesChanged(silentCrates());
    emit alert();
    emit journalRowsAdded();
    if (!m_serialLine) {
        // Over Ethernet the silence may be the whole network's: probe it now. When no
        // crate of it answers, its crates leave the ring (no time-outs for the others)
        // until a later probe finds it again.
        const int net = m_tmdm->netOfKrait(key);
        if (net > 0) {
            m_lastReprobe = m_clock.elapsed();
            probeNetworks(net);
            showNetworkState();
        }
    }
}

// ---- current states (request 4) -------------------------------------------------------

void TCOMThread::requestCurrentStates(Request &r)
{
    QElapsedTimer started;
    started.start();
    const QString serial = r.targetSerial;
    if (r.resetMask.contains(QLatin1Char('1'))) {
        // The reset belongs to the crate it was asked for and is carried out once.
        const QString mask = r.resetMask.leftJustified(TrunkCount, QLatin1Char('0')).left(TrunkCount);
        {
            std::unique_lock<std::mutex> l(m_lock);
            if (m_current.code == Rq::CurrentStates && m_current.targetSerial == serial)
                m_current.resetMask.clear();
        }
        if (SendPacket(serial, Command::Reset, mask.toLatin1()) == Result::Ok) {
            const int key = m_tmdm->kraitOfSerial(serial);
            const QDateTime now = QDateTime::currentDateTime();
            for (int n = 1; n <= TrunkCount; ++n)
                if (mask[n - 1] == QLatin1Char('1') && !m_tmdm->insertResetRow(key, n, now))
                    throw LinkAbort{m_tmdm->lastError()};
            emit journalRowsAdded();
        } else {
            emit currentStatesLost();
        }
    }

    const Result res = SendPacket(serial, Command::State);
    if (res == Result::Ok && replyIs(Command::State)) {
        const QByteArray data = m_io->replyData();
        CurrentStatesData out;
        out.serial = serial;
        out.sourceName = devicelink::syncSourceName(-1);
        for (int n : r.trunks) {
            const TrunkRecord rec = devicelink::decodeTrunkRecord(data, n);
            TrunkValues v;
            v.trunk = n;
            v.seconds = rec.seconds;
            v.sync = rec.counters[Counter::Sync];
            v.ssync = rec.counters[Counter::SSync];
            v.csync = rec.counters[Counter::CSync];
            v.crcsync = rec.counters[Counter::CRCSync];
            v.crctx = rec.counters[Counter::CRCTx];
            v.crcrx = rec.counters[Counter::CRCRx];
            out.rows.append(v);
            out.sourceName = devicelink::syncSourceName(rec.source);
        }
        m_stateFailures = 0;
        emit currentStates(out);
        // The window shows one update before the next poll: the worker waits until the
        // user-interface thread has taken it (its procedure runs after the update).
        synchronize([] {});
    } else {
        ++m_stateFailures;
        const int limit = res == Result::Ok ? 5 : 2;
        if (m_stateFailures > limit)
            emit currentStatesLost();
    }
    // At most one poll per period; a request posted meanwhile (a reset, another crate,
    // the window hidden) is taken at once.
    const qint64 rest = m_statesPeriod - started.elapsed();
    if (rest > 0)
        sleepUntilPosted(int(rest));
}

// ---- transfers, journal, factory number ----------------------------------------------

void TCOMThread::requestSendFile(const Request &r)
{
    const devicelink::TransferKind kind = r.kind;
    emit transferEnabled(kind, false);
    const QByteArray image = r.image.left(crateproto::TransferBufferSize);
    const crateproto::TransferReport report =
        m_io->sendFile(r.targetSerial, kind, r.address, image,
                       [this, kind](const crateproto::Progress &p) { emit transferProgress(kind, p); });
    const bool ok = report.outcome == TransferOutcome::Done;
    // The crate row is marked before the windows hear of the outcome, so a window that
    // re-reads on the signal sees the new state.
    QString markError;
    if (ok) {
        if (kind == devicelink::TransferKind::Settings && !m_tmdm->markSettingsWritten(r.targetSerial))
            markError = m_tmdm->lastError();
        if (kind == devicelink::TransferKind::Matrix && !m_tmdm->markMatrixWritten(r.targetSerial))
            markError = m_tmdm->lastError();
    }
    emit transferProgress(kind, crateproto::Progress{});
    emit transferEnabled(kind, true);
    emit transferFinished(kind, report.outcome);
    if (report.outcome == TransferOutcome::Aborted)
        throw LinkAbort{};
    if (!markError.isEmpty())
        throw LinkAbort{markError};
    reportTransfer(report.outcome, report.exceptionText);
}

void TCOMThread::reportTransfer(TransferOutcome outcome, const QString &exceptionText)
{
    if (const auto box = devicelink::transferMessage(outcome, exceptionText))
        ReportMessage(box->text, box->caption, box->icon);
}

void TCOMThread::journalRequest(bool (Tmdm::*statement)())
{
    if (!needLine())
        return;
    if (!(m_tmdm->*statement)())
        throw LinkAbort{m_tmdm->lastError()};
    emit journalChanged();
}

void TCOMThread::requestWriteSerial(const Request &r)
{
    if (SendPacket(QStringLiteral("000000"), Command::FactoryNumber, r.targetSerial.toLatin1().left(6)) == Result::Ok)
        ReportMessage(QStringLiteral("Заводской номер записан."), QStringLiteral("Готово"), common::msg::Icon::None);
    else
        ReportMessage(QStringLiteral("Не удалось прописать."), kCaptionError, common::msg::Icon::Error);
}
