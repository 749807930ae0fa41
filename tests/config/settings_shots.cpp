// Shows the crate settings windows on a crate of a throw-away program folder and takes a
// screenshot of the screen for each (ImageMagick's "import").
#include "common/messages.h"
#include "common/programfolder.h"
#include "config/settingswindows.h"
#include "config/tfkraitpreferences.h"
#include "database/tdm.h"

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QProcess>
#include <QTabBar>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

namespace {

// Runs the event loop for ms milliseconds in slices of up to 50 ms, so that tab switches and
// layouts are painted before the screen is captured.
void settle(int ms = 400)
{
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms)
        QApplication::processEvents(QEventLoop::AllEvents, 50);
}

// Waits for painting, then captures the whole root window into dir/name.png. Returns false for any
// non-zero exit code, including the negative codes QProcess::execute gives when the program cannot
// start or crashes.
bool shoot(const QString &dir, const QString &name)
{
    settle();
    const int rc = QProcess::execute("import", {"-window", "root", dir + "/" + name + ".png"});
    return rc == 0;
}

}   // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    // The first argument is the output folder; without it, shots go to the current directory.
    const QString out = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral(".");
    QTemporaryDir home;
    // The program folder is a temporary directory that is removed when home goes out of scope, so
    // no real settings are touched.
    common::setProgramFolder(home.path());
    // While the demonstration crate is built, every question box is answered Yes, so prompts from
    // the data module cannot stop the run. The responder is cleared before any window is shown.
    common::msg::setResponder([](const common::msg::Box &) { return common::msg::Answer::Yes; });
    Tdm dm;
    // open() returns error text; any text means no database, and the program exits with 1.
    if (!dm.open().isEmpty())
        return 1;
    dm.addNet("Демонстрационная сеть");
    const int k = dm.addKrait("Узел связи");
    // Turns on trunks, sets error flags and fills slots 1..4, so that each settings tab has
    // something to show.
    dm.exec("update kraits set serno='100001', used1=1, used2=1, used3=1, used4=1, mode1=1, crc4en1=1, crc4err1=1, "
            "ctrlused1=1, cerr1=1, err1=1, err2=1, sheet1=1, sheet2=11, sheet3=9, sheet4=6, res1=3, comm2=4, comm4=2 "
            "where krait=?",
            {k});
    dm.exec("update complects set channelcount=12, mode=1, interface=4, loopmode=1, bitcount=8 "
            "where krait=? and board=2 and complect=1",
            {k});
    dm.exec("update complects set channelcount=8, mode=0, interface=6, bitrate=7, stopbit=0, parity=1, streamctrl=1, "
            "bitcount=8 where krait=? and board=2 and complect=2",
            {k});
    dm.exec("update complects set errout=1 where krait=? and board=3 and complect<=4", {k});
    dm.exec("update complects set type=1, adstrength=-3, dastrength=2 where krait=? and board=1", {k});
    dm.exec("insert into synch (krait, orderlaw, source) values (?, 1, 1), (?, 2, 6), (?, 3, 9)", {k, k, k});
    // The cursor is refreshed after the direct SQL and then placed on the new crate, because the
    // windows read the current crate.
    dm.dbKraits->refresh();
    dm.locateKrait(k);
    common::msg::setResponder({});

    // Each step is written as shoot(...) && ok, so the shot is always taken even after an earlier
    // failure.
    bool ok = true;
    TfKraitPreferences w(&dm);
    // The settings window is told that slots 1 to 4 hold boards, which are the slots filled above.
    w.setSlotTabs({1, 2, 3, 4});
    w.move(20, 20);
    w.resize(760, 560);
    w.show();
    auto *pages = w.findChild<QTabWidget *>("PageControl1");
    pages->setCurrentIndex(0);
    ok = shoot(out, "settings-control-board") && ok;
    pages->setCurrentIndex(1);
    auto *slotBar = w.findChild<QTabBar *>("TabControl1");
    slotBar->setCurrentIndex(1);
    w.findChild<QTabBar *>("PortTabs")->setCurrentIndex(0);
    ok = shoot(out, "settings-boards-port-synchronous") && ok;
    w.findChild<QTabBar *>("PortTabs")->setCurrentIndex(1);
    ok = shoot(out, "settings-boards-port-asynchronous") && ok;
    slotBar->setCurrentIndex(0);
    ok = shoot(out, "settings-boards-other") && ok;
    pages->setCurrentIndex(2);
    ok = shoot(out, "settings-reservation") && ok;
    pages->setCurrentIndex(3);
    ok = shoot(out, "settings-cross-connect") && ok;
    w.hide();

    TfViewReserve v(&dm);
    v.move(40, 40);
    v.show();
    // Ten zero bytes form the reserve reply; only byte 5 is set, as the inline note says.
    QByteArray reply(10, '\0');
    reply[5] = 1;   // trunk 1 runs on its reserve
    v.reserveState(false, reply);
    ok = shoot(out, "settings-reserve-view") && ok;
    v.hide();

    TfEthSetup e(&dm);
    e.move(40, 40);
    e.show();
    ok = shoot(out, "settings-ethernet") && ok;
    e.hide();
    // Exits with 0 when every shot succeeded, 2 when any failed, and 1 earlier if the database did
    // not open.
    return ok ? 0 : 2;
}
