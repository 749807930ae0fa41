#pragma once
// A simulated network of crates for tests and demos.
//
// Each network has an entry crate reachable over UDP on its own loopback address and
// port; frames for the other crates of the network arrive there too and are carried on
// by destination serial number ("000000" means the crate the frame came in through).
// A network may also have a pseudo-terminal: the simulator opens the master side and
// speaks the serial nibble coding on it, the client opens the slave path like a COM
// port. The simulator only ever binds loopback addresses.
//
// The simulator runs in a thread of its own, so a test can talk to it with a blocking
// client from the test's thread:
//
//     cratesim::Simulator sim;
//     QString err;
//     QVERIFY2(sim.loadScenario(R"({"networks":[{"name":"N1","address":"127.0.0.2",
//              "port":0,"pty":true,"crates":[{"serial":"100001"},{"serial":"100002"}]}]})",
//              &err), qPrintable(err));
//     QVERIFY2(sim.start(&err), qPrintable(err));
//     QHostAddress host = sim.udpAddress(0);   // 127.0.0.2
//     quint16 port = sim.udpPort(0);           // the port it got
//     QString tty = sim.ptyPath(0);            // "/dev/pts/N"
//     sim.command("lose 100002 20");           // 20 % of that crate's replies are lost
//     sim.withCrate("100002", [](cratesim::Crate &c) { c.faults.delayMs = 50; });
//     ... run the client ...
//     QCOMPARE(sim.files("100002", crateproto::TransferKind::Settings).size(), 1);   // one settings image
//     QCOMPARE(sim.settingsImage("100002").size(), 1024);
//
// Every public function may be called from any thread.
#include "tools/cratesim/crate.h"

#include <QHostAddress>
#include <QObject>

#include <functional>
#include <memory>

class QThread;

namespace cratesim {

class Model;
class Engine;

struct Endpoint
{
    QByteArray serial;   // the crate reached first through it
    QHostAddress address;
    quint16 port = 0;
};

struct NetworkInfo
{
    QString name;
    QHostAddress address;   // the entry crate's UDP endpoint
    quint16 port = 0;
    QString ptyPath;             // empty when the network has no pseudo-terminal
    QStringList serials;         // entry crate first
    QList<Endpoint> endpoints;   // every UDP endpoint, the entry's first
};

class Simulator : public QObject
{
    Q_OBJECT
public:
    explicit Simulator(QObject *parent = nullptr);
    ~Simulator() override;

    // The scenario (JSON, see README) replaces whatever was loaded before; call before
    // start(). Returns false with a message on a malformed scenario or a non-loopback
    // address.
    bool loadScenario(const QByteArray &json, QString *error = nullptr);
    bool loadScenarioFile(const QString &path, QString *error = nullptr);

    // Binds the sockets and opens the pseudo-terminals in the simulator's thread; returns
    // when they are ready (false with a message when one could not be opened).
    bool start(QString *error = nullptr);
    void stop();
    bool isRunning() const;

    QList<NetworkInfo> networks() const;
    QHostAddress udpAddress(int network = 0) const;
    quint16 udpPort(int network = 0) const;
    QString ptyPath(int network = 0) const;

    // One control line (see README, "help" lists them); returns the answer, which
    // starts with "ok" or "error".
    QString command(const QString &line);

    // Runs fn on the crate with this serial number while the simulator is held still;
    // false when there is no such crate.
    bool withCrate(const QByteArray &serial, const std::function<void(Crate &)> &fn);
    bool hasCrate(const QByteArray &serial) const;

    // What the crate received and stored.
    CrateLog log(const QByteArray &serial) const;
    // Accepted files, of one kind (any kind byte; -1: all of them).
    QList<StoredFile> files(const QByteArray &serial, int kind = -1) const;
    QList<StoredFile> files(const QByteArray &serial, crateproto::TransferKind kind) const
    {
        return files(serial, int(crateproto::code(kind)));
    }
    QByteArray settingsImage(const QByteArray &serial) const;
    quint16 loop(const QByteArray &serial) const;
    // Requests received by the crate, optionally only those with one command.
    int requestCount(const QByteArray &serial) const { return requestCount(serial, -1); }
    int requestCount(const QByteArray &serial, crateproto::Command command) const
    {
        return requestCount(serial, int(crateproto::code(command)));
    }
    // The same for any code byte (one that is no command at all, too); -1: every request.
    int requestCount(const QByteArray &serial, int command) const;
    void clearLog(const QByteArray &serial);
    // Frames that reached the network but no crate (unknown destination) and frames
    // with a wrong checksum, over all networks.
    int unroutedCount() const;
    int badFrameCount() const;

    // Faults and state, directly.
    Faults faults(const QByteArray &serial) const;
    void setFaults(const QByteArray &serial, const Faults &faults);
    // trunk 1..5
    void setCounter(const QByteArray &serial, int trunk, Counter counter, quint16 value);
    void scriptCounter(const QByteArray &serial, int trunk, Counter counter, const QList<quint16> &values);
    void growCounter(const QByteArray &serial, int trunk, Counter counter, quint16 step);
    void setRunningTime(const QByteArray &serial, int trunk, quint32 seconds);

private:
    std::unique_ptr<Model> m_model;
    QThread *m_thread = nullptr;
    Engine *m_engine = nullptr;
};

}   // namespace cratesim
