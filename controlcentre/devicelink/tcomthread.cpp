#include "tcomthread.h"
#include "lineio.h"

#include "common/inifile.h"
#include "common/messages.h"
#include "common/programfolder.h"
#include "database/database.h"
#include "database/tmdm.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QMetaObject>
#include <QSemaphore>
#include <QSqlError>
#include <QSqlQuery>

TCOMThread::TCOMThread(const QString &databaseFile, QObject *uiContext, QObject *parent)
    : QThread(parent)
    , m_databaseFile(databaseFile)
    , m_uiContext(uiContext ? uiContext : QCoreApplication::instance())
{
    TransferBuffer = QByteArray(500000, '\0');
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

// ---- mailbox --------------------------------------------------------------------------

void TCOMThread::RequestMode(int code, bool keep)
{
    SavedMode = keep ? CurrentMode.load() : 0;
    NextMode = code;
}

void TCOMThread::ReturnToSavedMode()
{
    NextMode = SavedMode.load();
    SavedMode = 0;
}

void TCOMThread::setTargetSerial(const QString &serial)
{
    QMutexLocker l(&m_lock);
    m_targetSerial = serial;
}

QString TCOMThread::targetSerial() const
{
    QMutexLocker l(&m_lock);
    return m_targetSerial;
}

void TCOMThread::setStateTrunks(const QVector<int> &trunks)
{
    QMutexLocker l(&m_lock);
    m_stateTrunks = trunks;
}

QVector<int> TCOMThread::stateTrunks() const
{
    QMutexLocker l(&m_lock);
    return m_stateTrunks;
}

void TCOMThread::setResetMask(const QString &mask)
{
    QMutexLocker l(&m_lock);
    m_resetMask = mask;
}

QString TCOMThread::resetMask() const
{
    QMutexLocker l(&m_lock);
    return m_resetMask;
}

void TCOMThread::requestReset(int trunk)
{
    ResetMaskBusy = true;
    QThread::msleep(100);   // a pass that has already read the mask finishes meanwhile
    QString mask = resetMask();
    if (mask.size() != TrunkCount)
        mask = QStringLiteral("00000");
    if (trunk == 0)
        mask = QStringLiteral("11111");
    else if (trunk >= 1 && trunk <= TrunkCount)
        mask[trunk - 1] = QLatin1Char('1');
    setResetMask(mask);
    ResetMaskBusy = false;
}

void TCOMThread::setHandler(int code, THandler h)
{
    m_handlers[code] = std::move(h);
}

// ---- crossing to the user-interface thread --------------------------------------------

void TCOMThread::checkStop() const
{
    if (m_stop.load())
        throw ELinkAbort{};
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
    QMetaObject::invokeMethod(m_uiContext, [fn, call] {
        QMutexLocker l(&call->lock);
        if (call->cancelled)
            return;
        fn();
        call->done.release();
    }, Qt::QueuedConnection);
    // Wait in short slices: a stop request while the user-interface thread is busy ends
    // the wait (and the turn) instead of holding the thread that waits for us.
    while (!call->done.tryAcquire(1, 20)) {
        if (m_stop.load()) {
            QMutexLocker l(&call->lock);
            if (call->done.tryAcquire(1))
                return;
            call->cancelled = true;
            throw ELinkAbort{};
        }
    }
}

void TCOMThread::ReportMessage(const QString &text, const QString &caption, int flags)
{
    const QString t = text.isEmpty() ? QStringLiteral("Неизвестное сообщение") : text;
    common::msg::Icon icon = common::msg::Icon::None;
    if (flags & mbIconInformation)
        icon = common::msg::Icon::Information;
    else if (flags & mbIconError)
        icon = common::msg::Icon::Error;
    common::msg::post(t, caption, icon);
}

bool TCOMThread::stopAndWait(int timeoutMs)
{
    setPriority(QThread::NormalPriority);
    m_stop = true;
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
    }
    if (!m_openError.isEmpty()) {
        ReportMessage(m_openError, QStringLiteral("Ошибка"), mbIconError);
        return;
    }
    m_db = m_tmdm->threadDb();
    m_io = std::make_unique<TLineIo>(*this);

    while (!m_stop.load())
        turn();

    m_inputTimeout = m_io->inputTimeout();
    m_io.reset();
    m_db = QSqlDatabase();
    m_tmdm->closeThreadConnection();
}

int TCOMThread::SendPacket(const QString &dest, int command, const QByteArray &data, int timeout, int delay)
{
    return m_io->sendPacket(dest, command, data, timeout, delay);
}

void TCOMThread::PostPacket(const QString &dest, int command, const QByteArray &data)
{
    m_io->postPacket(dest, command, data);
}

int TCOMThread::ReceiveReply()
{
    return m_io->receiveReply();
}

int TCOMThread::replyCommand() const
{
    return m_io->replyCommand();
}

QByteArray TCOMThread::replyData() const
{
    return m_io->replyData();
}

void TCOMThread::turn()
{
    try {
        CurrentMode = NextMode.load();
        {
            QMutexLocker l(&m_lock);
            m_activeSerial = m_targetSerial;
        }
        const int code = CurrentMode;
        if (code == rqIdle)
            monitoringStep();
        else
            dispatch(code);
    } catch (const ELinkAbort &e) {
        if (!e.text.isEmpty())
            ReportMessage(e.text, QStringLiteral("Ошибка"), mbIconError);
    } catch (const std::exception &e) {
        // An exception without text is the silent abort of a stopped exchange.
        const QString text = QString::fromLocal8Bit(e.what());
        if (!text.isEmpty())
            ReportMessage(text, QStringLiteral("Ошибка"), mbIconError);
    }
}

void TCOMThread::idleWait()
{
    // A turn with nothing to do would otherwise spin a core at lowered priority.
    QThread::msleep(10);
}

bool TCOMThread::needLine(bool report)
{
    if (LineOpen)
        return true;
    if (report)
        ReportMessage(QStringLiteral("Не открыт канал управления!"), QStringLiteral("Не работает"), mbIconError);
    return false;
}

void TCOMThread::dispatch(int code)
{
    // Requests of the channel log run even while a stop is pending; every other one
    // does nothing then.
    const bool logRequest = code == rqLogStart || code == rqLogStop || code == rqLogPoll;
    if (!logRequest && m_stop.load())
        return;

    switch (code) {
    case rqOpenLine:
        requestOpenLine();
        return;
    case rqCurrentStates:
        requestCurrentStates();
        return;
    case rqSendFile:
        requestSendFile();
        return;
    case rqClearJournal:
        journalRequest(&Tmdm::clearJournal);
        return;
    case rqHideJournal:
        journalRequest(&Tmdm::hideJournal);
        return;
    case rqWriteSerial:
        if (!m_handlers.contains(code)) {
            requestWriteSerial();
            return;
        }
        break;
    default:
        break;
    }

    // Requests of other windows. The ones that need the line report its absence
    // and end as their row of the table says.
    struct Rule { int code; bool reports; int thenMode; };   // thenMode -1: stays, -2: saved mode
    static const Rule rules[] = {
        {rqWriteSerial, true, 0}, {rqLoopQuery, true, -2}, {rqLoopSet, true, -2},
        {rqLogStart, false, -1}, {rqLogStop, false, -1}, {rqLogPoll, false, -1},
        {rqKitTest1, true, 0}, {rqKitTest2, true, 0}, {rqKitTest3, true, 0}, {rqEthernet, true, 0},
        {rqReadConfig, false, 0}, {rqBoardTest, false, -1}, {rqReserve, false, -1}, {rqTrace, false, -1},
    };
    const Rule *rule = nullptr;
    for (const Rule &r : rules)
        if (r.code == code)
            rule = &r;
    if (!rule) {
        idleWait();   // a code no request uses: idle, and no monitoring either
        return;
    }

    const bool lineNeeded = rule->reports || code == rqReadConfig || code == rqBoardTest;
    if (lineNeeded && !LineOpen) {
        if (rule->reports)
            needLine(true);
        if (rule->thenMode == -2)
            ReturnToSavedMode();
        else if (rule->thenMode >= 0)
            NextMode = rule->thenMode;
        return;
    }
    if (auto h = m_handlers.value(code))
        h(*this);
    else
        idleWait();
}
