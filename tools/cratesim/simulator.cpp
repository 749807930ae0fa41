/*
 * Puts Model behind an interface that any thread can call. Each query and change locks the model's
 * mutex, so it cannot interleave with the engine's frame handling. start() makes a thread, moves a
 * new Engine into it and opens it there, blocking until that is done. stop() deletes the engine
 * inside that thread before quitting and joining it. An unknown serial gives a default value, 0 or
 * NoLoop to a query, and a change aimed at it is skipped without a message.
 */
#include "tools/cratesim/simulator.h"

#include "tools/cratesim/engine.h"
#include "tools/cratesim/model.h"

#include <QFile>
#include <QThread>
#include <future>

namespace cratesim {

Simulator::Simulator(QObject *parent) : QObject(parent), m_model(std::make_unique<Model>())
{}

Simulator::~Simulator()
{
    // The engine holds a pointer to the model, so it has to go before m_model is destroyed with
    // the members.
    stop();
}

bool Simulator::loadScenario(const QByteArray &json, QString *error)
{
    // A scenario loads only while stopped; a running simulator keeps its networks and reports why.
    if (isRunning()) {
        if (error)
            *error = QStringLiteral("stop the simulator before loading a scenario");
        return false;
    }
    QMutexLocker lock(&m_model->mutex);
    return m_model->loadScenario(json, error);
}

bool Simulator::loadScenarioFile(const QString &path, QString *error)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        if (error)
            *error = QStringLiteral("cannot read %1: %2").arg(path, f.errorString());
        return false;
    }
    // This function reports a failed read; loadScenario reports parse and content errors.
    return loadScenario(f.readAll(), error);
}

namespace {

// Runs `work` in the thread of `engine` and waits for it. The hand-back goes through a
// standard promise rather than a blocking queued call, so that a thread checker sees
// the order of what both threads did.
template <typename Work>
void runInEngineThread(QObject *engine, Work work)
{
    std::promise<void> done;
    std::future<void> finished = done.get_future();
    // work and done are captured by reference. That holds because this thread waits on the future
    // until the queued lambda has finished. The engine's thread must be running its event loop, or
    // the call never runs and wait() never returns.
    QMetaObject::invokeMethod(
        engine,
        [&work, &done] {
            work();
            done.set_value();
        },
        Qt::QueuedConnection);
    finished.wait();
}

}   // namespace

bool Simulator::start(QString *error)
{
    // A second start reports success without reopening anything.
    if (isRunning())
        return true;
    m_thread = new QThread;
    m_thread->setObjectName(QStringLiteral("cratesim"));
    m_engine = new Engine(m_model.get());
    // The engine moves before the thread starts, so open() creates its sockets in the new thread.
    m_engine->moveToThread(m_thread);
    m_thread->start();
    bool ok = false;
    QString err;
    runInEngineThread(m_engine, [this, &ok, &err] { ok = m_engine->open(&err); });
    if (!ok) {
        // A failed open takes the thread and engine down again, so isRunning() returns false.
        stop();
        if (error)
            *error = err;
    }
    return ok;
}

void Simulator::stop()
{
    if (!m_thread)
        return;
    Engine *engine = m_engine;
    // The engine closes and dies in its own thread, where its sockets live.
    runInEngineThread(engine, [engine] { delete engine; });
    m_engine = nullptr;
    // Quit comes only after the queued delete has run in this loop; quitting first would leave
    // that delete unprocessed.
    m_thread->quit();
    m_thread->wait();
    delete m_thread;
    m_thread = nullptr;
}

bool Simulator::isRunning() const
{
    return m_thread != nullptr;
}

QList<NetworkInfo> Simulator::networks() const
{
    QMutexLocker lock(&m_model->mutex);
    QList<NetworkInfo> out;
    // Every NetworkInfo is built under one lock, so the list reflects a single state.
    for (int n = 0; n < int(m_model->networks.size()); ++n)
        out << m_model->info(n);
    return out;
}

QHostAddress Simulator::udpAddress(int network) const
{
    QMutexLocker lock(&m_model->mutex);
    // An out-of-range index gives a null address; udpPort and ptyPath likewise give 0 and an empty
    // string.
    return network >= 0 && network < int(m_model->networks.size()) ? m_model->networks[network].address
                                                                   : QHostAddress();
}

quint16 Simulator::udpPort(int network) const
{
    QMutexLocker lock(&m_model->mutex);
    return network >= 0 && network < int(m_model->networks.size()) ? m_model->networks[network].port : 0;
}

QString Simulator::ptyPath(int network) const
{
    QMutexLocker lock(&m_model->mutex);
    return network >= 0 && network < int(m_model->networks.size()) ? m_model->networks[network].ptyPath : QString();
}

QString Simulator::command(const QString &line)
{
    QMutexLocker lock(&m_model->mutex);
    return m_model->command(line);
}

bool Simulator::withCrate(const QByteArray &serial, const std::function<void(Crate &)> &fn)
{
    QMutexLocker lock(&m_model->mutex);
    // fn runs with the mutex held, so it must not call back into this Simulator, whose functions
    // lock the same mutex.
    Crate *c = m_model->find(serial);
    if (c)
        fn(*c);
    return c != nullptr;
}

bool Simulator::hasCrate(const QByteArray &serial) const
{
    QMutexLocker lock(&m_model->mutex);
    return m_model->find(serial) != nullptr;
}

CrateLog Simulator::log(const QByteArray &serial) const
{
    QMutexLocker lock(&m_model->mutex);
    const Crate *c = m_model->find(serial);
    return c ? c->log : CrateLog();
}

QList<StoredFile> Simulator::files(const QByteArray &serial, int kind) const
{
    QMutexLocker lock(&m_model->mutex);
    QList<StoredFile> out;
    if (const Crate *c = m_model->find(serial))
        for (const StoredFile &f : c->log.files)
            if (f.checksumOk && (kind < 0 || f.kind == kind))
                out << f;
    return out;
}

QByteArray Simulator::settingsImage(const QByteArray &serial) const
{
    QMutexLocker lock(&m_model->mutex);
    const Crate *c = m_model->find(serial);
    return c ? c->settingsImage : QByteArray();
}

quint16 Simulator::loop(const QByteArray &serial) const
{
    QMutexLocker lock(&m_model->mutex);
    const Crate *c = m_model->find(serial);
    return c ? c->loop : NoLoop;
}

int Simulator::requestCount(const QByteArray &serial, int command) const
{
    QMutexLocker lock(&m_model->mutex);
    const Crate *c = m_model->find(serial);
    if (!c)
        return 0;
    // A negative command gives the total; otherwise the count for that code, 0 when it never
    // arrived.
    return command < 0 ? c->log.requestTotal : c->log.commandCounts.value(command);
}

void Simulator::clearLog(const QByteArray &serial)
{
    // Resets the whole log: requests, counts and stored files.
    withCrate(serial, [](Crate &c) { c.log = CrateLog(); });
}

int Simulator::unroutedCount() const
{
    QMutexLocker lock(&m_model->mutex);
    return m_model->unrouted;
}

int Simulator::badFrameCount() const
{
    QMutexLocker lock(&m_model->mutex);
    return m_model->badFrames;
}

Faults Simulator::faults(const QByteArray &serial) const
{
    QMutexLocker lock(&m_model->mutex);
    const Crate *c = m_model->find(serial);
    return c ? c->faults : Faults();
}

void Simulator::setFaults(const QByteArray &serial, const Faults &faults)
{
    withCrate(serial, [&faults](Crate &c) { c.faults = faults; });
}

void Simulator::setCounter(const QByteArray &serial, int trunk, Counter counter, quint16 value)
{
    // Trunks here are 1-based and are ignored without a message when out of range; Crate::trunks
    // is 0-based.
    if (trunk < 1 || trunk > TrunkCount)
        return;
    withCrate(serial, [&](Crate &c) {
        c.trunks[trunk - 1].counters[counter] = value;
        // Setting Sync also clears that trunk's lossPollsLeft.
        if (counter == Sync)
            c.trunks[trunk - 1].lossPollsLeft = 0;
    });
}

void Simulator::scriptCounter(const QByteArray &serial, int trunk, Counter counter, const QList<quint16> &values)
{
    if (trunk < 1 || trunk > TrunkCount)
        return;
    withCrate(serial, [&](Crate &c) { c.trunks[trunk - 1].script[counter] = values; });
}

void Simulator::growCounter(const QByteArray &serial, int trunk, Counter counter, quint16 step)
{
    if (trunk < 1 || trunk > TrunkCount)
        return;
    withCrate(serial, [&](Crate &c) { c.trunks[trunk - 1].grow[counter] = step; });
}

void Simulator::setRunningTime(const QByteArray &serial, int trunk, quint32 seconds)
{
    if (trunk < 1 || trunk > TrunkCount)
        return;
    // The clock is read before withCrate takes the lock.
    const qint64 now = m_model->now();
    withCrate(serial, [&](Crate &c) { c.setRunningTime(trunk - 1, seconds, now); });
}

}   // namespace cratesim
