#pragma once
#include "linkcore.h"

#include <QElapsedTimer>

class QSerialPort;

namespace bl2 {

// The loader's serial line: commands as runs of one byte, reply tokens after a marker,
// and files as a byte stream the board acknowledges with '>'.
class SerialLink
{
public:
    explicit SerialLink(LinkCore &core) : m_core(core) {}
    ~SerialLink();
    SerialLink(const SerialLink &) = delete;
    SerialLink &operator=(const SerialLink &) = delete;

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
    // A preparation stream (no '>' counted) shorter than this may meet an announcement
    // the board sent before it heard the stream: it is no restart.
    static constexpr int StaleAnnouncementMs = 100;

private:
    // Waits up to `ms` until `n` bytes are waiting on the line.
    void waitForBytes(int n, int ms);
    QString readSerialTokenText();
    QString tokenAfterMarker();
    QString frameToken();
    SendResult streamFile(const QByteArray &stream, Kind kind, bool last);
    SendResult awaitWriteOk(int polls, bool boardTookStream);
    void putSerial(const char *data, qsizetype n, bool keepPainting);
    void flushSerial();
    void drainSerial(bool keepPainting);
    qint64 serialAheadNs() const;

    LinkCore &m_core;
    QSerialPort *m_serial = nullptr;
    QElapsedTimer m_lineClock;   // the serial line's own time
    qint64 m_lineFreeNs = 0;     // when the bytes written so far have left the port
};

}   // namespace bl2
