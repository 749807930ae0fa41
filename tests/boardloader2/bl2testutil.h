/*
 * Shared helpers of the board loader tests. They find free loopback ports, make repeatable byte
 * patterns and write files. Boxes replaces the message box responder while it lives, so each box
 * is recorded and answered Ok without a user.
 */
#pragma once
#include "common/messages.h"
#include "common/programfolder.h"
#include "common/inifile.h"

#include <QFile>
#include <QRandomGenerator>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QUdpSocket>
#include <QVector>

namespace bl2test {

// A UDP port p on 127.0.0.1 with TCP port p + 10 free too (the board's file port).
inline quint16 freePortPair()
{
    // Up to 200 random tries in 20000..59999; the sockets close after each try, so the ports were
    // free only when checked, and 0 means none was found.
    for (int i = 0; i < 200; ++i) {
        const quint16 p = quint16(QRandomGenerator::global()->bounded(20000, 60000));
        QUdpSocket u;
        QTcpServer t;
        QUdpSocket any;
        if (u.bind(QHostAddress::LocalHost, p) && any.bind(QHostAddress::AnyIPv4, p + 1)
            && t.listen(QHostAddress::LocalHost, quint16(p + 10)))
            return p;
    }
    return 0;
}

inline QByteArray pattern(qsizetype n, int seed)
{
    QByteArray a(n, 0);
    // The same n and seed always give the same bytes; each byte is bits 16..23 of one linear
    // congruential step.
    quint32 x = quint32(seed) * 2654435761u + 1;
    for (qsizetype i = 0; i < n; ++i) {
        x = x * 1103515245u + 12345u;
        a[i] = char(x >> 16);
    }
    return a;
}

inline bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

// Records every message box and answers Ok.
struct Boxes
{
    QVector<common::msg::Box> seen;
    Boxes()
    {
        common::msg::setResponder([this](const common::msg::Box &b) {
            seen.append(b);
            return common::msg::Answer::Ok;
        });
    }
    ~Boxes() { common::msg::setResponder({}); }
    QStringList texts() const
    {
        QStringList t;
        for (const auto &b : seen)
            t << b.text;
        return t;
    }
};

}   // namespace bl2test
