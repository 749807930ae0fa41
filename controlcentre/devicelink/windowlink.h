#pragma once
#include "devicelink/requests.h"

#include <QPointer>
#include <functional>

class QWidget;
class TCOMThread;

namespace devicelink {

class DiagnosticsLink;
class SettingsLink;

// Everything a window reaches the device link through: the worker (its queue and its
// signals) and the two signal sets of the requests it serves for the windows. A window
// takes what it needs in its attach(); any part may be null.
struct WindowLink
{
    WindowLink() = default;
    WindowLink(TCOMThread *t, DiagnosticsLink *d = nullptr, SettingsLink *s = nullptr)
        : thread(t), diagnostics(d), settings(s)
    {}

    TCOMThread *thread = nullptr;
    DiagnosticsLink *diagnostics = nullptr;
    SettingsLink *settings = nullptr;
    // Where requests go in place of the worker's queue (a recorder in tests).
    std::function<bool(const Request &)> post;

    // Posts a request; false when it was refused (a bad serial number, said already) or
    // there is nowhere to post it.
    bool send(const Request &r) const;
    // The line is open (true without a worker: nothing tells otherwise).
    bool lineOpen() const;
    bool connected() const { return thread || post; }
};

// A window that reaches the device link: the program hands the link to every window it
// created, once, through this.
class LinkedWindow
{
public:
    virtual ~LinkedWindow() = default;
    virtual void attach(const WindowLink &link) = 0;
};

// The rule of the windows that write into a crate with request 9: the window is disabled
// from the post until the worker reports the end of a transfer of its kind (the window's
// transferEnabled(kind, true)), so a second confirmed click cannot queue a second write.
// A refused post gives the window back at once.
bool postTransfer(const WindowLink &link, QWidget *window, const Request &r);

}   // namespace devicelink
