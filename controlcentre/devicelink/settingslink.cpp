#include "devicelink/settingslink.h"

#include "devicelink/signaltable.h"
#include "devicelink/tcomthread.h"

#include <QThread>

namespace devicelink {

namespace {

constexpr int resultOk = 10, resultTimeout = 11;
constexpr int cmdDone = 0x82, cmdBlock = 0x85, cmdReadHeader = 0x87, cmdReserve = 0x9C, cmdEthernet = 0xE0;
constexpr int blockSize = 128;
constexpr int settingsImageSize = 1024;
constexpr quint32 settingsReadAddress = 0x10000;
constexpr int reservePollPauseMs = 250;

const QString kNoLink = QStringLiteral("Нет связи с оборудованием.");
const QString kError = QStringLiteral("Ошибка");

void putLe(QByteArray &d, quint32 v, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        d.append(char((v >> (8 * i)) & 0xFF));
}

} // namespace

bool SettingsLink::fetchFile(TCOMThread &t, const QString &serial, int kind, quint32 address, int length,
                             QByteArray *out, const std::function<void(int, int)> &progress)
{
    QByteArray header;
    putLe(header, address, 4);
    header.append(char(kind));
    putLe(header, quint32(length), 4);
    const int res = t.SendPacket(serial, cmdReadHeader, header);
    if (res != resultOk || t.replyCommand() != cmdDone) {
        if (res == resultOk || res == resultTimeout)
            t.ReportMessage(kNoLink, kError, mbIconError);
        return false;
    }
    const QByteArray sumBytes = t.replyData();
    if (sumBytes.size() < 2)
        return false;
    const quint16 expected = quint16(quint8(sumBytes.at(0)) | (quint8(sumBytes.at(1)) << 8));
    const int blocks = (length + blockSize - 1) / blockSize;
    out->fill('\0', blocks * blockSize);
    for (int b = 0; b < blocks; ++b) {
        t.checkStop();
        QByteArray number;
        putLe(number, quint32(b), 2);
        const int r = t.SendPacket(serial, cmdBlock, number);
        const QByteArray data = t.replyData();
        // Every block carries 128 bytes, the last one too.
        if (r != resultOk || t.replyCommand() != cmdBlock || data.size() < blockSize) {
            t.ReportMessage(kNoLink, kError, mbIconError);
            return false;
        }
        out->replace(b * blockSize, blockSize, data.left(blockSize));
        if (progress)
            progress(b + 1, blocks);
    }
    quint32 sum = 0;
    for (int i = 0; i < length; ++i)
        sum += quint8(out->at(i));
    return quint16(sum & 0xFFFF) == expected;
}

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
            ok = fetchFile(t, r.targetSerial, 1, settingsReadAddress, settingsImageSize, &image,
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

} // namespace devicelink
