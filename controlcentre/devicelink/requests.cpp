/*
 * Decides which requests are addressed to a crate by serial number, checks that number and builds
 * the operator's refusal text. The worker's RequestMode runs this check before queuing a request
 * and shows the refusal instead of posting.
 */
#include "requests.h"

namespace devicelink {

bool addressesCrate(Rq code)
{
    // Listed codes go to the crate of targetSerial. Any other code, Idle and OpenLine among them,
    // skips the serial check.
    switch (code) {
    case Rq::CurrentStates:
    case Rq::LoopQuery:
    case Rq::LoopSet:
    case Rq::SendFile:
    case Rq::LogStart:
    case Rq::LogStop:
    case Rq::LogPoll:
    case Rq::KitTest1:
    case Rq::KitTest2:
    case Rq::KitTest3:
    case Rq::Ethernet:
    case Rq::ReadConfig:
    case Rq::BoardTest:
    case Rq::Reserve:
        return true;
    default:
        return false;
    }
}

bool validSerial(const QString &serial)
{
    // The number must be exactly six ASCII digits: "012345" passes, while "12345", " 12345",
    // "12345a" and an empty string fail.
    if (serial.size() != 6)
        return false;
    for (QChar c : serial)
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return false;
    return true;
}

QString serialRefusal(const Request &r)
{
    // Blankness is judged after trimming. The name is shown trimmed, but the bad number is quoted
    // as given, so stray spaces stay visible.
    const QString crate = r.crateName.trimmed().isEmpty() ? QStringLiteral("Крейт")
                                                          : QStringLiteral("Крейт \"%1\"").arg(r.crateName.trimmed());
    const QString number = r.targetSerial.trimmed().isEmpty()
                               ? QStringLiteral("не имеет заводского номера")
                               : QStringLiteral("имеет заводской номер \"%1\", а не шесть цифр").arg(r.targetSerial);
    return crate + QLatin1Char(' ') + number + QStringLiteral(".\r\nКоманда не отправлена.");
}

}   // namespace devicelink
