#pragma once
#include <QByteArray>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QMutex>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVector>
#include <functional>

class QUdpSocket;
class QTcpServer;
class QTcpSocket;
class QSocketNotifier;
class QTimer;
class QThread;

namespace boardsim {

// A control board's resident loader (version 2) as boardloader2 sees it: over UDP and TCP
// on loopback, and over a pseudo-terminal. It announces itself, acknowledges file packets,
// writes the received images, answers the parameter commands, and fails on request.
class Board : public QObject
{
    Q_OBJECT
public:
    struct Options
    {
        bool ethernet = true;
        bool serial = false;
        QHostAddress bindAddress = QHostAddress(QStringLiteral("127.0.0.1"));
        quint16 udpPort = 0;   // the board's command port (file port = + 10); 0 picks a free one
        QHostAddress loaderAddress = QHostAddress(QStringLiteral("127.0.0.1"));
        quint16 loaderPort = 45678;   // where announcements go
        bool needPrepare = false;     // announce "LoadMe" until prepared
        int announceMs = 300;
        int wellWriteDelayMs = 600;   // flash write time before "WellWrite" (0: at once)
        int serialAckEvery = 256;     // a '>' every so many received stream bytes
        int serialGapMs = 60;         // a quiet line this long ends a whole serial stream
        QByteArray params = QByteArray::fromHex("0a0000051c00000afffffe00");

        // failures
        bool noLoadRdy = false;
        int reptPackAt = -1;   // answer "ReptPack" once to this packet of a file (0 = first)
        int dropLinkAt = -1;   // on this packet, close the file connection and go silent
        int badReplyAt = -1;   // answer this packet with an unexpected token, once
        bool noWellWrite = false;
        bool noSerialAck = false;   // never send '>'
        bool noWriteOk = false;     // never send "wr__ok"
        bool startFails = false;    // after a preparation without it, ask for the ALTERA configuration
        bool paramsWriteFails = false;
        bool paramsWriteUnanswered = false;   // take the new parameters and say nothing
        bool paramsReadUnanswered = false;    // no answer to "SendParams" over Ethernet
        bool boardFault = false;              // after preparation, report "Неисправность платы"
        QString leaveToken;                   // "Ld_En_" or "Ld_End": leave the loader on its own...
        int leaveAfterMs = -1;                // ... this long after the loader first spoke to it
        int paramsAnswerLength = 12;          // serial read answer length (11 or 13 to garble it)

        // The serial line at its real rate: with a baud rate set, the board takes the bytes
        // off the line and its replies go out no faster than the line carries them (0: at
        // the terminal's own speed).
        int lineBaud = 0;
        int lineBitsPerByte = 11;   // start bit, eight data bits, two stop bits
        // A slow flash: writing an image of this kind ('U', '3', 'w'; 0: every kind) takes
        // this long before its confirmation ("WellWrite", on the serial line "wr__ok").
        // The flash writes one image at a time, so later confirmations wait behind it.
        int slowFlashMs = 0;
        char slowFlashKind = 0;
        // With a slow flash: its write ends only when the next image begins to arrive, that
        // is, late by however long the loader waited for it.
        bool slowFlashUntilNextImage = false;
        // The board restarts in the middle of a file, once: on this packet of a file over
        // Ethernet, after this many times 2048 stream bytes on the serial line. The file
        // connection goes, and the board announces itself again from its loader.
        int restartAt = -1;
        QString console = QStringLiteral("Загрузчик платы управления готов.");   // console text at reset
    };

    struct Image
    {
        char kind = 0;
        QByteArray bytes;
    };
    struct PacketInfo
    {
        quint32 offset = 0;
        int length = 0;
        unsigned char marker = 0;
    };

    explicit Board(const Options &o, QObject *parent = nullptr);
    ~Board() override;

    // Thread-safe views for tests.
    QVector<Image> images() const;
    QVector<PacketInfo> packets() const;
    QStringList commands() const;
    // What the board refused: packets out of order, wrong markers, a differing rewrite.
    QStringList errors() const;
    QByteArray storedParams() const;
    QString slavePath() const;
    quint16 udpPort() const;
    int connections() const;

public slots:
    void start();
    void stop();
    void reset();   // the board's reset button: back into its loader

private:
    void announce();
    void sendToken(const QString &token);
    void sendConsoleFrame(const QString &text);
    void readUdp();
    void onCommand(const QByteArray &d);
    void newConnection();
    void readTcp();
    void processPacket(const QByteArray &p, bool full);
    void finishImage(char kind);
    void serialRead();
    void serialByte(unsigned char b);
    void serialStreamEnd();
    void serialWrite(const QByteArray &b);
    void leaveLoader();
    void reject(const QString &why);
    bool place(quint32 offset, const char *data, qsizetype n);
    void engage();
    void restart();
    int flashDelay(char kind);
    void confirmWritten(char kind, int baseDelayMs, std::function<void()> send);
    qint64 byteNs() const;
    bool paced() const { return m_o.lineBaud > 0; }
    void pacedTick();
    void serialWriteNow(const QByteArray &b);

    Options m_o;
    mutable QMutex m_lock;
    QVector<Image> m_images;
    QVector<PacketInfo> m_packets;
    QStringList m_commands;
    QStringList m_errors;
    QByteArray m_params;
    QString m_slave;
    quint16 m_port = 0;
    int m_connections = 0;

    QUdpSocket *m_udp = nullptr;
    QTcpServer *m_server = nullptr;
    QTcpSocket *m_conn = nullptr;
    QTimer *m_announce = nullptr;
    QTimer *m_gap = nullptr;
    QSocketNotifier *m_notifier = nullptr;
    int m_master = -1;
    int m_slaveFd = -1;

    enum class State { Loader, Running };
    State m_state = State::Loader;
    bool m_engaged = false;
    bool m_prepared = false;
    bool m_dead = false;
    bool m_viaSerial = false;
    QByteArray m_tcpBuf;
    QByteArray m_current;   // image being received over TCP
    char m_currentKind = 0;
    int m_packetNo = 0;
    bool m_reptDone = false, m_badDone = false;
    bool m_gotAt91 = false;
    bool m_gotAltera = false;
    bool m_leaveArmed = false;

    // serial
    // The flash: when its current write ends (on m_clock, ms).
    QElapsedTimer m_clock;
    qint64 m_flashFreeAt = 0;
    std::function<void()> m_heldConfirmation;   // a slow write's, until the next image begins
    bool m_restartDone = false;

    // paced line: the next byte's time on each direction (ns on m_clock), bytes waiting to go
    QTimer *m_pace = nullptr;
    bool m_rxIdle = true;
    qint64 m_rxNextNs = 0;
    QByteArray m_tx;
    qint64 m_txNextNs = 0;

    enum class SState { Idle, Stream, Params, Booting };
    SState m_sstate = SState::Idle;
    QByteArray m_stream;
    int m_runByte = -1, m_runCount = 0;
    int m_sinceAck = 0;
    QElapsedTimer m_lastByte;
};

// Runs a Board in a thread of its own (tests and benchmarks, where the loader blocks
// its own thread while it waits).
class BoardThread
{
public:
    explicit BoardThread(const Board::Options &o);
    ~BoardThread();
    Board *sim() const { return m_sim; }
    void reset();

private:
    QThread *m_thread;
    Board *m_sim;
};

}   // namespace boardsim
