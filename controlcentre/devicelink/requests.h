#pragma once
#include "crateproto/codes.h"
#include "crateproto/transferreport.h"

#include <QByteArray>
#include <QMetaType>
#include <QString>
#include <QVector>

// What windows ask of the device link, with the system's request numbers.
namespace devicelink {

enum class Rq : int {
    Idle = 0,            // the monitoring cycle runs on idle turns
    OpenLine = 1,        // open the line, identify the connection point, find the networks
    CurrentStates = 4,   // repeating: poll one crate for the current-states window, resets
    WriteSerial = 5,     // factory number into the crate at the connection point
    LoopQuery = 6,
    LoopSet = 7,
    SendFile = 9,        // block transfer of an image
    ClearJournal = 10,   // statistics journal clean-up
    LogStart = 11,
    LogStop = 12,
    LogPoll = 13,
    HideJournal = 14,   // alerts window "Очистить"
    KitTest1 = 15,
    KitTest2 = 16,
    KitTest3 = 17,
    Ethernet = 18,
    ReadConfig = 21,
    BoardTest = 22,
    Reserve = 23,
    Trace = 102,
};

// What an image sent with request 9 is (the crate stores it by its number), how far its
// transfer is and how it ended: the protocol's own types, named here for the windows.
using crateproto::Progress;
using crateproto::TransferKind;
using crateproto::TransferOutcome;

// One request with everything it needs. Windows fill it in and post it; the worker keeps
// its own copy, so nothing a window does afterwards reaches a request already posted.
struct Request
{
    Rq code = Rq::Idle;
    QString targetSerial;                     // crate addressed
    QString crateName;                        // its name, for the refusal of a bad serial number
    QVector<int> trunks;                      // current states: listed trunks, ascending
    QString resetMask;                        // current states: five '0'/'1', trunks to reset once
    TransferKind kind = TransferKind::None;   // request 9
    quint32 address = 0;                      // request 9
    QByteArray image;                         // request 9: the bytes to write (its size is the length)
    QByteArray data;                          // command data of the other requests

    static Request of(Rq code, const QString &serial = QString())
    {
        Request r;
        r.code = code;
        r.targetSerial = serial;
        return r;
    }
    // A copy that shares no text or byte buffer with this one. What a window posts goes
    // over whole: the window's widgets and the worker never release the same buffer.
    Request ownCopy() const
    {
        Request c = *this;
        c.targetSerial.detach();
        c.crateName.detach();
        c.trunks.detach();
        c.resetMask.detach();
        c.image.detach();
        c.data.detach();
        return c;
    }
    static Request transfer(const QString &serial, TransferKind kind, quint32 address, const QByteArray &image)
    {
        Request r = of(Rq::SendFile, serial);
        r.kind = kind;
        r.address = address;
        r.image = image;
        return r;
    }
};

// The request is sent to the crate of its targetSerial, which must then be exactly six
// decimal digits (a shorter or blank number would be padded into another crate's).
bool addressesCrate(Rq code);
bool validSerial(const QString &serial);
// The operator's message when a request is refused for its serial number.
QString serialRefusal(const Request &r);

}   // namespace devicelink

Q_DECLARE_METATYPE(devicelink::Request)
