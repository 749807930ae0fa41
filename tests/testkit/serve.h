#pragma once
#include <QCoreApplication>
#include <QElapsedTimer>
#include <functional>

namespace testkit {

// Serves the worker's calls at once while it waits (QTest::qWait sleeps between rounds,
// which would cost every block of a transfer 10 ms); true when done() came true within ms.
inline bool serveUntil(const std::function<bool()> &done, int ms)
{
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
    return done();
}

}   // namespace testkit
