#pragma once
#include "outputmemo.h"
#include "packets.h"

#include <QByteArray>
#include <QString>
#include <array>
#include <functional>

class QIODevice;

namespace bl2 {

// Network settings of the loader: the INI file named like the program, overridden by
// environment variables (BOARDLOADER2_COMMAND_PORT, BOARDLOADER2_BEACON_PORT,
// BOARDLOADER2_BEACON_ADDRESS, BOARDLOADER2_COM1, BOARDLOADER2_COM2).
struct LinkSettings
{
    quint16 commandPort = 45678;
    quint16 beaconPort = 45679;
    QString beaconAddress = QStringLiteral("255.255.255.255");
    QString com1 = QStringLiteral("/dev/ttyS0");
    QString com2 = QStringLiteral("/dev/ttyS1");

    static QString iniPath();
    static LinkSettings load();
    QString devicePath(const QString &comName) const;
};

// Outcome of a file transfer: written and acknowledged, wrong kind or file not opened,
// link lost (or no acknowledgement), ALTERA configuration missing for a preparation, the
// board restarted (its loader announced itself again) while it was receiving the file.
enum class SendResult { Ok = 0, BadFile = 1, LinkLost = 2, AlteraMissing = 3, Restarted = 4 };

// The progress bars a transfer drives: one per kind and the overall bar of the data loading.
enum class Bar { AT91 = 0, Altera = 1, Data = 2, Overall = 3 };
struct BarState
{
    int minimum = 0;
    int maximum = 100;
    int value = 0;
};

// What the Ethernet and the serial link share: the output memo, the settings, the
// progress bars, the message of the last failed transfer, the restart seen during a load,
// the prologue every transfer begins with, and the waits. The link waits on the calling
// thread and never runs an event loop itself: its owner may give it an idle turn, run
// before each wait (a window keeps itself painted there).
class LinkCore
{
public:
    LinkCore(OutputMemo *memo, const LinkSettings &settings);

    LinkSettings &settings() { return m_settings; }
    OutputMemo *memo() const { return m_memo; }

    bool suppressConsole = true;

    using ProgressFn = std::function<void(Bar, const BarState &)>;
    void setProgress(ProgressFn fn) { m_progress = std::move(fn); }
    BarState bar(Bar b) const { return m_bars[size_t(b)]; }
    void setProgressRange(Bar b, int min, int max) { setBar(b, min, max, min); }
    void setProgressValue(Bar b, int value) { setBarValue(b, value); }

    // Text of the message box the last failed transfer asks for ("Ошибка"), or empty.
    QString lastMessage() const { return m_message; }

    // The board's loader announced itself during the load: the board has restarted.
    bool restarted() const { return m_restarted; }
    static bool isAnnouncement(const QString &token);

    using IdleFn = std::function<void()>;
    void setIdle(IdleFn fn) { m_idle = std::move(fn); }
    // Lets `ms` pass on the calling thread, after the owner's idle turn.
    void wait(int ms) const;

private:
    friend class EthernetLink;
    friend class SerialLink;

    // Waits up to `ms` for input on the device; returns as soon as some came, else when
    // the time has passed.
    void waitForInput(QIODevice *device, int ms) const;
    // The prologue of a file transfer: the kind checked and the image read (with its block
    // byte for data), or why not. `serial` picks the line's limits and texts.
    SendResult beginSend(const QString &path, const QString &kindName, int blockByte, bool serial, Kind *kind,
                         QByteArray *image);
    // The prologue of a preparation step: "patch.mem" (or the name given) from the program
    // folder, or the ALTERA configuration named in the window.
    SendResult beginPrepare(const QString &name, const QString &kindName, const QString &alteraPath, bool serial,
                            Kind *kind, QByteArray *image);
    QByteArray loadImage(const QString &path, Kind kind, int blockByte, bool *ok, bool serial);
    void setBar(Bar b, int min, int max, int value);
    void setBarValue(Bar b, int value);
    void stepBar(Bar b, int step);
    void barToEnd(Bar b);
    static Bar barOf(Kind k);
    void resetBars(bool last);

    OutputMemo *m_memo;
    LinkSettings m_settings;
    ProgressFn m_progress;
    IdleFn m_idle;
    std::array<BarState, 4> m_bars{};
    QString m_message;
    bool m_restarted = false;
};

}   // namespace bl2
