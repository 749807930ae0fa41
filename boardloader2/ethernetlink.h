#pragma once
#include "linkcore.h"

#include <QHostAddress>

class QUdpSocket;
class QTcpSocket;

namespace bl2 {

// The loader's Ethernet: the command socket (UDP), the file connection (TCP to the
// board's port + 10) and the security socket of the presence beacons.
class EthernetLink
{
public:
    explicit EthernetLink(LinkCore &core) : m_core(core) {}
    ~EthernetLink();
    EthernetLink(const EthernetLink &) = delete;
    EthernetLink &operator=(const EthernetLink &) = delete;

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

    bool OpenSecuritySocket();
    void CloseSecuritySocket();
    bool securitySocketOpen() const { return m_security != nullptr; }
    void SendBeacon();
    bool ReceiveBeacon();
    QHostAddress ownAddress() const { return m_ownAddr; }
    QHostAddress foreignAddress() const { return m_foreignAddr; }

    // After a lost file connection: how long the command socket is watched for the
    // board's announcement (a board that restarted).
    static constexpr int RestartWatchPolls = 100;

private:
    QString walkBlock(const QByteArray &data, bool frames);
    bool reconnectAfterRepeat();
    QString receiveUdpNoting(int n);
    void noteToken(const QString &token);
    bool watchForRestart();
    SendResult sendPackets(const QVector<FilePacket> &packets, Kind kind, bool last, bool prepare);

    LinkCore &m_core;
    QUdpSocket *m_cmd = nullptr;
    QTcpSocket *m_file = nullptr;
    QUdpSocket *m_security = nullptr;
    QHostAddress m_boardAddr;
    quint16 m_boardPort = 0;
    QHostAddress m_ownAddr;
    QHostAddress m_foreignAddr;
    bool m_wellWriteSeen = false;
    bool m_imageDone = false;   // the last packet of the image being sent was acknowledged
    int m_owedWellWrites = 0;   // confirmations owed by earlier images of this load
};

}   // namespace bl2
