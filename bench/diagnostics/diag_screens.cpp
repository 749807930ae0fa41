// Shows one diagnostic window working against an in-process crate simulator, for
// screenshots: build/bin/diag_screens loop|log|trace|kits|board [seconds]
#include "tests/testkit/linkfixture.h"

#include "config/tfsetloop.h"
#include "devicelink/diagnosticslink.h"
#include "monitoring/tflogview.h"
#include "monitoring/tfsettestintervals.h"
#include "monitoring/tftrace.h"
#include "monitoring/tfviewfl.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTimer>
#include <QToolButton>
#include <cstdio>

namespace {
// Runs a nested event loop for ms milliseconds, so the simulator, the worker thread and the shown
// window keep working while main waits. The single-shot timer has the loop as its context and
// quits it.
void wait(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}
}   // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    const QString which = argc > 1 ? QString::fromLatin1(argv[1]) : QStringLiteral("log");
    const int seconds = argc > 2 ? atoi(argv[2]) : 8;
    devicelink::DiagnosticsLink link;
    TLinkFixture f;
    const QString err =
        f.startSim("{\"seed\":3,\"networks\":[{\"name\":\"N\",\"address\":\"127.0.0.2\",\"port\":0,\"crates\":["
                   "{\"serial\":\"100001\"},{\"serial\":\"100002\"},{\"serial\":\"100003\"}]}]}");
    // A non-empty err from startSim means the simulator did not come up, so nothing further is
    // tried.
    if (!err.isEmpty()) {
        std::fprintf(stderr, "%s\n", qPrintable(err));
        return 1;
    }
    // Every crate row points at the simulator's port of network 0. Monitoring is off per crate and
    // for the fixture.
    const int net = f.addNet(QStringLiteral("Сеть"));
    for (const char *s : {"100001", "100002", "100003"}) {
        TKraitRow k;
        k.serial = QLatin1String(s);
        k.ip = QStringLiteral("127.0.0.2");
        k.port = f.sim.udpPort(0);
        k.monitor = false;
        f.addKrait(net, k);
    }
    f.setMonitoring(false);
    // The diagnostics link is installed on the worker from beforeStart, before startThread runs
    // it. Each window below is then attached to both the thread and this link.
    f.beforeStart = [&link](TCOMThread &t) { link.install(t); };
    f.startThread(false);
    // The start-up wait comes before the simulator command, so the command applies to the
    // exchanges the window makes afterwards.
    wait(1500);
    f.sim.command(QStringLiteral("delay * 40"));
    TCOMThread *t = f.thread.get();

    // Owns whichever window is chosen and destroys it when main returns, after the final waits.
    std::unique_ptr<QWidget> w;
    if (which == QLatin1String("loop")) {
        auto *x = new TfSetLoop;
        x->attach({t, &link});
        TfSetLoop::Crate c;
        c.serial = QStringLiteral("100002");
        c.sheet = {5, 5, 0, 7, 1000, 0, 0, 0, 3, 0, 0, 0, 0, 0, 0, 9};
        c.used = {true, true, false, true, false};
        x->setCrate(c);
        f.sim.command(QStringLiteral("loop 100002 177"));
        w.reset(x);
        x->move(40, 40);
        x->show();
        wait(1500);
        x->button(27)->click();   // slot 4, kit 4
    } else if (which == QLatin1String("log")) {
        auto *x = new TfLogView;
        x->attach({t, &link});
        // Serial, trunk and channel are set before bStart is clicked, so the log starts on crate
        // 100001, trunk 2, channel 17. The simulator then marks trunk 2's sync lost, sets it back
        // to 0 and finally silences the crate.
        x->eSerial->setText(QStringLiteral("100001"));
        x->cbTrunk->setCurrentText(QStringLiteral("2"));
        x->cbChannel->setCurrentText(QStringLiteral("17"));
        w.reset(x);
        x->move(40, 40);
        x->show();
        x->bStart->click();
        wait(2500);
        f.sim.command(QStringLiteral("counter 100001 2 sync lost"));
        wait(1200);
        f.sim.command(QStringLiteral("counter 100001 2 sync 0"));
        wait(1500);
        f.sim.command(QStringLiteral("silent 100001 on"));
    } else if (which == QLatin1String("trace")) {
        auto *x = new TfTrace;
        x->attach({t, &link});
        w.reset(x);
        x->move(40, 40);
        x->show();
        // Tracing is switched on for crate 100003. The crate is then silenced and restored while
        // the trace runs.
        x->eSerial->setText(QStringLiteral("100003"));
        x->cbTrace->setChecked(true);
        wait(1500);
        f.sim.command(QStringLiteral("silent 100003 on"));
        wait(1200);
        f.sim.command(QStringLiteral("silent 100003 off"));
    } else if (which == QLatin1String("kits")) {
        auto *x = new TfSetTestIntervals;
        x->attach({t, &link});
        w.reset(x);
        x->move(40, 40);
        x->show();
        x->eSerial->setText(QStringLiteral("100001"));
        // The simulator is given sensors for kits 5 and 17 of crate 100001 before setKit puts
        // those kits into groups 0 and 1.
        f.sim.command(QStringLiteral("sensors 100001 5 5"));
        f.sim.command(QStringLiteral("sensors 100001 17 6"));
        x->setKit(0, 5);
        x->setKit(1, 17);
        // Group 0 is set to write, with keys 0, 2 and 5 at index 1. bWriteRead is pressed after an
        // 800 ms wait.
        x->groups[0].cbWrite->setChecked(true);
        x->groups[0].keys[0]->setCurrentIndex(1);
        x->groups[0].keys[2]->setCurrentIndex(1);
        x->groups[0].keys[5]->setCurrentIndex(1);
        wait(800);
        x->bWriteRead->click();
    } else {
        auto *x = new TfViewFL;
        x->attach({t, &link});
        w.reset(x);
        x->move(40, 40);
        x->show();
        x->eSerial->setText(QStringLiteral("100001"));
        // Kits 0 and 2 of slot 3 are tested, and bSpeedClick(2) is called eight times. Both board
        // commands reach the simulator before bStartClick.
        x->seSlot->setValue(3);
        x->kits[0].cbTest->setChecked(true);
        x->kits[0].cbDigitalMode->setCurrentIndex(1);
        x->kits[2].cbTest->setChecked(true);
        for (int i = 0; i < 8; ++i)
            x->bSpeedClick(2);
        f.sim.command(QStringLiteral("board 100001 1 0x30 1234"));
        f.sim.command(QStringLiteral("board 100001 3 0x08 3"));
        x->bStartClick();
    }
    // The window works for the given seconds (8 by default). Then "ready" is flushed to stdout and
    // the window stays up four more seconds before main returns.
    wait(seconds * 1000);
    std::printf("ready\n");
    std::fflush(stdout);
    wait(4000);
    return 0;
}
