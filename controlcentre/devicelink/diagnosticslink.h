#pragma once
#include "diagtext.h"
#include "requests.h"

#include <QByteArray>
#include <QMutex>
#include <QObject>
#include <QString>
#include <QStringList>

class TCOMThread;

namespace devicelink {

// The diagnostic requests of the device link: loopback (6, 7), channel state log (11..13),
// kit test (15..17), line-board test (22) and route trace (102). install() hands the
// handlers to the thread before it starts; the handlers run on the worker and tell the
// windows what happened through the signals below (queued onto the user-interface thread).
//
// Parameters travel in the request: `targetSerial` is the crate addressed, `data` holds
// the loop position (7, two bytes), the channel index (11, two bytes), the kit choices
// (15..17, diag::encodeKitParams) or the six bytes of the line-board test (22). The trace
// reads its check box and target from here while it repeats.
class DiagnosticsLink : public QObject
{
    Q_OBJECT
public:
    explicit DiagnosticsLink(QObject *parent = nullptr);

    void install(TCOMThread &thread);

    // Route trace: the check box and the target taken over from the window (any thread).
    void setTrace(bool running, const QString &target);
    bool traceRunning() const;

    // Requests as the windows post them.
    static Request loopQuery(const QString &serial);
    static Request loopSet(const QString &serial, quint16 position);
    static Request logStart(const QString &serial, int trunk, int channel);
    static Request logRequest(Rq code, const QString &serial);
    static Request kitRequest(Rq code, const QString &serial, const diag::KitParams &params);
    static Request boardTest(const QString &serial, const QByteArray &sixBytes);

signals:
    // Requests 6 and 7: the loopback position the crate reported, or no answer (the
    // loopback window closes).
    void loopPosition(int position);
    void loopFailed();
    // Lines of the channel state log and of the route trace, in order.
    void logLines(const QStringList &lines);
    void traceLines(const QStringList &lines);
    // Kit test: the worker is busy with it; sensors of kit group 0 or 1 (-1: no kit);
    // both kit numbers back to "---" after a failed change.
    void kitBusy(bool busy);
    void kitSensors(int group, int bits);
    void kitNumbersReset();
    // Line-board test: the reply's data part (parse with diag::parseBoardTestReply).
    void boardTestReply(const QByteArray &data);

private:
    void loop(TCOMThread &t, const Request &r, bool set);
    void logStartRun(TCOMThread &t, const Request &r);
    void logPoll(TCOMThread &t, const Request &r);
    void logStop(TCOMThread &t, const Request &r);
    void kitWriteRead(TCOMThread &t, const Request &r);
    void kitChange(TCOMThread &t, const Request &r);
    void kitClose(TCOMThread &t, const Request &r);
    void boardTestRun(TCOMThread &t, const Request &r);
    void trace(TCOMThread &t);

    diag::ChannelLogDecoder m_log;   // worker only
    mutable QMutex m_lock;
    bool m_traceRunning = false;
    QString m_traceTarget;
};

}   // namespace devicelink
