#pragma once
#include <QProcess>
#include <QString>

namespace testkit {

// What a program run as a child process printed and how it ended.
struct ProgramRun
{
    int status = -1;   // its exit code; -1 when it crashed or did not end in time
    QByteArray out, err;
    QString text() const { return QString::fromUtf8(out); }
};

// Waits (at most ms) for a started process and collects its exit code and output.
inline ProgramRun finishRun(QProcess &p, int ms = 30000)
{
    ProgramRun r;
    if (!p.waitForFinished(ms))
        return r;
    r.status = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = p.readAllStandardOutput();
    r.err = p.readAllStandardError();
    return r;
}

}   // namespace testkit
