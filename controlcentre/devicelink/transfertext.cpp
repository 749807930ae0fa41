/*
 * Maps each transfer outcome to the message box the operator reads, or to no box at all when none
 * is due.
 */
#include "devicelink/transfertext.h"

namespace devicelink {

std::optional<common::msg::Box> transferMessage(crateproto::TransferOutcome outcome, const QString &exceptionText)
{
    using common::msg::Box;
    using common::msg::Icon;
    using crateproto::TransferOutcome;
    const QString error = QStringLiteral("Ошибка");
    switch (outcome) {
    case TransferOutcome::Done:
        return Box{QStringLiteral("Данные записаны."), QStringLiteral("Готово"), Icon::None};
    case TransferOutcome::NoLink:
        return Box{QStringLiteral("Нет связи с оборудованием."), error, Icon::Error};
    case TransferOutcome::TooManyErrors:
        return Box{QStringLiteral("Много ошибок при передаче. Данные не записаны."), error, Icon::Error};
    case TransferOutcome::BadFileChecksum:
        return Box{QStringLiteral("Неверная контрольная сумма файла."), error, Icon::Error};
    case TransferOutcome::RomWriteError:
        return Box{QStringLiteral("Ошибка записи файла в ПЗУ платы."), error, Icon::Error};
    // Exception carries its own text, and an empty one falls back to a fixed generic text; its
    // caption names the transfer routine instead of the shared error title.
    case TransferOutcome::Exception:
        return Box{exceptionText.isEmpty() ? QStringLiteral("Неизвестное сообщение") : exceptionText,
                   QStringLiteral("SendFile"), Icon::None};
    // Aborted falls through to the empty result below, so a transfer that the stop request ended
    // shows no box.
    case TransferOutcome::Aborted:
        break;
    }
    return std::nullopt;
}

}   // namespace devicelink
