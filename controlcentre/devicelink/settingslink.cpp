#include "devicelink/settingslink.h"

#include "devicelink/signaltable.h"
#include "devicelink/tcomthread.h"

#include <QThread>

namespace devicelink {

namespace {

constexpr int resultOk = 10, resultTimeout = 11;
constexpr int cmdReserve = 0x9C, cmdEthernet = 0xE0;
constexpr int settingsImageSize = 1024;
constexpr quint32 settingsReadAddress = 0x10000;
constexpr int reservePollPauseMs = 250;

const QString kError = QStringLiteral("Ошибка");

}   // namespace

SettingsLink::SettingsLink(TCOMThread &thread, QObject *parent) : QObject(parent)
{
    new SignalTableGrower(this);   // windows connect while the worker emits
    thread.setHandler(Rq::Ethernet, [this](TCOMThread &t, const Request &r) {
        const int res = t.SendPacket(r.targetSerial, cmdEthernet, r.data, 1000);
        if (res == resultOk)
            t.ReportMessage(QStringLiteral("Настройки Ethernet успешно записаны."), QStringLiteral("Готово"), mbNoIcon);
        else
            t.ReportMessage(QStringLiteral("Нет обмена с оборудованием."), kError, mbIconError);
        emit ethernetFinished(res == resultOk);
    });
    thread.setHandler(Rq::ReadConfig, [this](TCOMThread &t, const Request &r) {
        QByteArray image;
        bool ok = false;
        try {
            ok = t.fetchFile(r.targetSerial, 1, settingsReadAddress, settingsImageSize, &image,
                             [this](int position, int maximum) { emit readProgress(position, maximum); });
        } catch (...) {
            emit configRead(r.targetSerial, false, QByteArray());
            throw;
        }
        if (!ok)
            t.ReportMessage(QStringLiteral("Не удалось считать конфигурацию!"), kError, mbIconError);
        emit configRead(r.targetSerial, ok, ok ? image.left(settingsImageSize) : QByteArray());
    });
    thread.setHandler(Rq::Reserve, [this](TCOMThread &t, const Request &r) {
        if (!t.lineOpen()) {
            t.checkStop();
            QThread::msleep(200);
            return;
        }
        const int res = t.SendPacket(r.targetSerial, cmdReserve);
        const bool answered = res == resultOk && t.replyCommand() == cmdReserve;
        emit reserveState(!answered, answered ? t.replyData() : QByteArray());
        // A crate that answers at once would otherwise be asked thousands of times a second.
        if (answered)
            QThread::msleep(reservePollPauseMs);
    });
}

}   // namespace devicelink
