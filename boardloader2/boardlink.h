#pragma once
#include "ethernetlink.h"
#include "seriallink.h"

namespace bl2 {

// The version 2 loader protocol as the sequencer uses it: the Ethernet and the serial
// link over one core (memo, settings, progress, last message, restart of the board).
// No widgets: the output text goes to an OutputMemo, progress to a callback, and a
// failure that needs a message box leaves its text in lastMessage() for the caller to
// show.
class BoardLink : public LinkCore, public EthernetLink, public SerialLink
{
public:
    explicit BoardLink(OutputMemo *memo, const LinkSettings &settings = LinkSettings::load())
        : LinkCore(memo, settings), EthernetLink(static_cast<LinkCore &>(*this)),
          SerialLink(static_cast<LinkCore &>(*this))
    {}
};

}   // namespace bl2
