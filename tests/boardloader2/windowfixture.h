#pragma once
// What the window tests share: a fresh program folder whose INI puts the loader's
// command and beacon ports on free loopback ports, and the simulator's options.
#include "bl2testutil.h"
#include "boardsim.h"
#include "tform1.h"
#include "tform5.h"

#include "common/filenameedit.h"
#include "tests/testkit/gestures.h"

#include <QtTest>

using namespace bl2;

class WindowFixture : public QObject
{
    Q_OBJECT
protected:
    WindowFixture() { testkit::makeGestureManager(); }   // before any simulator thread
    std::unique_ptr<QTemporaryDir> m_dir;
    quint16 m_loaderPort = 0;
    quint16 m_beaconPort = 0;

    boardsim::Board::Options simOptions(bool serial)
    {
        boardsim::Board::Options o;
        o.ethernet = !serial;
        o.serial = serial;
        o.loaderPort = m_loaderPort;
        o.udpPort = serial ? 0 : bl2test::freePortPair();
        return o;
    }

    // Chooses the interface the window opens with (COM1 = the simulator's terminal).
    void useInterface(const QString &iface, boardsim::BoardThread *sim = nullptr)
    {
        common::IniFile ini(LinkSettings::iniPath());
        ini.writeString(QStringLiteral("TForm1"), QStringLiteral("ComboBox1_Text"), iface);
        if (sim)
            ini.writeString(QStringLiteral("Ports"), QStringLiteral("COM1"), sim->sim()->slavePath());
    }

    QString file(const QString &name, const QByteArray &bytes)
    {
        const QString p = m_dir->filePath(name);
        bl2test::writeFile(p, bytes);
        return p;
    }

    static int count(const QStringList &l, const QString &s) { return int(l.count(s)); }

    // The window in the manual mode with one control program chosen, shown, and holding
    // the board (the load button usable). The caller checks QTest::currentTestFailed().
    void holdManually(TForm1 &form, const QByteArray &program)
    {
        form.FilenameEdit4->setFileName(file(QStringLiteral("prog.mem"), program));
        form.CheckBox3->setChecked(true);
        form.CheckBox4->setChecked(false);
        form.RadioButton2->setChecked(true);
        form.show();
        QTRY_VERIFY_WITH_TIMEOUT(form.Button2->isEnabled(), 10000);
    }

protected slots:
    void init()
    {
        m_dir = std::make_unique<QTemporaryDir>();
        QVERIFY(m_dir->isValid());
        common::setProgramFolder(m_dir->path());
        m_loaderPort = bl2test::freePortPair();
        m_beaconPort = bl2test::freePortPair();
        common::IniFile ini(LinkSettings::iniPath());
        ini.writeInteger(QStringLiteral("Network"), QStringLiteral("CommandPort"), m_loaderPort);
        ini.writeInteger(QStringLiteral("Network"), QStringLiteral("BeaconPort"), m_beaconPort);
        ini.writeString(QStringLiteral("Network"), QStringLiteral("BeaconAddress"), QStringLiteral("127.0.0.1"));
        ini.writeString(QStringLiteral("Ports"), QStringLiteral("COM1"),
                        m_dir->filePath(QStringLiteral("no-such-tty")));
    }
};
