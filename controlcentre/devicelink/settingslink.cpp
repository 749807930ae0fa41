/*
 * Registers worker handlers for the Ethernet-settings, configuration-read and reservation requests
 * and turns their outcomes into signals. Each handler runs inside a worker turn and talks to the
 * crate through the thread's packet calls. Construction must precede the thread start, since
 * handlers and the signal table are set up here.
 */
#include "devicelink/settingslink.h"

#include "devicelink/signaltable.h"
#include "devicelink/tcomthread.h"

#include <QThread>

namespace devicelink {

namespace {

using crateproto::Command;
using crateproto::Result;

constexpr int settingsImageSize = 1024;
constexpr quint32 settingsReadAddress = 0x10000;
constexpr int reservePollPauseMs = 250;

const QString kError = QStringLiteral("Ошибка");

}   // namespace

SettingsLink::SettingsLink(TCOMThread &thread, QObject *parent) : QObject(parent)
{
    new SignalTableGrower(this);   // windows connect while the worker emits
    thread.setHandler(Rq::Ethernet, [this](TCOMThread &t, const Request &r) {
        const bool ok = t.SendPacket(r.targetSerial, Command::Ethernet, r.data, 1000) == Result::Ok;
        if (ok)
            t.ReportMessage(QStringLiteral("Настройки Ethernet успешно записаны."), QStringLiteral("Готово"),
                            common::msg::Icon::None);
        else
            t.ReportMessage(QStringLiteral("Нет обмена с оборудованием."), kError, common::msg::Icon::Error);
        emit ethernetFinished(ok);
    });
    thread.setHandler(Rq::ReadConfig, [this](TCOMThread &t, const Request &r) {
        QByteArray image;
        bool ok = false;
        try {
            // The image is cut to 1024 bytes when the signal is emitted, so a longer fetch still
            // yields the documented size.
            ok = t.fetchFile(r.targetSerial, TransferKind::Settings, settingsReadAddress, settingsImageSize, &image,
                             [this](const crateproto::Progress &p) { emit readProgress(p); });
        } catch (...) {
            emit configRead(r.targetSerial, false, QByteArray());
            throw;
        }
        if (!ok)
            t.ReportMessage(QStringLiteral("Не удалось считать конфигурацию!"), kError, common::msg::Icon::Error);
        emit configRead(r.targetSerial, ok, ok ? image.left(settingsImageSize) : QByteArray());
    });
    thread.setHandler(Rq::Reserve, [this](TCOMThread &t, const Request &r) {
        // Request 23 needs no open line. Without one it only checks for a stop, which throws
        // LinkAbort, and pauses 200 ms so the repeating request does not spin.
        if (!t.lineOpen()) {
            t.checkStop();
            QThread::msleep(200);
            return;
        }
        // An answer counts only if the send succeeds and the reply carries the reservation
        // command. The reply bytes are sent only then.
        const bool answered =
            t.SendPacket(r.targetSerial, Command::Reservation) == Result::Ok && t.replyIs(Command::Reservation);
        emit reserveState(!answered, answered ? t.replyData() : QByteArray());
        // A crate that answers at once would otherwise be asked thousands of times a second.
        if (answered)
            QThread::msleep(reservePollPauseMs);
    });
}

}   // namespace devicelink
