/*
 * Wires a board file window to the device-link thread through the thread's ui procedures. The
 * poster copies a send request into the thread's transfer fields and sets a shared flag, ours. The
 * enable and progress hooks act for this window only while that flag is set or the kind is a board
 * file kind, and pass every other call to the procedure they replaced.
 */
#include "boardfileslink.h"
#include "tfboardfiles.h"

#include "devicelink/tcomthread.h"

#include <QPointer>
#include <QProgressBar>
#include <cstring>
#include <memory>

namespace {
bool isBoardFileKind(int kind)
{
    // Any kind numbered from KindProgram to KindDebugAutomaton counts as a board file kind.
    return kind >= common::BoardFilesPanel::KindProgram && kind <= common::BoardFilesPanel::KindDebugAutomaton;
}
} // namespace

void connectBoardFiles(TfBoardFiles &window, TCOMThread &thread)
{
    QPointer<TfBoardFiles> w(&window);
    // True from the post of a transfer until the thread enables the window again, so
    // the progress procedures know the bar to drive.
    auto ours = std::make_shared<bool>(false);

    window.setPoster([&thread, ours](const TfBoardFiles::Request &r) {
        thread.setTargetSerial(r.targetSerial);
        if (r.code == TfBoardFiles::RequestSendFile) {
            // At most TransferBuffer's size is copied, and TransferLength records the number of
            // bytes actually copied.
            const int n = int(qMin<qsizetype>(r.buffer.size(), thread.TransferBuffer.size()));
            std::memcpy(thread.TransferBuffer.data(), r.buffer.constData(), size_t(n));
            thread.TransferKind = r.kind;
            thread.TransferAddress = r.address;
            thread.TransferLength = n;
            *ours = true;
        }
        thread.RequestMode(r.code);
    });

    // Each hook keeps the procedure it replaces and falls back to it. Calls for other kinds, and
    // calls after the window is destroyed, still reach the earlier handler.
    auto prevEnable = thread.ui.enableTransferWindow;
    thread.ui.enableTransferWindow = [w, ours, prevEnable](int kind, bool enabled) {
        if (isBoardFileKind(kind) && w) {
            w->setEnabled(enabled);
            // Re-enabling ends this window's transfer, so later progress calls go back to the
            // earlier procedures.
            if (enabled)
                *ours = false;
            return;
        }
        if (prevEnable)
            prevEnable(kind, enabled);
    };
    auto prevMax = thread.ui.progressMaximum;
    thread.ui.progressMaximum = [w, ours, prevMax](int m) {
        if (*ours && w)
            w->panel.ProgressBar1->setRange(0, qMax(0, m));
        else if (prevMax)
            prevMax(m);
    };
    auto prevPos = thread.ui.progressPosition;
    thread.ui.progressPosition = [w, ours, prevPos](int p) {
        if (*ours && w)
            w->panel.ProgressBar1->setValue(p);
        else if (prevPos)
            prevPos(p);
    };
    auto prevHost = thread.ui.loaderHost;
    thread.ui.loaderHost = [w, prevHost](QString *host) {
        // The window's own answer wins. Otherwise the earlier procedure is asked, and the result
        // is false when there is none.
        if (w && w->loaderHost(host))
            return true;
        return prevHost ? prevHost(host) : false;
    };
}
