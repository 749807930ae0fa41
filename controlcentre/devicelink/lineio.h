#pragma once
#include <QByteArray>
#include <QString>
#include <memory>

class TCOMThread;

// The worker's end of the line: the serial port and the UDP socket (both created on the
// worker), and the frame exchanges over whichever the preferences choose for each frame.
class TLineIo
{
public:
    explicit TLineIo(TCOMThread &thread);
    ~TLineIo();

    bool openSerial(const QString &port, QString *error);
    void closeSerial();
    bool serialOpen() const;

    int sendPacket(const QString &dest, int command, const QByteArray &data, int timeout, int delay);
    void postPacket(const QString &dest, int command, const QByteArray &data);
    int receiveReply();
    int replyCommand() const;
    QByteArray replyData() const;

    // Block transfer of a file (request 9); reports its own outcome.
    void sendFile(const QString &dest, int kind, int address, const QByteArray &data);

    // Serial per-byte input time-out in force (written back at program end).
    int inputTimeout() const;

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};
