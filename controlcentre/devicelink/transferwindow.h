#pragma once
#include "devicelink/tcomthread.h"
#include "devicelink/windowlink.h"

namespace devicelink {

// A window that writes into a crate with request 9 moves to the worker of link: the
// signals of the worker it had are let go, and the new worker's transfer signals go to
// the window's transferEnabled, transferProgress and (where it has one) transferFinished.
template <class Window>
void attachTransferWindow(Window *window, WindowLink &kept, const WindowLink &link)
{
    if (kept.thread)
        QObject::disconnect(kept.thread, nullptr, window, nullptr);
    kept = link;
    if (!link.thread)
        return;
    QObject::connect(link.thread, &TCOMThread::transferEnabled, window, &Window::transferEnabled);
    QObject::connect(link.thread, &TCOMThread::transferProgress, window, &Window::transferProgress);
    if constexpr (requires { &Window::transferFinished; })
        QObject::connect(link.thread, &TCOMThread::transferFinished, window, &Window::transferFinished);
}

}   // namespace devicelink
