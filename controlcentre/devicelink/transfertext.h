#pragma once
#include "common/messages.h"
#include "crateproto/transferreport.h"

#include <optional>

namespace devicelink {

// What the control centre's operator reads when a transfer or a read-back has ended so
// (the box of the worker's ReportMessage); nothing for a transfer the stop request ended.
std::optional<common::msg::Box> transferMessage(crateproto::TransferOutcome outcome,
                                                const QString &exceptionText = QString());

}   // namespace devicelink
