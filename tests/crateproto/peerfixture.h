#pragma once
// A program folder with a short-time-out "program.ini", a link on UDP loopback or on a
// pseudo-terminal, and a scripted peer on the other end.
#include "crateproto/link.h"
#include "common/inifile.h"
#include "scriptedpeer.h"

#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <memory>

struct LinkFixture
{
    enum Line { Udp, Pty };

    QTemporaryDir dir;
    std::unique_ptr<common::IniFile> ini;
    crateproto::UdpTransport udp;
    crateproto::SerialTransport serial;
    crateproto::CrateLink link;
    ScriptedPeer peer;
    Line line;

    explicit LinkFixture(Line l, const QByteArray &iniText = defaultIni(), bool readOnlyIni = false)
        : peer(l == Udp ? ScriptedPeer::Udp : ScriptedPeer::Pty), line(l)
    {
        QFile f(dir.filePath("program.ini"));
        if (f.open(QIODevice::WriteOnly))
            f.write(iniText);
        f.close();
        ini = std::make_unique<common::IniFile>(dir.filePath("program.ini"), readOnlyIni);
        link.setSettings(ini.get());
    }

    static QByteArray defaultIni()
    {
        return "[SendPacket]\r\nPassCount=3\r\nLocalTimeout=60\r\nRemoteTimeout=120\r\n"
               "[SendFile]\r\nPassCount=4\r\n[Port]\r\nInputTimeout=120\r\n";
    }

    // Starts the peer and points the link at it. The UDP destination comes from a
    // resolver that knows one crate network on 127.0.0.1.
    bool start(ScriptedPeer::Handler handler, QString *error)
    {
        if (!peer.start(std::move(handler), error))
            return false;
        if (line == Udp) {
            const quint16 port = peer.udpPort();
            link.setUdpResolver([port](const QByteArray &, crateproto::UdpTarget &t) {
                t.host = QStringLiteral("127.0.0.1");
                t.port = port;
            });
            link.setTransport(&udp);
            return true;
        }
        serial.setByteTimeout(crateproto::CrateLink::readInputTimeout(ini.get()));
        if (!serial.open(peer.ptyPath())) {
            if (error)
                *error = serial.errorString();
            return false;
        }
        link.setTransport(&serial);
        return true;
    }

    QString iniValue(const char *section, const char *key) const
    {
        return common::IniFile(dir.filePath("program.ini"), true).value(section, key, "<none>");
    }
};
