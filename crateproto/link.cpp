/*
 * Runs request/reply exchanges over whichever transport is current, stamping every request with
 * packet numbers and repeating it in passes. PostPacket builds a frame in the reply buffer, and
 * transmitBuilt renumbers it, sums it and sends it. ReceiveReply then lets the transport fill that
 * same buffer with the answer. SendPacket repeats this pair, picks a reply time-out for each pass
 * and accepts only a non-error reply from the addressed crate. Settings come from program.ini and
 * are written back only when the options allow it and the file is writable.
 */
#include "crateproto/link.h"

#include "common/inifile.h"

#include <cstring>

namespace crateproto {

LinkOptions LinkOptions::fileLoader()
{
    // The loaders accept a reply from any source, report the last pass's result, leave program.ini
    // untouched and use a fixed one-second UDP time-out.
    LinkOptions o;
    o.checkSource = false;
    o.resultOfLastPass = true;
    o.writeBackSettings = false;
    o.fixedUdpTimeoutMs = 1000;
    o.sweepBeforeTransfer = false;
    o.lastBlockWaitMs = 1000;
    o.stopOnErrorCodes = true;
    o.programLoadWaitMs = 0;
    return o;
}

CrateLink::CrateLink(const LinkOptions &options) : m_opt(options)
{}

int CrateLink::readInputTimeout(common::IniFile *ini, bool writeBack)
{
    // Without a settings file the default of 1000 ms is returned.
    return ini ? ini->readInteger(QStringLiteral("Port"), QStringLiteral("InputTimeout"), 1000, writeBack) : 1000;
}

int CrateLink::readSetting(const char *section, const char *key, int def)
{
    if (!m_ini)
        return def;
    return m_ini->readInteger(QLatin1String(section), QLatin1String(key), def,
                              m_opt.writeBackSettings && !m_ini->isReadOnly());
}

void CrateLink::writeSetting(const char *section, const char *key, int value)
{
    if (m_ini && m_opt.writeBackSettings && !m_ini->isReadOnly())
        m_ini->writeInteger(QLatin1String(section), QLatin1String(key), value);
}

Transport *CrateLink::currentTransport()
{
    // The stop flag is handed to each transport as it is picked, so a line chosen anew for every
    // frame still sees it.
    Transport *t = m_select ? m_select() : m_transport;
    if (t)
        t->setStopFlag(m_stop);
    return t;
}

void CrateLink::transmitBuilt(Transport *t, QByteArrayView destination, int size)
{
    // Transmitting takes a second packet number, so frames on the line run two apart.
    const quint32 n = m_counter.take();
    for (int i = 0; i < 4; ++i)
        m_reply[OffPacketNumber + i] = quint8(n >> (8 * i));
    // The sum is computed only after the new number is written, so it covers the number actually
    // sent.
    appendChecksum(m_reply, size);
    m_replySize = size + 2;
    // Without a transport the numbered frame stays in the buffer and nothing is sent.
    if (!t)
        return;
    if (UdpTarget *target = t->udpTarget(); target && m_resolver)
        m_resolver(QByteArray(destination.data(), destination.size()), *target);
    t->transmit(m_reply, m_replySize);
}

void CrateLink::PostPacket(QByteArrayView destination, Command command, QByteArrayView data)
{
    Transport *t = currentTransport();
    const int size = buildFrame(m_reply, code(command), m_counter.take(), destination, data);
    transmitBuilt(t, destination, size);
}

Result CrateLink::ReceiveReply()
{
    Transport *t = currentTransport();
    if (!t)
        return Result::Timeout;
    int size = 0;
    const Result r = t->receive(m_reply, &size, m_replyTimeout);
    // When nothing arrived, m_replySize keeps its earlier value.
    if (size > 0)
        m_replySize = size;
    return r;
}

Result CrateLink::SendPacket(QByteArrayView destination, Command command, QByteArrayView data, int timeoutMs,
                             int delayMs)
{
    // A PassCount of 0 or less makes no pass, and the result stays Timeout.
    const int passes = readSetting("SendPacket", "PassCount", 3);
    // The destination as the frame carries it (six characters, see buildFrame).
    QByteArray dest = QByteArray(destination.data(), qMin<qsizetype>(destination.size(), SerialLength));
    dest.append(QByteArray(SerialLength - dest.size(), '0'));
    // Example: "12" becomes "120000"; an empty destination becomes "000000" and accepts a reply
    // from any crate.
    const bool anyone = dest == anyCrate();
    Result result = Result::Timeout;
    for (int pass = 0; pass < passes; ++pass) {
        Transport *t = currentTransport();
        PostPacket(destination, command, data);
        UdpTarget *target = t ? t->udpTarget() : nullptr;
        // Order of precedence: the caller's value, then the fixed option, then LocalTimeout or
        // RemoteTimeout chosen by the target's isLocal.
        if (timeoutMs >= 1)
            m_replyTimeout = timeoutMs;
        else if (m_opt.fixedUdpTimeoutMs > 0)
            m_replyTimeout = m_opt.fixedUdpTimeoutMs;
        else if (target && target->isLocal)
            m_replyTimeout = readSetting("SendPacket", "LocalTimeout", 300);
        else
            m_replyTimeout = readSetting("SendPacket", "RemoteTimeout", 1000);
        if (delayMs > 0 && t)
            t->sleepMs(delayMs);
        const Result r = ReceiveReply();
        // A silent target counts as remote from then on, unless the resolver sets isLocal again
        // before the next transmission.
        if (r == Result::Timeout && target)
            target->isLocal = false;
        const FrameView reply = this->reply();
        const bool fromAddressed = !m_opt.checkSource || anyone || reply.source() == dest;
        // An error reply, or a reply from another crate, does not end the passes.
        if (r == Result::Ok && !reply.is(Reply::Error) && fromAddressed) {
            result = Result::Ok;
            break;
        }
        // With resultOfLastPass the last pass's own result is kept, and that is Ok for an error
        // reply or for a reply from another crate.
        result = m_opt.resultOfLastPass ? r : Result::NoValidReply;
    }
    writeSetting("SendPacket", "PassCount", passes);
    return result;
}

}   // namespace crateproto
