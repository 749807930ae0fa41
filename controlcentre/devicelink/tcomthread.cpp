#include "tcomthread.h"
#include "lineio.h"
#include "signaltable.h"

#include "common/inifile.h"
#include "common/messages.h"
#include "common/programfolder.h"
#include "database/tmdm.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QMetaObject>
#include <QSemaphore>

using devicelink::Rq;

TCOMThread::TCOMThread(const QString &databaseFile, QObject *uiContext, QObject *parent)
    : QThread(parent), m_databaseFile(databaseFile), m_uiContext(uiContext ? uiContext : QCoreApplication::instance())
{
    qRegisterMetaType<devicelink::CurrentStatesData>();
    qRegisterMetaType<devicelink::TraySet>();
    new devicelink::SignalTableGrower(this);   // windows connect while the worker emits
    common::IniFile ini(common::programFile(QStringLiteral("program.ini")));
    m_inputTimeout = ini.readInteger(QStringLiteral("Port"), QStringLiteral("InputTimeout"), 1000);
    // The monitoring data module lives on the user-interface thread (its journal browse
    // is shown there); the worker reaches the database through its own connection.
    m_tmdm = new Tmdm;
    m_openError = m_tmdm->open(databaseFile);
}

TCOMThread::~TCOMThread()
{
    if (isRunning())
        stopAndWait();
    delete m_tmdm;
}

// ---- queue -----------------------------------------------------------------------------

bool TCOMThread::RequestMode(const Request &request, bool keep)
{
    if (devicelink::addressesCrate(request.code) && !devicelink::validSerial(request.targetSerial)) {
        Request named = request;
        if (named.crateName.isEmpty() && m_crateNamer)
            named.crateName = m_crateNamer(named.targetSerial);
        ReportMessage(devicelink::serialRefusal(named), QStringLiteral("Ошибка"), common::msg::Icon::Error);
        return false;
    }
    std::unique_lock<std::mutex> l(m_lock);
    m_saved = keep ? m_current : Request();
    m_queue.push_back(request.ownCopy());
    m_posted.notify_all();
    return true;
}

bool TCOMThread::RequestMode(Rq code, bool keep)
{
    return RequestMode(Request::of(code), keep);
}

void TCOMThread::ReturnToSavedMode()
{
    std::unique_lock<std::mutex> l(m_lock);
    m_queue.push_back(m_saved);
    m_saved = Request();
    m_posted.notify_all();
}

TCOMThread::Rq TCOMThread::currentMode() const
{
    return Rq(m_currentCode.load());
}

void TCOMThread::setThen(Then then)
{
    m_then = then;
}

void TCOMThread::setThenCode(Rq code)
{
    m_then = Then::Next;
    m_thenCode = code;
}

// Takes the next posted request, or keeps the current one, and returns it.
devicelink::Request TCOMThread::takeRequest()
{
    std::unique_lock<std::mutex> l(m_lock);
    if (!m_queue.empty()) {
        m_current = std::move(m_queue.front());
        m_queue.pop_front();
    }
    m_currentCode = int(m_current.code);
    return m_current;
}

// Applies what follows the request that ran.
void TCOMThread::finishTurn(Rq code)
{
    std::unique_lock<std::mutex> l(m_lock);
    if (m_current.code != code)
        return;
    switch (m_then) {
    case Then::Stay:
        break;
    case Then::Idle:
        m_current = Request();
        break;
    case Then::Saved:
        m_current = m_saved;
        m_saved = Request();
        break;
    case Then::Next:
        m_current.code = m_thenCode;
        break;
    }
    m_currentCode = int(m_current.code);
}

bool TCOMThread::sleepUntilPosted(int ms)
{
    std::unique_lock<std::mutex> l(m_lock);
    if (m_queue.empty() && !m_stop.load())
        m_posted.wait_for(l, std::chrono::milliseconds(qMax(0, ms)));
    return !m_queue.empty();
}

// ---- snapshot of the user interface -----------------------------------------------------

void TCOMThread::setInterface(bool serial, const QString &portName)
{
    std::unique_lock<std::mutex> l(m_lock);
    m_ui.serialInterface = serial;
    m_ui.portName = portName.trimmed();
    m_ui.portName.detach();   // the worker's own copy, as with requests
}

void TCOMThread::setMonitoringAllowed(bool allowed)
{
    std::unique_lock<std::mutex> l(m_lock);
    m_ui.monitoringAllowed = allowed;
    m_posted.notify_all();
}

void TCOMThread::setLoaderHost(const std::optional<QString> &host)
{
    std::unique_lock<std::mutex> l(m_lock);
    m_ui.loaderHost = host;
    if (m_ui.loaderHost)
        m_ui.loaderHost->detach();
}

TCOMThread::UiSnapshot TCOMThread::uiSnapshot() const
{
    std::unique_lock<std::mutex> l(m_lock);
    return m_ui;
}

void TCOMThread::setHandler(Rq code, Handler h)
{
    m_handlers[int(code)] = std::move(h);
}

// ---- crossing to the user-interface thread --------------------------------------------

void TCOMThread::checkStop() const
{
    if (m_stop.load())
        throw devicelink::LinkAbort{};
}

void TCOMThread::synchronize(const std::function<void()> &fn)
{
    if (!fn)
        return;
    if (QThread::currentThread() == m_uiContext->thread()) {
        fn();
        return;
    }
    checkStop();
    // The call refers to the worker's stack; once the worker has given up waiting it
    // must not run any more.
    struct Pending
    {
        QMutex lock;
        bool cancelled = false;
        QSemaphore done;
    };
    auto call = std::make_shared<Pending>();
    QMetaObject::invokeMethod(
        m_uiContext,
        [fn, call] {
            QMutexLocker l(&call->lock);
            if (call->cancelled)
                return;
            fn();
            call->done.release();
        },
        Qt::QueuedConnection);
    // Wait in short slices: a stop request while the user-interface thread is busy ends
    // the wait (and the turn) instead of holding the thread that waits for us.
    while (!call->done.tryAcquire(1, 20)) {
        if (m_stop.load()) {
            QMutexLocker l(&call->lock);
            if (call->done.tryAcquire(1))
                return;
            call->cancelled = true;
            throw devicelink::LinkAbort{};
        }
    }
}

void TCOMThread::ReportMessage(const QString &text, const QString &caption, common::msg::Icon icon)
{
    const QString t = text.isEmpty() ? QStringLiteral("Неизвестное сообщение") : text;
    common::msg::post(t, caption, icon);
    emit message(t, caption, icon);
}

bool TCOMThread::stopAndWait(int timeoutMs)
{
    setPriority(QThread::NormalPriority);
    {
        std::unique_lock<std::mutex> l(m_lock);
        m_stop = true;
        m_posted.notify_all();
    }
    requestInterruption();
    QElapsedTimer t;
    t.start();
    // Keep serving the worker's calls to the user interface while it winds down.
    while (!wait(QDeadlineTimer(10))) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        if (timeoutMs >= 0 && t.elapsed() > timeoutMs)
            return false;
    }
    return true;
}

// ---- thread body -----------------------------------------------------------------------

void TCOMThread::run()
{
    {
        common::IniFile ini(common::programFile(QStringLiteral("program.ini")));
        m_passCount = ini.readInteger(QStringLiteral("Monitoring"), QStringLiteral("PassCount"), 3);
        m_reprobeSeconds = ini.readInteger(QStringLiteral("Monitoring"), QStringLiteral("ReprobeSeconds"), 60);
        // A network another station monitors is tried again as often as unreachable
        // networks are probed.
        m_tmdm->setClaimRetry(m_reprobeSeconds);
        m_cratePeriod = ini.readInteger(QStringLiteral("Monitoring"), QStringLiteral("CratePeriod"), 1000);
        m_statesPeriod = ini.readInteger(QStringLiteral("Monitoring"), QStringLiteral("StatesPeriod"), 300);
    }
    m_clock.start();
    if (!m_openError.isEmpty()) {
        ReportMessage(m_openError, QStringLiteral("Ошибка"), common::msg::Icon::Error);
        return;
    }
    devicelink::LineConfig config;
    config.settingsFile = common::programFile(QStringLiteral("program.ini"));
    config.stop = &m_stop;
    config.useSerial = [this] { return uiSnapshot().serialInterface; };
    config.resolveUdp = [this](const QString &dest, crateproto::UdpTarget &target) {
        QString host;
        quint16 port = target.port;
        bool local = target.isLocal;
        resolveUdp(dest, &host, &port, &local);
        target.host = host;
        target.port = port;
        target.isLocal = local;
    };
    m_io = std::make_unique<devicelink::LineIo>(std::move(config));

    while (!m_stop.load())
        turn();

    m_inputTimeout = m_io->inputTimeout();
    m_io.reset();
    m_tmdm->closeThreadConnection();
}

crateproto::Result TCOMThread::SendPacket(const QString &dest, crateproto::Command command, const QByteArray &data,
                                          int timeout, int delay)
{
    return m_io->sendPacket(dest, command, data, timeout, delay);
}

bool TCOMThread::fetchFile(const QString &dest, devicelink::TransferKind kind, quint32 address, int length,
                           QByteArray *out, const crateproto::ProgressFn &progress)
{
    const crateproto::FetchOutcome outcome = m_io->fetchFile(dest, kind, address, length, out, progress);
    if (outcome == crateproto::FetchOutcome::NoLink)
        reportTransfer(crateproto::TransferOutcome::NoLink);
    return outcome == crateproto::FetchOutcome::Done;
}

void TCOMThread::PostPacket(const QString &dest, crateproto::Command command, const QByteArray &data)
{
    m_io->postPacket(dest, command, data);
}

crateproto::Result TCOMThread::ReceiveReply()
{
    return m_io->receiveReply();
}

quint8 TCOMThread::replyCommand() const
{
    return m_io->replyCommand();
}

QByteArray TCOMThread::replyData() const
{
    return m_io->replyData();
}

void TCOMThread::turn()
{
    const Request r = takeRequest();
    QString failure;
    try {
        if (r.code == Rq::Idle) {
            m_closedLineSaid = false;
            const bool stepped = monitoringStep();
            showDatabaseState();
            if (stepped)
                m_monitoringFailure.clear();   // a poll went through: a new failure is news again
            else
                sleepUntilPosted(200);
        } else {
            dispatch(r);
        }
    } catch (const devicelink::LinkAbort &e) {
        failure = e.text;
    } catch (const std::exception &e) {
        // An exception without text is the silent abort of a stopped exchange.
        failure = QString::fromLocal8Bit(e.what());
    }
    if (!failure.isEmpty()) {
        if (r.code != Rq::Idle) {
            ReportMessage(failure, QStringLiteral("Ошибка"), common::msg::Icon::Error);
        } else {
            // The monitoring failed (a full disk, a database that went away): said once,
            // then tried again every few seconds, and it goes on by itself once the
            // cause is gone. Requests posted meanwhile are served at once.
            if (failure != m_monitoringFailure)
                ReportMessage(failure, QStringLiteral("Ошибка"), common::msg::Icon::Error);
            m_monitoringFailure = failure;
            sleepUntilPosted(MonitoringRetryMs);
        }
    }
    if (r.code != Rq::Idle)
        finishTurn(r.code);
}

bool TCOMThread::needLine(bool report)
{
    if (m_lineOpen)
        return true;
    if (report)
        ReportMessage(QStringLiteral("Не открыт канал управления!"), QStringLiteral("Не работает"),
                      common::msg::Icon::Error);
    return false;
}

void TCOMThread::dispatch(const Request &r)
{
    const Rq code = r.code;
    // Requests of the channel log run even while a stop is pending; every other one
    // does nothing then.
    const bool logRequest = code == Rq::LogStart || code == Rq::LogStop || code == Rq::LogPoll;
    if (!logRequest && m_stop.load())
        return;

    // What follows each request: the one-shot ones end in idle (or where `keep` said),
    // the repeating ones stay current until another request is posted.
    struct Rule
    {
        Rq code;
        bool needsLine;   // refused without an open line
        bool reports;     // ... with "Не открыт канал управления!"
        Then then;
    };
    static const Rule rules[] = {
        {Rq::OpenLine, false, false, Then::Idle},    {Rq::CurrentStates, true, true, Then::Stay},
        {Rq::WriteSerial, true, true, Then::Idle},   {Rq::LoopQuery, true, true, Then::Saved},
        {Rq::LoopSet, true, true, Then::Saved},      {Rq::SendFile, true, true, Then::Idle},
        {Rq::ClearJournal, true, false, Then::Idle}, {Rq::LogStart, false, false, Then::Stay},
        {Rq::LogStop, false, false, Then::Stay},     {Rq::LogPoll, false, false, Then::Stay},
        {Rq::HideJournal, true, false, Then::Idle},  {Rq::KitTest1, true, false, Then::Idle},
        {Rq::KitTest2, true, true, Then::Idle},      {Rq::KitTest3, true, true, Then::Idle},
        {Rq::Ethernet, true, true, Then::Idle},      {Rq::ReadConfig, true, false, Then::Idle},
        {Rq::BoardTest, true, false, Then::Stay},    {Rq::Reserve, false, false, Then::Stay},
        {Rq::Trace, false, false, Then::Stay},
    };
    const Rule *rule = nullptr;
    for (const Rule &x : rules)
        if (x.code == code)
            rule = &x;
    if (!rule) {
        // A code no request uses: idle, and no monitoring either, until the next post.
        m_then = Then::Stay;
        sleepUntilPosted(1000);
        return;
    }
    m_then = rule->then;

    switch (code) {
    case Rq::OpenLine:
        m_closedLineSaid = false;
        requestOpenLine();
        return;
    case Rq::ClearJournal:
        journalRequest(&Tmdm::clearJournal);
        return;
    case Rq::HideJournal:
        journalRequest(&Tmdm::hideJournal);
        return;
    default:
        break;
    }

    if (rule->needsLine && !m_lineOpen) {
        if (rule->reports)
            needLine(true);
        if (code == Rq::CurrentStates || code == Rq::SendFile)
            m_then = Then::Idle;
        if (code == Rq::SendFile)
            emit transferEnabled(r.kind, true);
        if (m_then == Then::Stay)
            sleepUntilPosted(200);   // a repeating request waiting for the line
        return;
    }

    // A repeating request over a serial port that is not open would fail at once, turn
    // after turn: it says so once (until the worker has been idle or the line reopened)
    // and waits for the next post instead of spinning.
    if (m_then == Then::Stay && code != Rq::LogStop && uiSnapshot().serialInterface && !m_io->serialOpen()) {
        if (!m_closedLineSaid)
            needLine(true);
        m_closedLineSaid = true;
        sleepUntilPosted(1000);
        return;
    }

    switch (code) {
    case Rq::CurrentStates: {
        Request copy = r;
        requestCurrentStates(copy);
        return;
    }
    case Rq::SendFile:
        requestSendFile(r);
        return;
    case Rq::WriteSerial:
        if (!m_handlers.contains(int(code))) {
            requestWriteSerial(r);
            return;
        }
        break;
    default:
        break;
    }

    if (Handler h = m_handlers.value(int(code))) {
        h(*this, r);
    } else if (m_then == Then::Stay) {
        sleepUntilPosted(1000);   // a repeating request nobody serves
    }
}
