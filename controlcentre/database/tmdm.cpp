#include "database/tmdm.h"

#include "database/database.h"

#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QThread>

#include <algorithm>

namespace {

const char *kResetSql = "update monitordata set\n"
                        "LastSync1=-1, LastSync2=-1, LastSync3=-1, LastSync4=-1, LastSync5=-1,\n"
                        "LastSSync1=-1,LastSSync2=-1,LastSSync3=-1,LastSSync4=-1,LastSSync5=-1,\n"
                        "LastCSync1=-1,LastCSync2=-1,LastCSync3=-1,LastCSync4=-1,LastCSync5=-1,\n"
                        "LastCRCSync1=-1,LastCRCSync2=-1,LastCRCSync3=-1,LastCRCSync4=-1,LastCRCSync5=-1,\n"
                        "LastCRCtx1=-1,LastCRCtx2=-1,LastCRCtx3=-1,LastCRCtx4=-1,LastCRCtx5=-1,\n"
                        "LastCRCrx1=-1,LastCRCrx2=-1,LastCRCrx3=-1,LastCRCrx4=-1,LastCRCrx5=-1,\n"
                        "active=0,\n"
                        "Res1OnDate=null,Res2OnDate=null,Res3OnDate=null,Res4OnDate=null,Res5OnDate=null";

const char *kJournalColumns =
    "(eventdate,krait,trakt,syncevent,ssyncevent,csyncevent,CRCSyncEvent,crctxevent,crcrxevent,"
    "syncvalue,ssyncvalue,csyncvalue,crcsyncvalue,crctxvalue,crcrxvalue)";

bool validTrunk(int n)
{
    return n >= 1 && n <= 5;
}

}   // namespace

// ---------------------------------------------------------------- module

Tmdm::Tmdm(QObject *parent) : QObject(parent)
{
    m_uiConn = QStringLiteral("tmdm-ui-%1").arg(quintptr(this), 0, 16);
}

Tmdm::~Tmdm()
{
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
    QString err = vdb::openDatabase(m_uiConn, m_file);
    if (!err.isEmpty())
        return err;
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
    return vdb::exec(db, QString::fromLatin1(kResetSql));
}

// Databases made before the browse index existed get it on their first opening; the
// index of earlier versions, which sorted the browse by the event's time, goes.
QString Tmdm::ensureIndexes()
{
    // Databases of earlier versions are brought up to date in place: their rows stay.
    QSqlDatabase db = QSqlDatabase::database(m_uiConn, false);
    QString err = vdb::exec(db, QStringLiteral("create index if not exists JournalNewest on Journal (Id)"
                                               " where Visible<>0"));
    if (err.isEmpty())
        err = vdb::exec(db, QStringLiteral("drop index if exists JournalVisible"));
    if (err.isEmpty())
        err = vdb::exec(db, QStringLiteral("create index if not exists byKraitTrakt on Journal (Krait, Trakt, Id)"));
    if (err.isEmpty() && vdb::tableRecord(db, QStringLiteral("MonitorData")).indexOf(QStringLiteral("LastAnswer")) < 0)
        err = vdb::exec(db, QStringLiteral("alter table MonitorData add column LastAnswer datetime"));
    return err;
}

// ---------------------------------------------------------------- device-link statements

QSqlDatabase Tmdm::threadDb()
{
    if (QThread::currentThread() == thread() && QSqlDatabase::contains(m_uiConn))
        return QSqlDatabase::database(m_uiConn, false);
    const QString name = vdb::threadConnectionName(QStringLiteral("tmdm-%1").arg(quintptr(this), 0, 16));
    if (!QSqlDatabase::contains(name)) {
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
    const QString name = vdb::threadConnectionName(QStringLiteral("tmdm-%1").arg(quintptr(this), 0, 16));
    vdb::closeDatabase(name);
    QMutexLocker lock(&m_connLock);
    m_threadConns.removeAll(name);
}

bool Tmdm::run(const QString &sql, const QVariantList &values)
{
    QSqlDatabase db = threadDb();
    m_lastError = vdb::exec(db, sql, values);
    return m_lastError.isEmpty();
}

bool Tmdm::beginPoll()
{
    // A poll reads the crate's monitoring row before it writes: the write lock is taken
    // up front, so a window's post meanwhile makes it wait, not fail.
    QSqlDatabase db = threadDb();
    QSqlQuery q(db);
    if (!q.exec(vdb::beginWriteStatement(db))) {
        m_lastError = q.lastError().text();
        return false;
    }
    return true;
}

bool Tmdm::commitPoll()
{
    QSqlDatabase db = threadDb();
    if (!db.commit()) {
        m_lastError = db.lastError().text();
        db.rollback();
        return false;
    }
    return true;
}

void Tmdm::rollbackPoll()
{
    threadDb().rollback();
}

int Tmdm::netOfSerial(const QString &serNo, QString *netName)
{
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
    QSqlDatabase db = threadDb();
    return int(vdb::scalar(db, QStringLiteral("select net from kraits where krait=?"), {krait}, &m_lastError));
}

bool Tmdm::unreachableNets(QVector<int> &nets)
{
    QSqlQuery q(threadDb());
    if (!q.exec(QStringLiteral("select distinct n.net from nets n inner join kraits k on k.net=n.net"
                               " where k.ip<>'' and coalesce(n.ip,'')='' order by n.net"))) {
        m_lastError = q.lastError().text();
        return false;
    }
    nets.clear();
    while (q.next())
        nets << q.value(0).toInt();
    return true;
}

int Tmdm::kraitOfSerial(const QString &serNo)
{
    QSqlDatabase db = threadDb();
    return int(vdb::scalar(db, QStringLiteral("select krait from kraits where serno=? order by krait"), {serNo},
                           &m_lastError));
}

int Tmdm::nextMonitoredKrait(int net, int after)
{
    QSqlDatabase db = threadDb();
    qint64 k =
        vdb::scalar(db,
                    QStringLiteral("select min(krait) from kraits\n where krait>?\n   and net=?\n   and monitor<>0"),
                    {after, net}, &m_lastError);
    if (k <= 0)
        k = vdb::scalar(db, QStringLiteral("select min(krait) from kraits\n where net=?\n   and monitor<>0"), {net},
                        &m_lastError);
    return k > 0 ? int(k) : 0;
}

int Tmdm::nextReachableKrait(int after)
{
    QSqlDatabase db = threadDb();
    const QString base = QStringLiteral("select min(k.krait) from kraits k inner join nets n on k.net=n.net"
                                        " where n.ip<>'' and k.monitor<>0");
    qint64 k = vdb::scalar(db, base + QStringLiteral(" and k.krait>?"), {after}, &m_lastError);
    if (k <= 0)
        k = vdb::scalar(db, base, {}, &m_lastError);
    return k > 0 ? int(k) : 0;
}

bool Tmdm::crateAddress(const QString &serNo, CrateAddress &a)
{
    QSqlQuery q(threadDb());
    q.prepare(QStringLiteral("select k.ip, k.port, n.ip from kraits k inner join nets n on k.net=n.net"
                             " where k.serno=? order by k.krait"));
    q.addBindValue(serNo);
    if (!q.exec()) {
        m_lastError = q.lastError().text();
        return false;
    }
    if (!q.next())
        return false;
    a.ip = q.value(0).toString().trimmed();
    a.port = quint16(q.value(1).toUInt());
    a.netIp = q.value(2).toString().trimmed();
    return true;
}

bool Tmdm::probeCandidates(int net, QVector<ProbeCandidate> &out)
{
    QString sql = QStringLiteral("select n.net,k.serno,k.ip from nets as n inner join kraits as k"
                                 " on n.net=k.net where k.ip<>''");
    QVariantList values;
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
    return run(QStringLiteral("update kraits set preferencesstate=1 where serno=?"), {serNo});
}

bool Tmdm::markMatrixWritten(const QString &serNo)
{
    return run(QStringLiteral("update kraits set matrixstate=2 where serno=?"), {serNo});
}

bool Tmdm::readKraitState(int krait, KraitState &s)
{
    QString sql = QStringLiteral("select k.krait,k.serno,k.name,m.state");
    static const char *kFlags[] = {"used", "Err", "SErr", "CErr", "CRC4En", "CRC4Err"};
    static const char *kLast[] = {"LastSync",  "LastSSync", "LastCSync", "LastCRCSync",
                                  "LastCRCTx", "LastCRCRx", "LastTick"};
    for (const char *f : kFlags)
        for (int n = 1; n <= 5; ++n)
            sql += QStringLiteral(",k.%1%2").arg(QLatin1String(f)).arg(n);
    for (const char *f : kLast)
        for (int n = 1; n <= 5; ++n)
            sql += QStringLiteral(",m.%1%2").arg(QLatin1String(f)).arg(n);
    sql += QStringLiteral("\n from kraits k\n inner join monitordata m on k.krait=m.krait\n where k.krait=?");
    QSqlQuery q(threadDb());
    q.setForwardOnly(true);
    q.prepare(sql);
    q.bindValue(0, krait);
    if (!q.exec()) {
        m_lastError = q.lastError().text();
        return false;
    }
    if (!q.next())
        return false;
    s = KraitState();
    s.krait = q.value(0).toInt();
    s.serNo = q.value(1).toString();
    s.name = q.value(2).toString();
    s.state = q.value(3).toInt();
    int col = 4;
    for (int f = 0; f < 6; ++f)
        for (int n = 0; n < 5; ++n) {
            const bool v = q.value(col++).toBool();
            TrunkState &t = s.trunks[n];
            bool *flags[] = {&t.used, &t.err, &t.sErr, &t.cErr, &t.crc4En, &t.crc4Err};
            *flags[f] = v;
        }
    for (int f = 0; f < 7; ++f)
        for (int n = 0; n < 5; ++n) {
            const int v = q.value(col++).toInt();
            if (f < 6)
                s.trunks[n].last[f] = v;
            else
                s.trunks[n].lastTick = v;
        }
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
    return run(sql, v);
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
    return run(sql, v);
}

bool Tmdm::storeAnswer(int krait, const QDateTime &when)
{
    return run(QStringLiteral("update monitordata set LastAnswer=? where krait=?"),
               {when.toUTC().toString(Qt::ISODateWithMs), krait});
}

bool Tmdm::insertUniformRow(int krait, int trunk, int event, const QDateTime &when)
{
    const std::array<int, 6> e{event, event, event, event, event, event};
    return insertEventRow(krait, trunk, e, {0, 0, 0, 0, 0, 0}, when);
}

bool Tmdm::insertStartRow(int krait, int trunk, const QDateTime &when)
{
    return insertUniformRow(krait, trunk, 3, when);
}

bool Tmdm::insertResetRow(int krait, int trunk, const QDateTime &when)
{
    return insertUniformRow(krait, trunk, 5, when);
}

bool Tmdm::insertNoAnswerRow(int krait, const QDateTime &when)
{
    return run(QStringLiteral("insert into journal \n"
                              "(eventdate,krait,syncevent,ssyncevent,csyncevent,crcsyncevent,crctxevent,crcrxevent,"
                              "syncvalue,ssyncvalue,csyncvalue,crcsyncvalue,crctxvalue,crcrxvalue) values\n"
                              "(?,?,\n6,6,6,6,6,6,0,0,0,0,0,0)"),
               {vdb::toDayNumber(when), krait});
}

bool Tmdm::insertEventRow(int krait, int trunk, const std::array<int, 6> &events, const std::array<int, 6> &values,
                          const QDateTime &when)
{
    QVariantList v{vdb::toDayNumber(when), krait, trunk};
    for (int e : events)
        v << e;
    for (int x : values)
        v << x;
    return run(QStringLiteral("insert into journal \n%1 values\n(?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)")
                   .arg(QLatin1String(kJournalColumns)),
               v);
}

bool Tmdm::hideJournal()
{
    return run(QStringLiteral("update journal set visible=0 where visible<>0"), {});
}

bool Tmdm::clearJournal()
{
    QSqlDatabase db = threadDb();
    QSqlQuery begin(db);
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
        ok = q.prepare(QStringLiteral("select id,%1\n from journal\n where id in\n (select max(id) from journal\n"
                                      "  where syncevent in (3,5) or ssyncevent in (3,5) or csyncevent in (3,5) or\n"
                                      "        crcsyncevent in (3,5) or crctxevent in (3,5) or crcrxevent in (3,5)\n"
                                      "  group by krait, trakt)")
                           .arg(QString::fromLatin1(kJournalColumns).mid(1).chopped(1)))
             && q.exec();
        while (ok && q.next()) {
            QVariantList row;
            for (int c = 0; c < 16; ++c)
                row << q.value(c);
            kept << row;
        }
        if (!ok)
            m_lastError = q.lastError().text();
    }
    ok = ok && run(QStringLiteral("delete from journal"), {});
    for (const QVariantList &row : std::as_const(kept)) {
        if (!ok)
            break;
        ok = run(QStringLiteral("insert into journal \n(id,%1 values\n(?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)")
                     .arg(QString::fromLatin1(kJournalColumns).mid(1)),
                 row);
    }
    ok = ok && hideJournal();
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
    return run(QStringLiteral("update monitordata set state=0"), {});
}
