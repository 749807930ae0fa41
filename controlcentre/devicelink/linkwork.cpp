// The worker's requests: line opening and discovery, the monitoring step, current
// states, transfers and the journal clean-ups.
#include "lineio.h"
#include "tcomthread.h"

#include "common/messages.h"
#include "database/tmdm.h"

#include <QElapsedTimer>
#include <QRegularExpression>
#include <QSqlError>
#include <QSqlQuery>

namespace {

constexpr int cmdState = 0x88;
constexpr int cmdReset = 0x89;
constexpr int cmdIdentify = 0xFE;
constexpr int cmdFactoryNumber = 0xFD;
constexpr int replyDone = 0x82;
constexpr int resultOk = 10;

const QString kCaptionError = QStringLiteral("Ошибка");

} // namespace

// ---- database of the worker ------------------------------------------------------------

QSqlQuery TCOMThread::exec(const QString &sql, const QVariantList &values)
{
    QSqlQuery q(m_db);
    q.prepare(sql);
    for (const QVariant &v : values)
        q.addBindValue(v);
    if (!q.exec())
        throw ELinkAbort{q.lastError().text()};
    return q;
}

int TCOMThread::krait(const QString &serial)
{
    QSqlQuery q = exec(QStringLiteral("select krait from kraits where serno=?"), {serial});
    return q.next() ? q.value(0).toInt() : 0;
}

bool TCOMThread::resolveUdp(const QString &serial, QString *host, quint16 *port, bool *local)
{
    QString typed;
    bool haveTyped = false;
    if (ui.loaderHost) {
        synchronize([&] { haveTyped = ui.loaderHost(&typed); });
    }
    if (haveTyped) {
        *host = typed;
    } else {
        QSqlQuery q = exec(QStringLiteral("select k.ip, k.port, n.ip as netip from kraits k"
                                          " inner join nets n on k.net=n.net where k.serno=?"),
                           {serial});
        if (q.next()) {
            const QString ip = q.value(0).toString().trimmed();
            const QString netip = q.value(2).toString().trimmed();
            *host = netip;
            *port = quint16(q.value(1).toUInt());
            *local = !netip.isEmpty() && ip == netip;
        } else {
            host->clear();
        }
    }
    if (host->isEmpty())
        *host = m_probeAddress;
    return !host->isEmpty();
}

// ---- line opening and discovery ------------------------------------------------------

void TCOMThread::setTray(TTraySet set)
{
    if (ui.trayIcon)
        synchronize([&] { ui.trayIcon(set, set == TTraySet::Normal); });
}

void TCOMThread::requestOpenLine()
{
    if (ui.trayReacts)
        synchronize([&] { ui.trayReacts(false); });
    for (int attempt = 0; attempt < 3 && !m_stop.load(); ++attempt)
        if (openLine())
            break;
    if (ui.trayReacts)
        synchronize([&] { ui.trayReacts(true); });
    if (ui.closeSplash) {
        synchronize([&] { ui.closeSplash(); });
    }
    NextMode = rqIdle;
}

bool TCOMThread::openLine()
{
    LineOpen = false;
    m_io->closeSerial();
    bool serial = true;
    if (ui.interfaceIsSerial)
        serial = ui.interfaceIsSerial();
    m_serialLine = serial;
    return serial ? openSerial() : openEthernet();
}

QString TCOMThread::serialFromReply() const
{
    const QByteArray d = m_io->replyData().left(6);
    static const QRegularExpression sixDigits(QStringLiteral("^[0-9]{6}$"));
    const QString s = QString::fromLatin1(d);
    return sixDigits.match(s).hasMatch() ? s : QStringLiteral("xxxxxx");
}

bool TCOMThread::openSerial()
{
    QString port;
    if (ui.portName)
        port = ui.portName();
    port = port.trimmed();
    QString error;
    LineOpen = true;
    CurrentNet = -1;
    if (!m_io->openSerial(port, &error)) {
        ReportMessage(QStringLiteral("Не могу открыть ") + port + QStringLiteral("!"), kCaptionError, mbIconError);
        LineOpen = false;
        setTray(TTraySet::Fault);
        return false;
    }
    const int r = SendPacket(QStringLiteral("000000"), cmdIdentify);
    if (r == resultOk && m_io->replyCommand() == replyDone) {
        const QString serial = serialFromReply();
        QString name;
        const int net = m_tmdm->netOfSerial(serial, &name);
        if (net > 0) {
            CurrentNet = net;
            ReportMessage(QStringLiteral("Из точки подключения доступна сеть\r\n\"") + name.trimmed()
                              + QStringLiteral("\"."),
                          QString(), mbIconInformation);
        } else {
            ReportMessage(QStringLiteral("Из точки подключения не видно ни одной сети!"), QString(),
                          mbIconInformation);
        }
        setTray(TTraySet::Normal);
        return true;
    }
    if (r == resultOk) {
        // A reply that is not the crate's answer: the line itself is suspect. This box
        // holds the worker until the operator closes it.
        synchronize([] { common::msg::error(QStringLiteral("Плохая связь!!!"), QStringLiteral("Ошибка")); });
        return false;
    }
    ReportMessage(QStringLiteral("Аппаратура недоступна."), kCaptionError, mbIconError);
    setTray(TTraySet::Fault);
    return true;   // the port is open; the monitoring step keeps trying to identify
}

bool TCOMThread::openEthernet()
{
    LineOpen = true;
    int count = 0;
    try {
        count = probeNetworks(0);
    } catch (const ELinkAbort &e) {
        if (e.text.isEmpty())
            throw;
        ReportMessage(QStringLiteral("Не могу открыть сокет!"), kCaptionError, mbIconError);
        LineOpen = false;
        setTray(TTraySet::Fault);
        return true;
    }
    if (count == 0) {
        ReportMessage(QStringLiteral("Из точки подключения не видно ни одной сети!"), QString(), mbIconInformation);
        setTray(TTraySet::Fault);
        return true;
    }
    QStringList names;
    QSqlQuery q = exec(QStringLiteral("select name from nets where ip<>'' order by name"));
    while (q.next())
        names << q.value(0).toString();
    if (ui.showNetworks)
        synchronize([&] { ui.showNetworks(names); });
    setTray(TTraySet::Normal);
    return true;
}

int TCOMThread::probeNetworks(int net)
{
    if (net > 0)
        exec(QStringLiteral("update nets set ip='' where net=?"), {net});
    else
        exec(QStringLiteral("update nets set ip=''"));
    struct Candidate { int net; QString serno, ip; };
    QVector<Candidate> rows;
    {
        QString sql = QStringLiteral("select n.net,k.serno,k.ip from nets as n inner join kraits as k"
                                     " on n.net=k.net where k.ip<>''");
        QVariantList values;
        if (net > 0) {
            sql += QStringLiteral(" and n.net=?");
            values << net;
        }
        sql += QStringLiteral(" order by n.net,k.ip");
        QSqlQuery q = exec(sql, values);
        while (q.next())
            rows.append({q.value(0).toInt(), q.value(1).toString(), q.value(2).toString()});
    }
    int count = 0;
    int answered = 0;
    for (const Candidate &c : rows) {
        if (c.net == answered)
            continue;
        m_probeAddress = c.ip.trimmed();
        const int r = SendPacket(c.serno, cmdIdentify, QByteArray(), 400, 0);
        if (r == resultOk) {
            answered = c.net;
            exec(QStringLiteral("update nets set ip=? where net=?"), {c.ip, c.net});
            ++count;
        }
    }
    m_probeAddress.clear();
    return count;
}

// ---- monitoring ------------------------------------------------------------------------

bool TCOMThread::monitoringAllowed()
{
    bool allowed = true;
    if (ui.monitoringAllowed)
        synchronize([&] { allowed = ui.monitoringAllowed(); });
    return allowed;
}

void TCOMThread::identify()
{
    const int r = SendPacket(QStringLiteral("000000"), cmdIdentify);
    if (r == resultOk) {
        const int net = m_tmdm->netOfSerial(serialFromReply());
        if (net > 0)
            CurrentNet = net;
    }
    bool cycling = true;
    if (ui.trayCycling)
        synchronize([&] { cycling = ui.trayCycling(); });
    if (!cycling)
        setTray(TTraySet::Normal);
}

int TCOMThread::nextCrate()
{
    // Over the serial line the ring runs over the crates of the network at the
    // connection point; over Ethernet over the crates of every network that answered
    // the discovery.
    if (m_serialLine) {
        return m_tmdm->nextMonitoredKrait(CurrentNet, MonitorCursor);
    }
    const QString base = QStringLiteral("select min(k.krait) from kraits k inner join nets n on k.net=n.net"
                                        " where n.ip<>'' and k.monitor<>0");
    QSqlQuery q = exec(base + QStringLiteral(" and k.krait>?"), {MonitorCursor.load()});
    int key = q.next() ? q.value(0).toInt() : 0;
    if (key <= 0) {
        QSqlQuery w = exec(base);
        key = w.next() ? w.value(0).toInt() : 0;
    }
    return key;
}

void TCOMThread::monitoringStep()
{
    if (m_stop.load() || !LineOpen || CurrentMode != rqIdle || !monitoringAllowed()) {
        idleWait();
        return;
    }
    if (m_serialLine && CurrentNet < 0) {
        identify();
        return;
    }
    const int key = nextCrate();
    if (key <= 0) {
        idleWait();
        return;
    }
    MonitorCursor = key;
    pollCrate(key);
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

    int r = 0;
    QElapsedTimer exchange;
    exchange.start();
    for (int pass = 0; pass < m_passCount; ++pass) {
        r = SendPacket(k.serNo, cmdState);
        if (r == resultOk)
            break;
    }
    exchangeNanos += exchange.nsecsElapsed();
    if (r != resultOk) {
        noAnswer(key);
        return;
    }
    if (m_io->replyCommand() != cmdState)
        return;
    m_silent.remove(key);   // an answer ends an outage

    const QByteArray data = m_io->replyData();
    const QDateTime now = QDateTime::currentDateTime();
    bool alarm = false;
    bool wrote = k.state == 0;
    bool markPolled = k.state == 0;
    if (!m_tmdm->beginPoll())
        throw ELinkAbort{m_tmdm->lastError()};
    try {
        for (int n = 1; n <= TrunkCount; ++n) {
            const Tmdm::TrunkState &t = k.trunks[n - 1];
            if (!t.used)
                continue;
            const TTrunkRecord rec = decodeTrunkRecord(data, n);
            if (k.state == 0) {
                if (!m_tmdm->storeFirstPoll(key, n, rec.seconds, markPolled, now)
                    || !m_tmdm->insertStartRow(key, n, now))
                    throw ELinkAbort{m_tmdm->lastError()};
                markPolled = false;
            }
            const TTrunkWatch watch{t.err, t.sErr, t.cErr, t.crc4En, t.crc4Err};
            const TTrunkEvents ev = classifyTrunk(watch, t.last, rec);
            std::array<int, CounterCount> values;
            for (int c = 0; c < CounterCount; ++c)
                values[c] = rec.counters[c];
            if (!m_tmdm->storeCounters(key, n, values))
                throw ELinkAbort{m_tmdm->lastError()};
            if (ev.any()) {
                alarm = alarm || ev.alarming();
                wrote = true;
                if (!m_tmdm->insertEventRow(key, n, ev.events, ev.values, now))
                    throw ELinkAbort{m_tmdm->lastError()};
            }
        }
        if (!m_tmdm->commitPoll())
            throw ELinkAbort{m_tmdm->lastError()};
    } catch (...) {
        m_tmdm->rollbackPoll();
        throw;
    }
    if (alarm && ui.alert)
        synchronize([&] { ui.alert(); });
    if (wrote && ui.journalChanged)
        synchronize([&] { ui.journalChanged(); });
}

void TCOMThread::noAnswer(int key)
{
    // One row and one alert when the crate goes silent; the outage lasts until the
    // next answered poll.
    if (m_silent.contains(key))
        return;
    m_silent.insert(key);
    if (!m_tmdm->insertNoAnswerRow(key, QDateTime::currentDateTime()))
        throw ELinkAbort{m_tmdm->lastError()};
    if (ui.alert)
        synchronize([&] { ui.alert(); });
    if (ui.journalChanged)
        synchronize([&] { ui.journalChanged(); });
}

// ---- current states (request 4) -------------------------------------------------------

void TCOMThread::requestCurrentStates()
{
    if (!needLine()) {
        NextMode = rqIdle;
        return;
    }
    const QString serial = m_activeSerial;
    if (!ResetMaskBusy) {
        const QString mask = resetMask();
        if (mask != QStringLiteral("00000")) {
            const int r = SendPacket(serial, cmdReset, mask.toLatin1().left(5));
            if (r == resultOk) {
                const int key = m_tmdm->kraitOfSerial(serial);
                const QDateTime now = QDateTime::currentDateTime();
                for (int n = 1; n <= TrunkCount && n <= mask.size(); ++n)
                    if (mask[n - 1] == QLatin1Char('1') && !m_tmdm->insertResetRow(key, n, now))
                        throw ELinkAbort{m_tmdm->lastError()};
                if (ui.journalChanged)
                    synchronize([&] { ui.journalChanged(); });
            } else if (ui.currentStatesHide) {
                synchronize([&] { ui.currentStatesHide(); });
            }
            if (!ResetMaskBusy)
                setResetMask(QStringLiteral("00000"));
        }
    }

    const int r = SendPacket(serial, cmdState);
    if (r == resultOk && m_io->replyCommand() == cmdState) {
        const QByteArray data = m_io->replyData();
        TCurrentStatesData out;
        out.sourceName = syncSourceName(-1);
        for (int n : stateTrunks()) {
            const TTrunkRecord rec = decodeTrunkRecord(data, n);
            TTrunkValues v;
            v.trunk = n;
            v.seconds = rec.seconds;
            v.sync = rec.counters[cSync];
            v.ssync = rec.counters[cSSync];
            v.csync = rec.counters[cCSync];
            v.crcsync = rec.counters[cCRCSync];
            v.crctx = rec.counters[cCRCTx];
            v.crcrx = rec.counters[cCRCRx];
            out.rows.append(v);
            out.sourceName = syncSourceName(rec.source);
        }
        m_stateFailures = 0;
        if (ui.currentStatesUpdate)
            synchronize([&] { ui.currentStatesUpdate(out); });
    } else {
        ++m_stateFailures;
        const int limit = r == resultOk ? 5 : 2;
        if (m_stateFailures > limit && ui.currentStatesHide)
            synchronize([&] { ui.currentStatesHide(); });
    }
}

// ---- transfers, journal, factory number ----------------------------------------------

void TCOMThread::requestSendFile()
{
    const int kind = TransferKind;
    auto enable = [&](bool on) {
        if (ui.enableTransferWindow)
            synchronize([&] { ui.enableTransferWindow(kind, on); });
    };
    if (!needLine()) {
        enable(true);
        NextMode = rqIdle;
        return;
    }
    enable(false);
    try {
        m_io->sendFile(activeSerial(), kind, TransferAddress, TransferBuffer.left(TransferLength));
    } catch (...) {
        if (ui.progressPosition)
            synchronize([&] { ui.progressPosition(0); });
        enable(true);
        NextMode = rqIdle;
        throw;
    }
    if (ui.progressPosition)
        synchronize([&] { ui.progressPosition(0); });
    enable(true);
    NextMode = rqIdle;
}

void TCOMThread::journalRequest(bool (Tmdm::*statement)())
{
    if (needLine()) {
        if (!(m_tmdm->*statement)()) {
            NextMode = rqIdle;
            throw ELinkAbort{m_tmdm->lastError()};
        }
        if (ui.journalChanged)
            synchronize([&] { ui.journalChanged(); });
    }
    NextMode = rqIdle;
}

void TCOMThread::requestWriteSerial()
{
    if (needLine()) {
        const int r = SendPacket(QStringLiteral("000000"), cmdFactoryNumber, activeSerial().toLatin1().left(6));
        if (r == resultOk)
            ReportMessage(QStringLiteral("Заводской номер записан."), QStringLiteral("Готово"), mbNoIcon);
        else
            ReportMessage(QStringLiteral("Не удалось прописать."), kCaptionError, mbIconError);
    }
    NextMode = rqIdle;
}
