/*
 * Posting helpers for windows: a request goes to the test hook when one is set, and to the
 * worker's queue otherwise.
 */
#include "devicelink/windowlink.h"

#include "devicelink/tcomthread.h"

#include <QWidget>

namespace devicelink {

bool WindowLink::send(const Request &r) const
{
    if (post)
        return post(r);
    return thread && thread->RequestMode(r);
}

bool WindowLink::lineOpen() const
{
    return !thread || thread->lineOpen();
}

bool postTransfer(const WindowLink &link, QWidget *window, const Request &r)
{
    // The window is disabled before the post, so no second click can slip in meanwhile.
    window->setEnabled(false);
    if (link.send(r))
        return true;
    window->setEnabled(true);
    return false;
}

}   // namespace devicelink
