// A capture of a million records, decoded as the device link decodes them and appended
// to the shown channel-log window in replies of 31 records, as a crate sends them.
// Prints the time per line over the first and the last tenth, the bytes the line store
// holds per line and the growth of the process's resident memory per line.
//
//     build/bin/bench_diagnostics [records]     (default 1000000)
#include "common/programfolder.h"
#include "devicelink/diagnosticslink.h"
#include "devicelink/diagtext.h"
#include "monitoring/loglines.h"
#include "monitoring/tflogview.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <cstdio>
#include <unistd.h>

namespace {
qint64 residentBytes()
{
    QFile f(QStringLiteral("/proc/self/statm"));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    const QList<QByteArray> v = f.readAll().split(' ');
    return v.size() > 1 ? v[1].toLongLong() * sysconf(_SC_PAGESIZE) : 0;
}
}   // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QTemporaryDir home;
    common::setProgramFolder(home.path());
    const int total = argc > 1 ? atoi(argv[1]) : 1000000;

    TfLogView w;
    devicelink::DiagnosticsLink link;
    w.attach({nullptr, &link});
    w.show();
    app.processEvents();

    devicelink::diag::ChannelLogDecoder decoder;
    decoder.start(QDateTime::currentDateTime());
    const qint64 rss0 = residentBytes();
    const int tenth = total / 10;
    qint64 firstNs = 0, lastNs = 0;
    int firstLines = 0, lastLines = 0;
    quint32 stamp = 0;
    int done = 0;
    while (done < total) {
        const int n = qMin(31, total - done);
        QByteArray reply("\x31\x00", 2);
        reply.append(char(n));
        for (int i = 0; i < n; ++i) {
            stamp += 7;
            for (int b = 0; b < 4; ++b)
                reply.append(char((stamp >> (8 * b)) & 0xFF));
            reply.append(char((done + i) & 0x3F));
            reply.append(char((done + i) & 7));
            reply.append(char((done + i) & 15));
            reply.append(char((done + i + 3) & 15));
        }
        QElapsedTimer t;
        t.start();
        const QStringList lines = decoder.reply(crateproto::code(crateproto::Command::LogPoll), reply);
        emit link.logLines(lines);   // what the worker's signal delivers to the window
        const qint64 ns = t.nsecsElapsed();
        if (done < tenth) {
            firstNs += ns;
            firstLines += n;
        } else if (done >= total - tenth) {
            lastNs += ns;
            lastLines += n;
        }
        done += n;
        if ((done / 31) % 64 == 0)
            app.processEvents();   // the window repaints now and then, as it would
    }
    app.processEvents();
    const qint64 rss1 = residentBytes();
    const monitoring::LogLines *store = w.lines();
    std::printf("lines in the log: %d\n", store->count());
    std::printf("time per appended line, first 10%%: %.0f ns\n", double(firstNs) / qMax(1, firstLines));
    std::printf("time per appended line, last 10%%:  %.0f ns\n", double(lastNs) / qMax(1, lastLines));
    std::printf("line store: %.1f bytes per line\n", double(store->bytesUsed()) / qMax(1, store->count()));
    std::printf("resident memory growth: %.1f bytes per line\n", double(rss1 - rss0) / qMax(1, store->count()));
    QElapsedTimer s;
    s.start();
    const bool saved = w.saveTo(home.filePath(QStringLiteral("capture.txt")));
    std::printf("saving the whole capture: %s in %lld ms (%lld bytes)\n", saved ? "ok" : "FAILED", qint64(s.elapsed()),
                qint64(QFileInfo(home.filePath(QStringLiteral("capture.txt"))).size()));
    return 0;
}
