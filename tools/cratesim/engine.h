#pragma once
// The simulator's input and output, living in the simulator's thread: one UDP socket
// per endpoint and one pseudo-terminal master per network that asks for it.
#include "crateproto/frame.h"

#include <QObject>
#include <QString>

#include <memory>
#include <vector>

class QUdpSocket;
class QSocketNotifier;

namespace cratesim {

class Model;

class Engine : public QObject
{
    Q_OBJECT
public:
    explicit Engine(Model *model);
    ~Engine() override;

public slots:
    // Opens everything the model's networks ask for; fills in the ports and paths.
    bool open(QString *error);
    void close();

private:
    struct Udp
    {
        QUdpSocket *socket = nullptr;
        int net = 0;
        int crate = -1;   // -1: the network's entry endpoint
    };
    struct Pty
    {
        int master = -1;
        int heldSlave = -1;   // keeps the line up while no client has the slave open
        int net = 0;
        QSocketNotifier *reader = nullptr;
        QSocketNotifier *writer = nullptr;
        crateproto::SerialDecoder decoder;
        QByteArray outbox;
        QString link;
    };

    bool openPty(int net, QString *error);
    void readUdp(Udp &u);
    void readPty(Pty &p);
    void flushPty(Pty &p);
    void writePty(Pty &p, const QByteArray &frame);

    Model *m_model;
    std::vector<std::unique_ptr<Udp>> m_udp;
    std::vector<std::unique_ptr<Pty>> m_ptys;
};

}   // namespace cratesim
