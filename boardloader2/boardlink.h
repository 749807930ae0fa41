#pragma once
#include "outputmemo.h"
#include "packets.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QString>
#include <array>
#include <functional>

class QUdpSocket;
class QTcpSocket;
class QSerialPort;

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

// The version 2 loader protocol: command socket, file connection, security socket and
// serial line, with the operations the sequencer builds on. Every wait sleeps in short
// steps on the calling thread. No widgets: the output text goes to an OutputMemo,
// progress to a callback, and a failure that needs a message box leaves its text in
// lastMessage() for the caller to show.
class BoardLink
{
public:
    explicit BoardLink(OutputMemo *memo, const LinkSettings &settings = LinkSettings::load());
    ~BoardLink();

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

    // Ethernet
    bool OpenCommandSocket(bool startup = false);
    void CloseCommandSocket();
    bool commandSocketOpen() const { return m_cmd != nullptr; }
    void SendCommand(const QString &command);
    void sendDatagram(const QByteArray &bytes);
    QString ReceiveUdp(int n);
    // One poll of the command socket for a raw datagram (used by the parameter window
    // and the preparation step); the source becomes the board address.
    bool readRawDatagram(QByteArray *data);
    bool hasBoardAddress() const { return m_boardPort != 0; }
    QHostAddress boardAddress() const { return m_boardAddr; }
    quint16 boardPort() const { return m_boardPort; }

    bool ConnectFileChannel(int limitSeconds);
    void CloseFileChannel();
    bool fileChannelOpen() const;
    QString ReceiveTcp(int n);
    SendResult SendFileTcp(const QString &path, const QString &kind, int blockByte = 1, bool last = true);
    SendResult SendPrepareFileTcp(const QString &name, const QString &kind, const QString &alteraPath);
    // Polls the command socket up to `polls` times, 10 ms apart, for the "WellWrite" of
    // the image just sent (a beacon before every `beaconEvery`-th poll, 0: none).
    // Confirmations come in the order of the images: one owed by an earlier image of the
    // load (its wait ran out) is taken as that image's and never confirms a later one, and
    // one that comes before an image's last packet is acknowledged is not this image's.
    // A "WellWrite" that came after the last packet, while the loader was still reading
    // between packets, counts at once. False also when the board restarted (restarted()).
    bool WaitWellWrite(int polls, int beaconEvery = 0);

    // A load begins: no confirmation is owed yet and no restart seen.
    void beginLoad();
    // The board's loader announced itself during the load: the board has restarted.
    bool restarted() const { return m_restarted; }
    static bool isAnnouncement(const QString &token);

    bool OpenSecuritySocket();
    void CloseSecuritySocket();
    bool securitySocketOpen() const { return m_security != nullptr; }
    void SendBeacon();
    bool ReceiveBeacon();
    QHostAddress ownAddress() const { return m_ownAddr; }
    QHostAddress foreignAddress() const { return m_foreignAddr; }

    // Serial line
    bool OpenSerial(const QString &comName);
    void CloseSerial();
    bool serialOpen() const;
    void discardSerialInput();
    int serialWaiting();
    QByteArray readSerial(int n);
    void writeSerial(const QByteArray &bytes);
    void SendSerialCommand(const QString &command);
    QString ReceiveSerial();
    SendResult SendFileSerial(const QString &path, const QString &kind, int blockByte = 1, bool last = true);
    SendResult SendPrepareFileSerial(const QString &name, const QString &kind, const QString &alteraPath);

    // Sleep on the calling thread, keeping the window painted.
    static void pause(int ms);

    // Bound on the wait for the zero byte that ends a serial reply token.
    static constexpr int SerialTokenWaitMs = 500;
    // Longest serial reply token: a longer run without its zero byte is no token.
    static constexpr int MaxSerialToken = 64;
    // Wait for a '>' once 1500 stream bytes are unacknowledged (the line time of 1500 bytes).
    static constexpr int SerialAckWaitMs = 300;
    // The serial line: 57600 baud, a start bit, eight data bits and two stop bits; the
    // port's output buffer holds 2048 bytes. Writes are kept within the buffer's worth
    // of the line's own time, whatever the driver would take in, so that a byte counted
    // as sent is at most that far from the wire and "the output queue is empty" means
    // the bytes have gone.
    static constexpr int SerialBaud = 57600;
    static constexpr int SerialBitsPerByte = 11;
    static constexpr int SerialOutputBuffer = 2048;
    static constexpr qint64 SerialByteNs = qint64(SerialBitsPerByte) * 1000000000LL / SerialBaud;
    // After a lost file connection: how long the command socket is watched for the
    // board's announcement (a board that restarted).
    static constexpr int RestartWatchPolls = 100;
    // A preparation stream (no '>' counted) shorter than this may meet an announcement
    // the board sent before it heard the stream: it is no restart.
    static constexpr int StaleAnnouncementMs = 100;

private:
    QString walkBlock(const QByteArray &data, bool frames);
    QByteArray loadImage(const QString &path, Kind kind, int blockByte, bool *ok, bool serial);
    bool reconnectAfterRepeat();
    QString receiveUdpNoting(int n);
    SendResult sendPackets(const QVector<FilePacket> &packets, Kind kind, bool last, bool prepare);
    void setBar(Bar b, int min, int max, int value);
    void setBarValue(Bar b, int value);
    void stepBar(Bar b, int step);
    void barToEnd(Bar b);
    static Bar barOf(Kind k);
    void resetBars(bool last);
    QString readSerialTokenText();
    void noteToken(const QString &token);
    bool watchForRestart();
    SendResult awaitWriteOk(int polls, bool boardTookStream);
    void putSerial(const char *data, qsizetype n, bool keepPainting);
    void flushSerial();
    void drainSerial(bool keepPainting);
    qint64 serialAheadNs() const;

    OutputMemo *m_memo;
    LinkSettings m_settings;
    QUdpSocket *m_cmd = nullptr;
    QTcpSocket *m_file = nullptr;
    QUdpSocket *m_security = nullptr;
    QSerialPort *m_serial = nullptr;
    QHostAddress m_boardAddr;
    quint16 m_boardPort = 0;
    QHostAddress m_ownAddr;
    QHostAddress m_foreignAddr;
    ProgressFn m_progress;
    std::array<BarState, 4> m_bars{};
    QString m_message;
    bool m_wellWriteSeen = false;
    bool m_imageDone = false;   // the last packet of the image being sent was acknowledged
    int m_owedWellWrites = 0;   // confirmations owed by earlier images of this load
    bool m_restarted = false;
    QElapsedTimer m_lineClock;   // the serial line's own time
    qint64 m_lineFreeNs = 0;     // when the bytes written so far have left the port
};

}   // namespace bl2
