#pragma once
// The simulator's state behind one lock: the networks with their crates, the seeded
// random generator, the clock. The engine (I/O thread) hands it every frame that
// arrives; the Simulator's public functions and the control lines change it.
#include "tools/cratesim/crate.h"
#include "tools/cratesim/simulator.h"

#include <QElapsedTimer>
#include <QJsonObject>
#include <QMutex>
#include <QRandomGenerator>

#include <memory>
#include <vector>

namespace cratesim {

struct OwnEndpoint
{
    int crate = 0;   // index in Network::crates
    QHostAddress address;
    quint16 port = 0;
};

struct Network
{
    QString name;
    QHostAddress address;
    quint16 port = 0;
    bool pty = false;
    QString ptyLink;   // a symbolic link to the slave made at start, when set
    QString ptyPath;
    int hopDelayMs = 0;                           // added per relaying crate on the way to a remote crate
    std::vector<std::shared_ptr<Crate>> crates;   // the entry crate first
    QList<OwnEndpoint> own;
};

// A reply ready to go: the frame and how long to hold it.
struct Outgoing
{
    QByteArray frame;
    int delayMs = 0;
};

class Model
{
public:
    Model();

    mutable QMutex mutex;
    std::vector<Network> networks;
    QRandomGenerator rng;
    QElapsedTimer clock;
    int unrouted = 0;
    int badFrames = 0;

    qint64 now() const { return clock.elapsed(); }

    // Everything below expects the mutex held.

    // A checksum-valid frame arrived on network net through the endpoint of crate
    // viaCrate (-1: the network's entry endpoint or its pseudo-terminal).
    std::optional<Outgoing> deliver(int net, int viaCrate, const QByteArray &frame);

    Crate *find(const QByteArray &serial, int *net = nullptr, int *index = nullptr);
    const Crate *find(const QByteArray &serial) const;

    // Control lines (control.cpp).
    QString command(const QString &line);
    // One crate command ("lose 20", "script 1 sync 0,3,lost"): empty when done, else
    // the error text. Shared by the control lines and the scenario's "faults".
    QString crateCommand(Crate &crate, const QString &name, const QStringList &args);

    // Scenario (scenario.cpp); replaces the networks.
    bool loadScenario(const QByteArray &json, QString *error);

    NetworkInfo info(int net) const;

private:
    QString list() const;
    QString status(const Crate &c) const;
    bool loadCrate(Network &net, const QJsonObject &o, QString *error);
};

}   // namespace cratesim
