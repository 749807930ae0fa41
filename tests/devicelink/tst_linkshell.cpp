// The device link inside the whole control centre: the line is opened again, with the
// interface chosen, when the preferences window closes.
#include "common/messages.h"
#include "common/programfolder.h"
#include "devicelink/tcomthread.h"
#include "shell/controlcentre.h"
#include "shell/startup.h"
#include "shell/tfpreferences.h"
#include "shell/tray.h"

#include <QMutex>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QtTest>

class TstLinkShell : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void cleanup();
    void preferencesCloseReopensTheLine();

private:
    QTemporaryDir m_runtime, m_autostart, m_home;
};

void TstLinkShell::initTestCase()
{
    QVERIFY(m_runtime.isValid() && m_autostart.isValid() && m_home.isValid());
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(m_runtime.path()));
    qputenv("VELTRAS_AUTOSTART_DIR", QFile::encodeName(m_autostart.path()));
    common::setProgramFolder(m_home.path());
}

void TstLinkShell::cleanup()
{
    common::msg::setResponder({});
    shell::Tray::setAvailableOverride(std::nullopt);
}

void TstLinkShell::preferencesCloseReopensTheLine()
{
    // Posted boxes come from the worker's thread.
    QMutex lock;
    QStringList postedTexts;
    auto posted = [&] {
        QMutexLocker l(&lock);
        return postedTexts;
    };
    common::msg::setResponder([&](const common::msg::Box &b) {
        QMutexLocker l(&lock);
        if (b.posted)
            postedTexts << b.text;
        return common::msg::Answer::Ok;
    });
    shell::Tray::setAvailableOverride(true);
    auto p = shell::createProgram({});
    QVERIFY(p->ok);
    shell::ControlCentre &c = *p->centre;
    TCOMThread *link = c.link();
    QVERIFY(link);
    int openings = 0;
    connect(link, &TCOMThread::lineOpeningDone, this, [&] { ++openings; });
    // The opening at start reports how it went, then the worker goes idle.
    QTRY_VERIFY_WITH_TIMEOUT(!posted().isEmpty(), 15000);
    QTRY_COMPARE_WITH_TIMEOUT(int(link->currentMode()), 0, 15000);
    QTest::qWait(200);
    const int before = openings;
    {
        QMutexLocker l(&lock);
        postedTexts.clear();
    }

    c.PreferencesClick();
    TfPreferences *prefs = c.preferences();
    QVERIFY(prefs->isVisible());
    QTRY_VERIFY(!link->uiSnapshot().monitoringAllowed);
    QTest::qWait(300);
    QCOMPARE(openings, before);   // nothing reopens while the window is open
    prefs->RadioButton2->click();   // "Ethernet"
    prefs->close();
    QVERIFY(!prefs->isVisible());

    // Request 1 runs with the interface chosen: over Ethernet, with no network known.
    QTRY_COMPARE_WITH_TIMEOUT(openings, before + 1, 10000);
    QVERIFY(!link->uiSnapshot().serialInterface);
    QCOMPARE(posted(), QStringList{QStringLiteral("Из точки подключения не видно ни одной сети!")});
    QTRY_VERIFY(link->uiSnapshot().monitoringAllowed);
    QCOMPARE(int(link->currentMode()), 0);
}

QTEST_MAIN(TstLinkShell)
#include "tst_linkshell.moc"
