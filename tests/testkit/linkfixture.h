/*
 * Prepares a fresh program folder with its database and settings, then runs a device-link thread
 * against a crate simulator while recording its signals and boxes. The constructor sets up the
 * folder, opens either an SQLite file in it or a given server database, writes short time-outs
 * into "program.ini" and installs a responder that stores every box under a mutex. A test then
 * adds nets and crates with addNet and addKrait, starts the simulator with startSim and the worker
 * with startThread, and reads the public counters the signal handlers update. The destructor stops
 * the worker before the simulator and only then removes the responder and the connection.
 */
#pragma once
// A program folder with a fresh database, a simulated crate network and a device-link
// thread wired to recording procedures, for the device-link tests and benchmark.
#include "common/inifile.h"
#include "common/messages.h"
#include "common/programfolder.h"
#include "database/database.h"
#include "devicelink/tcomthread.h"
#include "tools/cratesim/simulator.h"
#include "tests/testkit/datafolder.h"
#include "tests/testkit/gestures.h"
#include "tests/testkit/pgserver.h"

#include <QCoreApplication>
#include <QDir>
#include <QMutex>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <functional>
#include <memory>

// One crate row for addKrait: by default monitored, all five trunks used and no error flag set.
struct TKraitRow
{
    QString serial;
    QString ip;
    int port = 0;
    bool monitor = true;
    // Per trunk 1..5: used, Err, SErr, CErr, CRC4En, CRC4Err.
    std::array<bool, 5> used{true, true, true, true, true};
    std::array<bool, 5> err{}, serr{}, cerr{}, crc4en{}, crc4err{};
};

class TLinkFixture
{
public:
    // The box fields copied out when the responder returns, so they can be read later.
    struct Box
    {
        QString text, caption;
        common::msg::Icon icon;
        bool posted;
    };

    // folder: the program folder (and the database's), a fresh temporary one by default.
    // server: the program's database is this one on a PostgreSQL server instead.
    explicit TLinkFixture(const QString &folder = QString(), const testkit::ServerDatabase *server = nullptr)
        : m_folder(folder.isEmpty() ? m_dir.path() : folder)
    {
        // Every later step is chained with &&, so after the first failure none of the rest is
        // tried and ok() stays false.
        m_ok = testkit::freshProgramFolder(m_folder).isEmpty();
        // The object's address in hex gives each live fixture a connection name of its own.
        m_conn = QStringLiteral("fixture-%1").arg(quintptr(this), 0, 16);
        // The server's database is named in the folder's "program.ini" and opened with no file
        // name, so m_dbFile stays empty and the worker gets an empty name.
        if (server) {
            m_ok = m_ok && server->configure(common::programFile(QStringLiteral("program.ini"))).isEmpty()
                   && vdb::openDatabase(m_conn).isEmpty();
        } else {
            // An SQLite file made inside the program folder, then opened under the fixture's
            // connection.
            m_dbFile = QDir(m_folder).filePath(QStringLiteral("ZidiViz_1.db"));
            m_ok = m_ok && vdb::createDatabase(m_dbFile).isEmpty() && vdb::openDatabase(m_conn, m_dbFile).isEmpty();
        }
        // Short time-outs keep a silent crate cheap.
        setSetting("SendPacket", "PassCount", 2);
        setSetting("SendPacket", "LocalTimeout", 150);
        setSetting("SendPacket", "RemoteTimeout", 150);
        setSetting("Monitoring", "PassCount", 1);
        setSetting("Port", "InputTimeout", 150);
        // No least periods of polls: tests count polls of their own pacing.
        setSetting("Monitoring", "CratePeriod", 0);
        setSetting("Monitoring", "StatesPeriod", 0);
        // Every box is answered Ok. The lock is needed because boxes the worker posts arrive on
        // its thread while the test reads the list on its own.
        common::msg::setResponder([this](const common::msg::Box &b) {
            QMutexLocker l(&m_boxLock);
            m_boxes.append({b.text, b.caption, b.icon, b.posted});
            return common::msg::Answer::Ok;
        });
    }

    ~TLinkFixture()
    {
        // The worker is stopped and freed first, so no box or signal from it can arrive after the
        // responder and connection are gone.
        if (thread) {
            thread->stopAndWait();
            thread.reset();
        }
        sim.stop();
        common::msg::setResponder({});
        // The false argument keeps database() from opening the connection just to close it.
        QSqlDatabase::database(m_conn, false).close();
        QSqlDatabase::removeDatabase(m_conn);
    }

    bool ok() const { return m_ok; }
    QString folder() const { return m_folder; }
    QString dbFile() const { return m_dbFile; }
    // Gives the connection as it stands, without trying to open it.
    QSqlDatabase db() const { return QSqlDatabase::database(m_conn, false); }

    // Each call opens the current program folder's "program.ini" and writes one integer.
    void setSetting(const char *section, const char *key, int value)
    {
        common::IniFile ini(common::programFile(QStringLiteral("program.ini")));
        ini.writeInteger(QLatin1String(section), QLatin1String(key), value);
    }

    QString startSim(const QByteArray &scenario)
    {
        QString err;
        // The gesture manager has to exist before the simulator's thread starts dispatching
        // events.
        testkit::makeGestureManager();   // before the simulator's thread
        // A failure that leaves no text is reported as "simulator failed".
        if (!sim.loadScenario(scenario, &err) || !sim.start(&err))
            return err.isEmpty() ? QStringLiteral("simulator failed") : err;
        return QString();
    }

    // Insert errors are ignored; the key is read back as the largest net.
    int addNet(const QString &name)
    {
        QSqlQuery q(db());
        q.prepare(QStringLiteral("insert into nets (name, ip) values (?, '')"));
        q.addBindValue(name);
        q.exec();
        return scalar(QStringLiteral("select max(net) from nets")).toInt();
    }

    // The columns are six fixed ones plus six flags for each of the five trunks, 36 in all, named
    // like err3; err[2] true puts 1 into err3.
    int addKrait(int net, const TKraitRow &k)
    {
        QString cols = QStringLiteral("net,serno,name,ip,port,monitor");
        QString marks = QStringLiteral("?,?,?,?,?,?");
        QVariantList values{net, k.serial, QStringLiteral("Пункт ") + k.serial, k.ip, k.port, k.monitor ? 1 : 0};
        const char *names[] = {"used", "err", "serr", "cerr", "crc4en", "crc4err"};
        const std::array<bool, 5> *flags[] = {&k.used, &k.err, &k.serr, &k.cerr, &k.crc4en, &k.crc4err};
        for (int f = 0; f < 6; ++f)
            for (int n = 1; n <= 5; ++n) {
                cols += QStringLiteral(",%1%2").arg(QLatin1String(names[f])).arg(n);
                marks += QStringLiteral(",?");
                values << ((*flags[f])[n - 1] ? 1 : 0);
            }
        QSqlQuery q(db());
        q.prepare(QStringLiteral("insert into kraits (%1) values (%2)").arg(cols, marks));
        for (const QVariant &v : values)
            q.addBindValue(v);
        // A failed insert is only warned about: the largest key read next is then that of an
        // earlier crate, or 0 on an empty table.
        if (!q.exec())
            qWarning("insert kraits: %s", qPrintable(q.lastError().text()));
        const int key = scalar(QStringLiteral("select max(krait) from kraits")).toInt();
        QSqlQuery m(db());
        // Each crate gets a monitoring row with state 0.
        m.prepare(QStringLiteral("insert into monitordata (krait, state) values (?, 0)"));
        m.addBindValue(key);
        m.exec();
        return key;
    }

    // Creates the thread (which opens and resets the monitoring data) and starts it with
    // request 1 posted, as the program does at start.
    // The recorders below run on the test's thread (queued from the worker).
    void startThread(bool serial, const QString &port = QString())
    {
        thread = std::make_unique<TCOMThread>(m_dbFile, QCoreApplication::instance());
        thread->setInterface(serial, port);
        // The flag set by setMonitoring before the thread existed is applied here.
        thread->setMonitoringAllowed(monitoring);
        // The handlers are tied to m_context, so they are disconnected when the fixture goes.
        QObject *c = &m_context;
        QObject::connect(thread.get(), &TCOMThread::alert, c, [this] { ++alerts; });
        QObject::connect(thread.get(), &TCOMThread::networksFound, c, [this](const QStringList &n) {
            networks = n;
            ++networksShown;
        });
        QObject::connect(thread.get(), &TCOMThread::lineOpeningDone, c, [this] { ++splashClosed; });
        QObject::connect(thread.get(), &TCOMThread::trayState, c, [this](devicelink::TraySet s, bool) { tray = s; });
        QObject::connect(thread.get(), &TCOMThread::currentStates, c, [this](const devicelink::CurrentStatesData &d) {
            states = d;
            ++stateUpdates;
        });
        QObject::connect(thread.get(), &TCOMThread::currentStatesLost, c, [this] { ++stateHides; });
        // The hook runs before any request is posted and before the thread starts.
        if (beforeStart)
            beforeStart(*thread);
        thread->RequestMode(devicelink::Rq::OpenLine);
        thread->start(QThread::LowPriority);
    }

    // The program sits in the tray (monitoring allowed) or an editing window is shown.
    void setMonitoring(bool allowed)
    {
        // Kept so a thread started later also gets it.
        monitoring = allowed;
        if (thread)
            thread->setMonitoringAllowed(allowed);
    }

    // Current states of a crate, as the window posts them (request 4), with a reset mask.
    void postStates(const QString &serial, const QVector<int> &trunks, const QString &resetMask = QString())
    {
        // Requires a running thread: thread is used without a check, as in mode().
        devicelink::Request r = devicelink::Request::of(devicelink::Rq::CurrentStates, serial);
        r.trunks = trunks;
        r.resetMask = resetMask;
        thread->RequestMode(r);
    }

    int mode() const { return int(thread->currentMode()); }

    // A copy taken under the lock, so the test can walk it while the worker appends.
    QList<Box> boxes()
    {
        QMutexLocker l(&m_boxLock);
        return m_boxes;
    }
    QStringList boxTexts()
    {
        QStringList out;
        for (const Box &b : boxes())
            out << b.text;
        return out;
    }
    void clearBoxes()
    {
        QMutexLocker l(&m_boxLock);
        m_boxes.clear();
    }

    // Journal rows of a crate in insertion order: "trakt:e,e,e,e,e,e:v,v,v,v,v,v".
    QStringList journal(int krait)
    {
        QStringList out;
        QSqlQuery q(db());
        q.prepare(QStringLiteral("select trakt,syncevent,ssyncevent,csyncevent,crcsyncevent,crctxevent,crcrxevent,"
                                 "syncvalue,ssyncvalue,csyncvalue,crcsyncvalue,crctxvalue,crcrxvalue"
                                 " from journal where krait=? order by id"));
        q.addBindValue(krait);
        q.exec();
        // Columns 1 to 6 are the events and 7 to 12 the values; a row whose trakt is null starts
        // with "-".
        while (q.next()) {
            QStringList ev, val;
            for (int i = 1; i <= 6; ++i)
                ev << q.value(i).toString();
            for (int i = 7; i <= 12; ++i)
                val << q.value(i).toString();
            out << QStringLiteral("%1:%2:%3")
                       .arg(q.value(0).isNull() ? QStringLiteral("-") : q.value(0).toString(),
                            ev.join(QLatin1Char(',')), val.join(QLatin1Char(',')));
        }
        return out;
    }

    // Values bind in order; a failed statement or no row gives an invalid QVariant.
    QVariant scalar(const QString &sql, const QVariantList &values = {})
    {
        QSqlQuery q(db());
        q.prepare(sql);
        for (const QVariant &v : values)
            q.addBindValue(v);
        if (!q.exec() || !q.next())
            return {};
        return q.value(0);
    }

    cratesim::Simulator sim;
    // Runs on the new thread before it starts (handlers of other subsystems).
    std::function<void(TCOMThread &)> beforeStart;
    // Null until startThread.
    std::unique_ptr<TCOMThread> thread;
    bool monitoring = true;
    // Each counter grows by one per signal; networks, tray and states hold the latest values
    // received.
    std::atomic<int> alerts{0};
    int networksShown = 0;
    int splashClosed = 0;
    QStringList networks;
    devicelink::TraySet tray = devicelink::TraySet::Normal;
    devicelink::CurrentStatesData states;
    int stateUpdates = 0;
    int stateHides = 0;

private:
    QObject m_context;
    // Declared before m_folder because its initialiser reads m_dir.path(); the temporary folder is
    // made even when another folder is given.
    QTemporaryDir m_dir;
    QString m_folder;
    QString m_dbFile;
    QString m_conn;
    // False until every step of the constructor has worked.
    bool m_ok = false;
    QMutex m_boxLock;
    QList<Box> m_boxes;
};
