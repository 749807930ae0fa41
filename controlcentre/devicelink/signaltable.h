#pragma once
#include <QObject>

namespace devicelink {

// Windows connect to the signals of the worker's objects at any time, also while the
// worker emits them. Qt grows an object's table of signal connections on the first
// connection to a later signal and hands the grown table to emitting threads without an
// ordering a weakly-ordered processor (or the thread checker) honours. Made as a child of
// such an object before the worker runs, this connects its last signal and so grows the
// table for all of them: later connections have nothing to grow.
class SignalTableGrower : public QObject
{
    Q_OBJECT
public:
    explicit SignalTableGrower(QObject *emitter);

private slots:
    void ignore() {}
};

}   // namespace devicelink
