/*
 * Runs the monitoring statements of the device link against the configuration database. Each
 * thread gets its own connection. A monitoring write joins a poll, opened by beginPoll and closed
 * by commitPoll, or by monitoringWrite for a lone statement, and every statement is also recorded
 * in that poll. When a PostgreSQL server drops the connection, lostNow marks the loss, the poll is
 * queued by keep, and reachable later reconnects with a growing pause, retakes the network locks
 * and replays the queue through writeKept. monitorsNet decides which networks this station polls
 * by taking a lock on each. The caches m_states, m_addresses, m_rings and m_kraitNet answer reads
 * while the server is out of reach.
 */
#include "database/tmdm.h"

#include "database/database.h"
#include "database/journalnotify.h"
#include "database/netlocks.h"

#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QThread>

#include <algorithm>
#include <chrono>

namespace {

// Sets the last counters of all five trunks to -1, clears active and the reserve dates. It has no
// where clause, so open applies it to every crate. monitorsNet appends ",state=0, opmodestart=null
// where ..." to limit it to one network, so the text must end on a column assignment with no
// trailing comma.
const char *kResetSql = "update monitordata set\n"
                        "LastSync1=-1, LastSync2=-1, LastSync3=-1, LastSync4=-1, LastSync5=-1,\n"
                        "LastSSync1=-1,LastSSync2=-1,LastSSync3=-1,LastSSync4=-1,LastSSync5=-1,\n"
                        "LastCSync1=-1,LastCSync2=-1,LastCSync3=-1,LastCSync4=-1,LastCSync5=-1,\n"
                        "LastCRCSync1=-1,LastCRCSync2=-1,LastCRCSync3=-1,LastCRCSync4=-1,LastCRCSync5=-1,\n"
                        "LastCRCtx1=-1,LastCRCtx2=-1,LastCRCtx3=-1,LastCRCtx4=-1,LastCRCtx5=-1,\n"
                        "LastCRCrx1=-1,LastCRCrx2=-1,LastCRCrx3=-1,LastCRCrx4=-1,LastCRCrx5=-1,\n"
                        "active=0,\n"
                        "Res1OnDate=null,Res2OnDate=null,Res3OnDate=null,Res4OnDate=null,Res5OnDate=null";

// The 15 journal columns in bind order. insertEventRow binds 15 values in this order. clearJournal
// strips both parentheses for its select list and only the leading one when it prepends "id,".
const char *kJournalColumns =
    "(eventdate,krait,trakt,syncevent,ssyncevent,csyncevent,CRCSyncEvent,crctxevent,crcrxevent,"
    "syncvalue,ssyncvalue,csyncvalue,crcsyncvalue,crctxvalue,crcrxvalue)";

// What the module last read or wrote of a key, for the time without the server.
template <class K, class V>
bool lastKnown(const QHash<K, V> &known, const K &key, V &out)
{
    // out is written only on a hit. On a miss it keeps whatever the caller had, and the function
    // returns false.
    const auto it = known.constFind(key);
    if (it == known.constEnd())
        return false;
    out = *it;
    return true;
}

bool validTrunk(int n)
{
    // Trunks are numbered 1..5. The column suffixes (LastTick1..5) and the index trunks[trunk - 1]
    // both rely on this range.
    return n >= 1 && n <= 5;
}

}   // namespace

// ---------------------------------------------------------------- module

Tmdm::Tmdm(QObject *parent) : QObject(parent)
{
    // The object's address in hex makes the name unique per instance, so two modules never share a
    // named connection.
    m_uiConn = QStringLiteral("tmdm-ui-%1").arg(quintptr(this), 0, 16);
}

Tmdm::~Tmdm()
{
    // Closes the connection of the destroying thread. The loop below removes the connections that
    // threadDb registered for other threads and that were never closed.
    closeThreadConnection();
    vdb::closeDatabase(m_uiConn);
    // Connections of threads that ended without closing theirs.
    QMutexLocker lock(&m_connLock);
    for (const QString &name : std::as_const(m_threadConns))
        QSqlDatabase::removeDatabase(name);
}

QString Tmdm::open(const QString &databaseFile)
{
    // Empty: the program's database, the file or the server "program.ini" names.
    m_file = databaseFile;
    // m_file is kept so that threadDb and reachable can open further connections to the same
    // database.
    QString err = vdb::openDatabase(m_uiConn, m_file);
    if (!err.isEmpty())
        return err;
    // Steps run in order, and the first error text stops open and is returned.
    err = resetMonitorData();
    if (!err.isEmpty())
        return err;
    err = ensureIndexes();
    if (!err.isEmpty())
        return err;
    return QString();
}

QString Tmdm::resetMonitorData()
{
    QSqlDatabase db = threadDb();
    // On a server nothing is reset here. monitorsNet resets a network's crates when it takes that
    // network's lock, so rows of networks other stations hold stay as they are.
    if (onServer())
        return QString();
    return vdb::exec(db, QString::fromLatin1(kResetSql));
}

// Databases made before the browse index existed get it on their first opening; the
// index of earlier versions, which sorted the browse by the event's time, goes.
QString Tmdm::ensureIndexes()
{
    // Databases of earlier versions are brought up to date in place: their rows stay.
    QSqlDatabase db = QSqlDatabase::database(m_uiConn, false);
    // Each step runs only if the previous one succeeded, and the first error is returned.
    QString err = vdb::exec(db, QStringLiteral("create index if not exists JournalNewest on Journal (Id)"
                                               " where Visible<>0"));
    if (err.isEmpty())
        err = vdb::exec(db, QStringLiteral("drop index if exists JournalVisible"));
    if (err.isEmpty())
        err = vdb::exec(db, QStringLiteral("create index if not exists byKraitTrakt on Journal (Krait, Trakt, Id)"));
    // The LastAnswer column, which storeAnswer writes, is added only when MonitorData lacks it.
    if (err.isEmpty() && vdb::tableRecord(db, QStringLiteral("MonitorData")).indexOf(QStringLiteral("LastAnswer")) < 0)
        err = vdb::exec(db, QStringLiteral("alter table MonitorData add column LastAnswer datetime"));
    return err;
}

// ---------------------------------------------------------------- device-link statements

QSqlDatabase Tmdm::threadDb()
{
    // The owning thread uses the user-interface connection. Any other thread gets a connection
    // named per thread and per instance, opened the first time that thread asks.
    if (QThread::currentThread() == thread() && QSqlDatabase::contains(m_uiConn))
        return QSqlDatabase::database(m_uiConn, false);
    const QString name = vdb::threadConnectionName(QStringLiteral("tmdm-%1").arg(quintptr(this), 0, 16));
    if (!QSqlDatabase::contains(name)) {
        // An open failure is only recorded in m_lastError, and the name is still registered for
        // removal in the destructor.
        const QString err = vdb::openDatabase(name, m_file);
        if (!err.isEmpty())
            m_lastError = err;
        QMutexLocker lock(&m_connLock);
        m_threadConns << name;
    }
    return QSqlDatabase::database(name, false);
}

void Tmdm::closeThreadConnection()
{
    // Prepared queries are cached only off the owning thread, so the cache is cleared before the
    // connection it was prepared on closes.
    if (QThread::currentThread() != thread())
        dropPrepared();
    const QString name = vdb::threadConnectionName(QStringLiteral("tmdm-%1").arg(quintptr(this), 0, 16));
    vdb::closeDatabase(name);
    QMutexLocker lock(&m_connLock);
    m_threadConns.removeAll(name);
}

// Off the owning thread a cached prepared query is reused. Otherwise vdb::exec runs the statement,
// and its error text, empty on success, becomes m_lastError.
bool Tmdm::run(const QString &sql, const QVariantList &values)
{
    if (QSqlQuery *q = prepared(sql))
        return execute(*q, sql, values);
    QSqlDatabase db = threadDb();
    m_lastError = vdb::exec(db, sql, values);
    return m_lastError.isEmpty();
}

QSqlQuery *Tmdm::prepared(const QString &sql)
{
    // The owning thread never caches, so callers there always take the plain path.
    if (QThread::currentThread() == thread())
        return nullptr;
    // The cache key is the statement text. Statements that embed a trunk number, such as
    // LastTick%1, get one entry per trunk.
    auto it = m_prepared.find(sql);
    if (it == m_prepared.end()) {
        QSqlQuery q(threadDb());
        q.setForwardOnly(true);
        if (!q.prepare(sql))
            return nullptr;   // run the plain way: its error is reported there
        it = m_prepared.insert(sql, q);
    }
    return &*it;
}

bool Tmdm::execute(QSqlQuery &q, const QString &sql, const QVariantList &values)
{
    // Binding is positional, with each value passed through vdb::storedValue.
    for (int i = 0; i < values.size(); ++i)
        q.bindValue(i, vdb::storedValue(values.at(i)));
    if (q.exec())
        return true;
    m_lastError = q.lastError().text();
    // A failed query leaves the cache, so the next call prepares afresh instead of reusing a
    // handle that may belong to a broken connection.
    m_prepared.remove(sql);
    return false;
}

void Tmdm::dropPrepared()
{
    m_prepared.clear();
}

bool Tmdm::beginPoll(const QDateTime &when)
{
    // Resets the poll and sets m_inPoll, so that every monitoringWrite until commitPoll or
    // rollbackPoll appends to this one poll.
    m_poll = KeptPoll();
    m_poll.when = when;
    m_inPoll = true;
    // Out of reach: no transaction is opened, and the statements are only recorded, to be kept.
    if (!reachable()) {
        m_poll.offline = true;
        return true;
    }
    // A poll reads the crate's monitoring row before it writes: the write lock is taken
    // up front, so a window's post meanwhile makes it wait, not fail.
    QSqlDatabase db = threadDb();
    QSqlQuery q(db);
    // Opens the write transaction with the engine's begin statement, which takes the write lock up
    // front.
    if (!q.exec(vdb::beginWriteStatement(db))) {
        m_lastError = q.lastError().text();
        // A loss at begin turns the poll offline instead of failing it. Any other error ends the
        // poll and returns false.
        if (lostNow()) {
            m_poll.offline = true;
            return true;
        }
        m_inPoll = false;
        return false;
    }
    return true;
}

bool Tmdm::commitPoll()
{
    m_inPoll = false;
    // The poll is moved out and m_poll reset first, so the module holds no poll state on any
    // return path.
    KeptPoll poll = std::move(m_poll);
    m_poll = KeptPoll();
    if (!poll.offline) {
        QSqlDatabase db = threadDb();
        // Only a poll that wrote journal rows notifies, and that also fetches the transaction id
        // into poll.txid.
        const bool notified = !poll.journal || notifyJournal(db, vdb::journalnotify::added, poll.net, &poll.txid);
        if (notified && db.commit())
            return true;
        // If notifying failed, notifyJournal already set m_lastError, so only a commit failure is
        // recorded here.
        if (notified)
            m_lastError = db.lastError().text();
        // A failure other than a connection loss rolls back and discards the poll.
        if (!lostNow()) {
            db.rollback();
            return false;
        }
        // Whether a commit sent before the connection broke went through is asked by its
        // transaction id once connected again; without one it certainly did not.
        if (!notified)
            poll.txid = 0;
    }
    // Offline polls, and polls whose commit was cut off, are queued for writeKept. The result is
    // true because the poll is not lost.
    keep(std::move(poll));
    return true;
}

void Tmdm::rollbackPoll()
{
    m_inPoll = false;
    // A rollback is sent only when beginPoll actually opened a transaction.
    if (!m_poll.offline)
        threadDb().rollback();
    m_poll = KeptPoll();
}

int Tmdm::netOfSerial(const QString &serNo, QString *netName)
{
    // Takes the first matching row. It returns 0 when the query fails or the serial is unknown,
    // and sets *netName only on a match.
    QSqlQuery q(threadDb());
    q.prepare(
        QStringLiteral("select n.net, n.name\n from nets n\n inner join kraits k on n.net=k.net\n where k.serno=?"));
    q.bindValue(0, serNo);
    if (!q.exec()) {
        m_lastError = q.lastError().text();
        return 0;
    }
    if (!q.next())
        return 0;
    if (netName)
        *netName = q.value(1).toString();
    return q.value(0).toInt();
}

int Tmdm::netOfKrait(int krait)
{
    // Without the server nothing is probed (0: no network known).
    if (!reachable())
        return 0;
    QSqlDatabase db = threadDb();
    const int net = int(vdb::scalar(db, QStringLiteral("select net from kraits where krait=?"), {krait}, &m_lastError));
    // lostNow is asked only when no positive key came back. After a loss the answer is 0, meaning
    // no network known.
    return net > 0 || !lostNow() ? net : 0;
}

bool Tmdm::unreachableNets(QVector<int> &nets)
{
    // Without the server no network is known to be down (nothing is probed).
    nets.clear();
    if (!reachable())
        return true;
    QSqlQuery q(threadDb());
    // Networks that have crates with an address but no address of their own. Keys ascend and each
    // appears once.
    if (!q.exec(QStringLiteral("select distinct n.net from nets n inner join kraits k on k.net=n.net"
                               " where k.ip<>'' and coalesce(n.ip,'')='' order by n.net"))) {
        m_lastError = q.lastError().text();
        // A connection loss still counts as success, with an empty list. Other errors return
        // false.
        return lostNow();
    }
    while (q.next())
        nets << q.value(0).toInt();
    return true;
}

int Tmdm::kraitOfSerial(const QString &serNo)
{
    QSqlDatabase db = threadDb();
    // When several crates share a serial, the lowest key wins. Errors go to m_lastError.
    return int(vdb::scalar(db, QStringLiteral("select krait from kraits where serno=? order by krait"), {serNo},
                           &m_lastError));
}

// The crates of a ring in key order with their networks; without the server, the ring
// read last.
bool Tmdm::ring(const QString &sql, const QVariantList &values, int key, QVector<RingEntry> &out)
{
    // key names the cached ring: a network key for nextMonitoredKrait, -1 for nextReachableKrait.
    if (reachable()) {
        QSqlQuery plain(threadDb());
        QSqlQuery *cached = prepared(sql);
        QSqlQuery &q = cached ? *cached : plain;
        if (!cached) {
            q.setForwardOnly(true);
            q.prepare(sql);
        }
        for (int i = 0; i < values.size(); ++i)
            q.bindValue(i, values.at(i));
        if (q.exec()) {
            out.clear();
            while (q.next()) {
                const RingEntry e{q.value(0).toInt(), q.value(1).toInt()};
                out.append(e);
                // Records each crate's network. monitoringWrite takes a poll's network from here,
                // and monitorsNet uses it to drop caches.
                m_kraitNet.insert(e.krait, e.net);
            }
            // Releases the result set so a cached query can be executed again.
            q.finish();
            m_rings.insert(key, out);
            return true;
        }
        m_lastError = q.lastError().text();
        if (cached)
            m_prepared.remove(sql);
        // A failure other than a loss returns false. On a loss, or while out of reach, the last
        // ring read for this key is returned, which is empty if none was ever read.
        if (!lostNow())
            return false;
    }
    out = m_rings.value(key);
    return true;
}

// The first crate after `after` of the networks this station monitors, wrapping to the
// first; 0 when there is none.
int Tmdm::nextInRing(const QVector<RingEntry> &crates, int after)
{
    // Example: monitored crates 3, 7, 9. With after=7 the result is 9, with after=9 it wraps to 3,
    // with after=0 it is 3. Crates of networks that monitorsNet rejects are skipped, and that call
    // may try to take the network's lock.
    int first = 0;
    for (const RingEntry &e : crates) {
        if (!monitorsNet(e.net))
            continue;
        if (e.krait > after)
            return e.krait;
        if (first == 0)
            first = e.krait;
    }
    return first;
}

int Tmdm::nextMonitoredKrait(int net, int after)
{
    QVector<RingEntry> crates;
    // Only crates marked for monitoring in one network, in key order.
    if (!ring(QStringLiteral("select krait, net from kraits\n where net=?\n   and monitor<>0\n order by krait"), {net},
              net, crates))
        return 0;
    return nextInRing(crates, after);
}

int Tmdm::nextReachableKrait(int after)
{
    QVector<RingEntry> crates;
    // Crates marked for monitoring in networks that have an address.
    if (!ring(QStringLiteral("select k.krait, k.net from kraits k inner join nets n on k.net=n.net"
                             " where n.ip<>'' and k.monitor<>0 order by k.krait"),
              {}, -1, crates))
        return 0;
    return nextInRing(crates, after);
}

bool Tmdm::crateAddress(const QString &serNo, CrateAddress &a)
{
    // Falls back to the address last read for this serial.
    const auto known = [&] { return lastKnown(m_addresses, serNo, a); };
    if (!reachable())
        return known();
    QSqlQuery q(threadDb());
    q.prepare(QStringLiteral("select k.ip, k.port, n.ip from kraits k inner join nets n on k.net=n.net"
                             " where k.serno=? order by k.krait"));
    q.addBindValue(serNo);
    if (!q.exec()) {
        m_lastError = q.lastError().text();
        // On a loss the cached address is used. Other errors return false.
        return lostNow() && known();
    }
    // An unknown serial returns false and leaves the cache as it is.
    if (!q.next())
        return false;
    a.ip = q.value(0).toString().trimmed();
    // The port is cut to 16 bits.
    a.port = quint16(q.value(1).toUInt());
    a.netIp = q.value(2).toString().trimmed();
    m_addresses.insert(serNo, a);
    return true;
}

bool Tmdm::probeCandidates(int net, QVector<ProbeCandidate> &out)
{
    QString sql = QStringLiteral("select n.net,k.serno,k.ip from nets as n inner join kraits as k"
                                 " on n.net=k.net where k.ip<>''");
    QVariantList values;
    // A key of 0 or less lists the candidates of all networks. This lookup has no offline
    // fallback.
    if (net > 0) {
        sql += QStringLiteral(" and n.net=?");
        values << net;
    }
    sql += QStringLiteral(" order by n.net,k.ip");
    QSqlQuery q(threadDb());
    q.prepare(sql);
    for (const QVariant &v : values)
        q.addBindValue(v);
    if (!q.exec()) {
        m_lastError = q.lastError().text();
        return false;
    }
    out.clear();
    while (q.next())
        out.append({q.value(0).toInt(), q.value(1).toString(), q.value(2).toString()});
    return true;
}

bool Tmdm::forgetNetAddresses(int net)
{
    // A key of 0 or less clears the addresses of every network.
    if (net > 0)
        return run(QStringLiteral("update nets set ip='' where net=?"), {net});
    return run(QStringLiteral("update nets set ip=''"), {});
}

bool Tmdm::setNetAddress(int net, const QString &ip)
{
    return run(QStringLiteral("update nets set ip=? where net=?"), {ip, net});
}

bool Tmdm::reachableNetNames(QStringList &names)
{
    QSqlQuery q(threadDb());
    if (!q.exec(QStringLiteral("select name from nets where ip<>'' order by name"))) {
        m_lastError = q.lastError().text();
        return false;
    }
    names.clear();
    while (q.next())
        names << q.value(0).toString();
    return true;
}

bool Tmdm::markSettingsWritten(const QString &serNo)
{
    // Updates every crate that carries this serial.
    return run(QStringLiteral("update kraits set preferencesstate=1 where serno=?"), {serNo});
}

bool Tmdm::markMatrixWritten(const QString &serNo)
{
    return run(QStringLiteral("update kraits set matrixstate=2 where serno=?"), {serNo});
}

bool Tmdm::readKraitState(int krait, KraitState &s)
{
    // Without the server: the state as this station last read or wrote it.
    const auto known = [&] { return lastKnown(m_states, krait, s); };
    if (!reachable())
        return known();
    // Selects 4 fixed columns, then 6 flag families by 5 trunks from kraits, then 7 counter
    // families by 5 trunks from monitordata, 69 columns in all. Families vary slowest, and the
    // read loops below depend on that order.
    QString sql = QStringLiteral("select k.krait,k.serno,k.name,m.state");
    // This order must match the flags[] array filled below.
    static const char *kFlags[] = {"used", "Err", "SErr", "CErr", "CRC4En", "CRC4Err"};
    // The first six match last[0..5] in the order storeCounters writes them. The seventh goes to
    // lastTick.
    static const char *kLast[] = {"LastSync",  "LastSSync", "LastCSync", "LastCRCSync",
                                  "LastCRCTx", "LastCRCRx", "LastTick"};
    for (const char *f : kFlags)
        for (int n = 1; n <= 5; ++n)
            sql += QStringLiteral(",k.%1%2").arg(QLatin1String(f)).arg(n);
    for (const char *f : kLast)
        for (int n = 1; n <= 5; ++n)
            sql += QStringLiteral(",m.%1%2").arg(QLatin1String(f)).arg(n);
    sql += QStringLiteral("\n from kraits k\n inner join monitordata m on k.krait=m.krait\n where k.krait=?");
    QSqlQuery plain(threadDb());
    QSqlQuery *cached = prepared(sql);
    QSqlQuery &q = cached ? *cached : plain;
    if (!cached) {
        q.setForwardOnly(true);
        q.prepare(sql);
    }
    q.bindValue(0, krait);
    if (!q.exec()) {
        m_lastError = q.lastError().text();
        if (cached)
            m_prepared.remove(sql);
        return lostNow() && known();
    }
    // Finishes the query on every return path after exec, including when there is no row, so a
    // cached prepared query can be executed again.
    struct Finish
    {
        QSqlQuery &q;
        ~Finish() { q.finish(); }
    } finish{q};
    if (!q.next())
        return false;
    // Reset first, so that no field of an earlier state survives.
    s = KraitState();
    s.krait = q.value(0).toInt();
    s.serNo = q.value(1).toString();
    s.name = q.value(2).toString();
    s.state = q.value(3).toInt();
    int col = 4;
    // col starts at 4. For example, Err (f=1) of trunk 3 (n=2) is column 4 + 1*5 + 2 = 11.
    for (int f = 0; f < 6; ++f)
        for (int n = 0; n < 5; ++n) {
            const bool v = q.value(col++).toBool();
            TrunkState &t = s.trunks[n];
            bool *flags[] = {&t.used, &t.err, &t.sErr, &t.cErr, &t.crc4En, &t.crc4Err};
            *flags[f] = v;
        }
    // LastTick1 is column 4 + 30 + 30 = 64.
    for (int f = 0; f < 7; ++f)
        for (int n = 0; n < 5; ++n) {
            const int v = q.value(col++).toInt();
            if (f < 6)
                s.trunks[n].last[f] = v;
            else
                s.trunks[n].lastTick = v;
        }
    // Kept for reads while the server is out of reach.
    m_states.insert(krait, s);
    return true;
}

bool Tmdm::storeFirstPoll(int krait, int trunk, quint32 runningTime, bool markPolled, const QDateTime &when)
{
    if (!validTrunk(trunk))
        return false;
    QString sql = QStringLiteral("update monitordata set LastTick%1=?").arg(trunk);
    QVariantList v{qlonglong(runningTime)};
    if (markPolled) {
        sql += QStringLiteral("\n ,state=1, opmodestart=?");
        v << when.toString(QStringLiteral("yyyy-MM-dd hh:mm:ss"));
    }
    sql += QStringLiteral("\n where krait=?");
    v << krait;
    // The cache is updated before the write, so offline reads already see the new tick.
    KraitState &known = m_states[krait];
    known.trunks[trunk - 1].lastTick = int(runningTime);
    known.state = 1;
    if (markPolled)
        m_ownStart.insert(krait, v.at(1).toString());
    return monitoringWrite(sql, v, false, krait);
}

bool Tmdm::storeCounters(int krait, int trunk, const std::array<int, 6> &values)
{
    if (!validTrunk(trunk))
        return false;
    const QString sql = QStringLiteral("update monitordata set \n LastSync%1=?\n,LastSSync%1=?\n,LastCSync%1=?\n"
                                       ",LastCRCSync%1=?\n,LastCRCTx%1=?\n,LastCRCRx%1=?\n where krait=?")
                            .arg(trunk);
    QVariantList v;
    for (int x : values)
        v << x;
    v << krait;
    // Mirrors the six counters into the cached trunk state, in column order.
    std::copy(values.begin(), values.end(), m_states[krait].trunks[trunk - 1].last.begin());
    return monitoringWrite(sql, v, false, krait);
}

bool Tmdm::storeAnswer(int krait, const QDateTime &when)
{
    // Stored as UTC ISO text with milliseconds.
    return monitoringWrite(QStringLiteral("update monitordata set LastAnswer=? where krait=?"),
                           {when.toUTC().toString(Qt::ISODateWithMs), krait}, false, krait);
}

bool Tmdm::insertUniformRow(int krait, int trunk, int event, const QDateTime &when)
{
    // Writes the same event code in all six event columns, with all values 0.
    const std::array<int, 6> e{event, event, event, event, event, event};
    return insertEventRow(krait, trunk, e, {0, 0, 0, 0, 0, 0}, when);
}

bool Tmdm::insertStartRow(int krait, int trunk, const QDateTime &when)
{
    // Codes 3 and 5 are the ones whose newest row per crate and trunk clearJournal keeps.
    return insertUniformRow(krait, trunk, 3, when);
}

bool Tmdm::insertResetRow(int krait, int trunk, const QDateTime &when)
{
    return insertUniformRow(krait, trunk, 5, when);
}

bool Tmdm::insertNoAnswerRow(int krait, const QDateTime &when)
{
    // This row has no trakt column, and event code 6 is in all six event columns. The date is
    // stored as vdb::toDayNumber of the time.
    return monitoringWrite(QStringLiteral(
                               "insert into journal \n"
                               "(eventdate,krait,syncevent,ssyncevent,csyncevent,crcsyncevent,crctxevent,crcrxevent,"
                               "syncvalue,ssyncvalue,csyncvalue,crcsyncvalue,crctxvalue,crcrxvalue) values\n"
                               "(?,?,\n6,6,6,6,6,6,0,0,0,0,0,0)"),
                           {vdb::toDayNumber(when), krait}, true, krait);
}

bool Tmdm::insertEventRow(int krait, int trunk, const std::array<int, 6> &events, const std::array<int, 6> &values,
                          const QDateTime &when)
{
    QVariantList v{vdb::toDayNumber(when), krait, trunk};
    for (int e : events)
        v << e;
    for (int x : values)
        v << x;
    // The 15 placeholders take the date, crate, trunk, six events and six values. The journal flag
    // makes the poll notify the other stations.
    return monitoringWrite(QStringLiteral("insert into journal \n%1 values\n(?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)")
                               .arg(QLatin1String(kJournalColumns)),
                           v, true, krait);
}

bool Tmdm::hideRows()
{
    return run(QStringLiteral("update journal set visible=0 where visible<>0"), {});
}

bool Tmdm::hideJournal()
{
    QSqlDatabase db = threadDb();
    // On SQLite, or inside a transaction the caller opened, only the update runs, and the caller's
    // commit carries it.
    if (!onServer() || vdb::inTransaction(db))
        return hideRows();
    // On a server the other stations hear of it with the same commit.
    vdb::WriteTransaction t(db, QStringLiteral("hidejournal"));
    if (!t.begin()) {
        m_lastError = t.error();
        return false;
    }
    // On a server, hiding and the notice share one transaction.
    if (!hideRows() || !notifyJournal(db, vdb::journalnotify::hidden, 0))
        return false;
    if (!t.commit()) {
        m_lastError = t.error();
        return false;
    }
    return true;
}

bool Tmdm::clearJournal()
{
    QSqlDatabase db = threadDb();
    QSqlQuery begin(db);
    // The whole clearing is one write transaction. Any failure below rolls it all back, leaving
    // the journal unchanged.
    if (!begin.exec(vdb::beginWriteStatement(db))) {
        m_lastError = begin.lastError().text();
        return false;
    }
    // The rows to keep (one per crate and trunk) are read aside, the table is emptied in
    // one step and they are written back with their own keys: far quicker than deleting
    // a large journal row by row.
    QVector<QVariantList> kept;
    bool ok = true;
    {
        QSqlQuery q(db);
        q.setForwardOnly(true);
        // Picks, per crate and trunk, the newest row that has code 3 or 5 in any event column. It
        // reads id plus the 15 journal columns.
        ok = q.prepare(QStringLiteral("select id,%1\n from journal\n where id in\n (select max(id) from journal\n"
                                      "  where syncevent in (3,5) or ssyncevent in (3,5) or csyncevent in (3,5) or\n"
                                      "        crcsyncevent in (3,5) or crctxevent in (3,5) or crcrxevent in (3,5)\n"
                                      "  group by krait, trakt)")
                           .arg(QString::fromLatin1(kJournalColumns).mid(1).chopped(1)))
             && q.exec();
        while (ok && q.next()) {
            QVariantList row;
            // 16 = id + 15 columns, matching the select list.
            for (int c = 0; c < 16; ++c)
                row << q.value(c);
            kept << row;
        }
        if (!ok)
            m_lastError = q.lastError().text();
    }
    // The table is emptied only if the rows to keep were read in full.
    ok = ok && run(QStringLiteral("delete from journal"), {});
    for (const QVariantList &row : std::as_const(kept)) {
        if (!ok)
            break;
        // Writes back "(id," followed by the 15 columns, 16 placeholders in all.
        ok = run(QStringLiteral("insert into journal \n(id,%1 values\n(?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)")
                     .arg(QString::fromLatin1(kJournalColumns).mid(1)),
                 row);
    }
    // The rows written back are hidden as well, then the other stations are told the journal was
    // cleared.
    ok = ok && hideRows() && notifyJournal(db, vdb::journalnotify::cleared, 0);
    if (!ok || !db.commit()) {
        if (ok)
            m_lastError = db.lastError().text();
        db.rollback();
        return false;
    }
    return true;
}

bool Tmdm::resetStates()
{
    // Clears the state of every crate, with no per-network limit.
    return run(QStringLiteral("update monitordata set state=0"), {});
}

// ---------------------------------------------------------------- several stations, server faults

qint64 Tmdm::nowMs() const
{
    // A steady clock, so reconnect pauses and claim retries are unaffected by changes of the wall
    // clock.
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

bool Tmdm::onServer()
{
    // m_server is -1 until known. Without a valid connection the answer is false and nothing is
    // cached, so the engine is asked again next time.
    if (m_server < 0) {
        QSqlDatabase db = threadDb();
        if (!db.isValid())
            return false;
        m_server = vdb::engineOf(db) == vdb::Engine::PostgreSQL ? 1 : 0;
    }
    return m_server == 1;
}

bool Tmdm::notifyJournal(QSqlDatabase &db, const char *kind, int net, qint64 *txid)
{
    // On SQLite there is nobody to notify, and success is reported.
    if (!onServer())
        return true;
    // Delivered when the transaction commits; its id tells later whether a commit whose
    // answer was lost with the connection went through.
    QSqlQuery q(db);
    q.prepare(QStringLiteral("select pg_notify(?, ?), txid_current()"));
    q.addBindValue(QString::fromLatin1(vdb::journalnotify::channel));
    // The payload is the kind and the network key, e.g. "added 4". Hiding and clearing send
    // network 0.
    q.addBindValue(QStringLiteral("%1 %2").arg(QLatin1String(kind)).arg(net));
    if (!q.exec() || !q.next()) {
        m_lastError = q.lastError().text();
        return false;
    }
    if (txid)
        *txid = q.value(1).toLongLong();
    return true;
}

bool Tmdm::lostNow()
{
    // Only a server connection can be lost. On SQLite this is always false.
    if (!onServer() || !vdb::netlocks::connectionLost(threadDb()))
        return false;
    // Prepared queries belong to the dead connection, so they go.
    dropPrepared();
    if (!m_lost) {
        m_lost = true;
        // Only the first detection starts the pause of 1 s. Further calls while lost do not push
        // the next attempt back.
        m_pause = 1000;
        m_nextAttempt = nowMs() + m_pause;
        // The server dropped the connection's locks with it. Its networks are still
        // polled (the rows kept) until the connection is back and they are taken again.
        for (auto it = m_claimed.begin(); it != m_claimed.end(); ++it)
            it.value() = false;
    }
    return true;
}

bool Tmdm::monitoringWrite(const QString &sql, const QVariantList &values, bool journal, int krait)
{
    // Outside a poll, the statement becomes a poll of its own.
    const bool own = !m_inPoll;
    if (own) {
        // A statement of its own (a crate gone silent, a reset of counters): a poll of
        // one statement; inside a transaction the caller opened it is just run.
        if (reachable() && vdb::inTransaction(threadDb()))
            return run(sql, values);
        if (!beginPoll())
            return false;
    }
    // The first statement fixes the poll's crate and network. The network is 0 when no ring has
    // listed the crate.
    if (m_poll.krait == 0) {
        m_poll.krait = krait;
        m_poll.net = m_kraitNet.value(krait);
    }
    // Recorded even when it runs, so that a loss later in the poll can replay the whole poll. The
    // uncommitted transaction dies with the connection.
    m_poll.statements.append({sql, values, journal});
    m_poll.journal = m_poll.journal || journal;
    if (!m_poll.offline && !run(sql, values)) {
        if (!lostNow()) {
            if (own)
                rollbackPoll();
            return false;
        }
        // Later statements of this poll are only recorded.
        m_poll.offline = true;   // the rest of the poll is kept with it
    }
    // Inside a caller's poll, the caller commits.
    return own ? commitPoll() : true;
}

void Tmdm::keep(KeptPoll &&poll)
{
    // Polls without statements are not kept.
    if (poll.statements.isEmpty())
        return;
    m_kept.push_back(std::move(poll));
    // The queue is bounded. For example, with a limit of 3 and 3 kept, a fourth push drops the
    // oldest and raises m_dropped by one.
    while (int(m_kept.size()) > m_backlogLimit) {
        m_kept.pop_front();
        ++m_dropped;
    }
}

Tmdm::Backlog Tmdm::backlog() const
{
    return {int(m_kept.size()), m_dropped};
}

QVector<int> Tmdm::claimedNets() const
{
    QVector<int> nets;
    // Lists only networks held now (true). Claims waiting to be retaken are left out.
    for (auto it = m_claimed.constBegin(); it != m_claimed.constEnd(); ++it)
        if (it.value())
            nets << it.key();
    std::sort(nets.begin(), nets.end());
    return nets;
}

bool Tmdm::monitorsNet(int net)
{
    // On SQLite this station monitors every network.
    if (!onServer())
        return true;
    // Held, or held when the connection broke: polled on, its rows kept.
    if (m_claimed.contains(net))
        return true;
    // While lost, no new lock is tried.
    if (m_lost)
        return false;
    const qint64 now = nowMs();
    const auto tried = m_claimTried.constFind(net);
    // A network is retried at most once per m_claimRetryMs.
    if (tried != m_claimTried.constEnd() && now - *tried < m_claimRetryMs)
        return false;
    m_claimTried.insert(net, now);
    QSqlDatabase db = threadDb();
    QString err;
    // A refusal without error text means another station holds the lock. With an error text it is
    // checked as a possible loss.
    if (!vdb::netlocks::tryLock(db, net, &err)) {
        if (!err.isEmpty()) {
            m_lastError = err;
            lostNow();
        }
        return false;
    }
    // Taken: its crates start afresh, as every crate does at a program start.
    if (!run(QString::fromLatin1(kResetSql)
                 + QStringLiteral(
                     ",\nstate=0, opmodestart=null\n where krait in (select krait from kraits where net=?)"),
             {net})) {
        // If the reset fails, the lock is given back so the network is not held half set up.
        vdb::netlocks::unlock(db, net);
        lostNow();
        return false;
    }
    m_claimed.insert(net, true);
    // Cached states and own start times of the network's crates are dropped. Crates are found
    // through m_kraitNet, filled by rings.
    for (auto it = m_kraitNet.constBegin(); it != m_kraitNet.constEnd(); ++it)
        if (it.value() == net) {
            m_states.remove(it.key());
            m_ownStart.remove(it.key());
        }
    return true;
}

bool Tmdm::reachable()
{
    // Without a loss the connection counts as fine, and nothing is checked.
    if (!m_lost)
        return true;
    const qint64 now = nowMs();
    // Before the pause runs out, nothing touches the database.
    if (now < m_nextAttempt)
        return false;
    const bool uiThread = QThread::currentThread() == thread() && QSqlDatabase::contains(m_uiConn);
    // Reopens the connection of the calling thread: the user-interface one on the owning thread,
    // else the per-thread one.
    const QString name =
        uiThread ? m_uiConn : vdb::threadConnectionName(QStringLiteral("tmdm-%1").arg(quintptr(this), 0, 16));
    dropPrepared();
    vdb::closeDatabase(name);
    const QString err = vdb::openDatabase(name, m_file);
    if (!err.isEmpty()) {
        m_lastError = err;
        // The pause doubles on each failure up to 30 s: 1, 2, 4, 8, 16, 30, 30 s.
        m_pause = qMin<qint64>(m_pause * 2, 30000);
        m_nextAttempt = now + m_pause;
        return false;
    }
    m_lost = false;
    // The networks held before: taken again, or left to the station that took them.
    QSqlDatabase db = threadDb();
    for (auto it = m_claimed.begin(); it != m_claimed.end();) {
        QString lockError;
        // A held entry stays. One marked not held by lostNow is kept if its lock can be taken
        // again.
        if (it.value() || vdb::netlocks::tryLock(db, it.key(), &lockError)) {
            it.value() = true;
            ++it;
            continue;
        }
        // A lock error counts as a new loss, and reachable fails.
        if (!lockError.isEmpty()) {
            m_lastError = lockError;
            lostNow();
            return false;
        }
        // Another station holds the network. It is dropped, and stamping the try makes monitorsNet
        // wait m_claimRetryMs before asking again.
        m_claimTried.insert(it.key(), now);
        it = m_claimed.erase(it);
    }
    // Reachable only once the kept polls are written, or until the connection breaks again.
    return writeKept();
}

// Writes the polls kept while the server could not be reached, oldest first, each in a
// transaction of its own. False when the connection broke again (the rest stays kept).
bool Tmdm::writeKept()
{
    QSqlDatabase db = threadDb();
    // Crates of networks another station took meanwhile: its first poll of each, after
    // which its rows cover the crate (invalid: none yet).
    QHash<int, QDateTime> takenFrom;
    // Returns the start time another station stored for the crate. That is a nonzero state with an
    // opmodestart other than this station's own. It returns invalid when there is none, is
    // memoized per crate for this pass, and sets *ok false on a query error.
    const auto firstForeignPoll = [&](int krait, bool *ok) -> QDateTime {
        *ok = true;
        const auto it = takenFrom.constFind(krait);
        if (it != takenFrom.constEnd())
            return *it;
        QSqlQuery q(db);
        q.prepare(QStringLiteral("select state, opmodestart from monitordata where krait=?"));
        q.addBindValue(krait);
        if (!q.exec()) {
            m_lastError = q.lastError().text();
            *ok = false;
            return QDateTime();
        }
        QDateTime start;
        if (q.next() && q.value(0).toInt() != 0 && !q.value(1).isNull()
            && q.value(1).toString() != m_ownStart.value(krait))
            start = QDateTime::fromString(q.value(1).toString(), QStringLiteral("yyyy-MM-dd hh:mm:ss"));
        takenFrom.insert(krait, start);
        return start;
    };
    while (!m_kept.empty()) {
        KeptPoll &poll = m_kept.front();
        // A nonzero txid marks a commit whose answer was lost. If the server reports it committed,
        // the poll is dropped without being written twice.
        if (poll.txid != 0) {
            QSqlQuery q(db);
            q.prepare(QStringLiteral("select txid_status(?)"));
            q.addBindValue(poll.txid);
            if (!q.exec() || !q.next()) {
                m_lastError = q.lastError().text();
                if (lostNow())
                    return false;
            } else if (q.value(0).toString() == QLatin1String("committed")) {
                m_kept.pop_front();   // written before the answer was lost
                continue;
            }
        }
        QVector<KeptStatement> statements = poll.statements;
        // Network 0, meaning unknown, or a network still held: the whole poll is replayed.
        const bool ours = poll.net == 0 || m_claimed.value(poll.net, false);
        if (!ours) {
            // The station that monitors the network now owns its crates' state; this
            // station's journal rows count until that station's first poll of the crate.
            bool ok = true;
            const QDateTime from = firstForeignPoll(poll.krait, &ok);
            if (!ok) {
                if (lostNow())
                    return false;
                // If the foreign start cannot be read, nothing of the poll is written.
                statements.clear();
            }
            // The poll time is cut to whole seconds, because opmodestart has second precision. For
            // example, 10:00:05.700 becomes 10:00:05, which is not before a start of 10:00:05, so
            // that row is dropped.
            const QDateTime when = poll.when.addMSecs(-poll.when.time().msec());
            // State updates always go, and journal rows go from the other station's first poll
            // onward.
            statements.removeIf(
                [&](const KeptStatement &st) { return !st.journal || (from.isValid() && when >= from); });
        }
        if (statements.isEmpty()) {
            ++m_dropped;
            m_kept.pop_front();
            continue;
        }
        // Each kept poll gets a transaction of its own.
        bool ok = vdb::exec(db, vdb::beginWriteStatement(db)).isEmpty();
        for (const KeptStatement &st : std::as_const(statements)) {
            if (!ok)
                break;
            m_lastError = vdb::exec(db, st.sql, st.values);
            ok = m_lastError.isEmpty();
        }
        const bool journal =
            std::any_of(statements.cbegin(), statements.cend(), [](const KeptStatement &st) { return st.journal; });
        // The new txid is written into the queued poll, so if this commit's answer is lost, the
        // next pass asks txid_status before rewriting.
        if (ok && journal)
            ok = notifyJournal(db, vdb::journalnotify::added, poll.net, &poll.txid);
        if (ok && !db.commit()) {
            m_lastError = db.lastError().text();
            ok = false;
        }
        // On a loss the poll stays at the front for the next pass. Any other refusal is rolled
        // back and counted as dropped.
        if (!ok) {
            if (lostNow())
                return false;
            // A poll the database refuses now (its crate deleted meanwhile): given up.
            db.rollback();
            ++m_dropped;
        }
        m_kept.pop_front();
    }
    return true;
}
