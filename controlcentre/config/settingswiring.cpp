/*
 * Hands each crate settings window a poster or sender that turns its request into a TCOMThread
 * request, and connects the thread's transfer signals and the settings link's result signals back
 * to that window's slots. A null window is skipped entirely. The ethernet and read-config posters
 * answer their window with a failure themselves when the request is refused or the line is closed,
 * so neither window waits for a reply that will not come.
 */
#include "config/settingswiring.h"

#include "config/settingswindows.h"
#include "config/tfkraitpreferences.h"
#include "devicelink/requests.h"
#include "devicelink/settingslink.h"
#include "devicelink/tcomthread.h"

#include <QPointer>

namespace config {

void connectSettingsWindows(TCOMThread &thread, devicelink::SettingsLink &link, TfKraitPreferences *preferences,
                            TfEthSetup *ethernet, TfReadConfig *readConfig, TfViewReserve *reserve)
{
    using devicelink::Request;
    using devicelink::Rq;
    // Every lambda below captures the thread by raw pointer, so the thread must outlive each
    // window that keeps one of these posters or senders.
    TCOMThread *t = &thread;
    if (preferences) {
        preferences->setSender([t](const QString &serial, const QByteArray &image) {
            t->RequestMode(Request::transfer(serial, devicelink::TransferKind::Settings, 0, image));
        });
        QObject::connect(t, &TCOMThread::transferEnabled, preferences, &TfKraitPreferences::transferEnabled);
        QObject::connect(t, &TCOMThread::transferProgress, preferences, &TfKraitPreferences::transferProgress);
        QObject::connect(t, &TCOMThread::transferFinished, preferences, &TfKraitPreferences::transferFinished);
    }
    if (ethernet) {
        // The guarded pointer turns null when the window is destroyed, so the failure call-back
        // below is skipped instead of reaching a deleted window.
        QPointer<TfEthSetup> w(ethernet);
        ethernet->setPoster([t, w](int code, const QString &serial, const QByteArray &data) {
            Request r = Request::of(Rq(code), serial);
            r.data = data;
            // Without an open line the worker only reports it and the window would stay
            // disabled: it comes back at once.
            const bool open = t->lineOpen();
            // A request refused by RequestMode and one posted while the line is closed both end in
            // ethernetFinished(false).
            if ((!t->RequestMode(r) || !open) && w)
                w->ethernetFinished(false);
        });
        QObject::connect(&link, &devicelink::SettingsLink::ethernetFinished, ethernet, &TfEthSetup::ethernetFinished);
    }
    if (readConfig) {
        QPointer<TfReadConfig> w(readConfig);
        readConfig->setPoster([t, w](int code, const QString &serial, const QByteArray &) {
            const bool open = t->lineOpen();
            // A failed post is reported as a failed read with an empty image, the same slot the
            // settings link uses for a real reply.
            if ((!t->RequestMode(Request::of(Rq(code), serial)) || !open) && w)
                w->configRead(serial, false, QByteArray());
        });
        QObject::connect(&link, &devicelink::SettingsLink::readProgress, readConfig,
                         [w](int position, int maximum) {
                             // The position and maximum are passed on through the window's
                             // transferProgress with a first argument of 1.
                             if (w)
                                 w->transferProgress(1, position, maximum);
                         });
        QObject::connect(&link, &devicelink::SettingsLink::configRead, readConfig, &TfReadConfig::configRead);
    }
    if (reserve) {
        // RequestMode's result is not looked at: this window learns of a poll's outcome only
        // through reserveState.
        reserve->setPoster([t](int code, const QString &serial, const QByteArray &) {
            t->RequestMode(Request::of(Rq(code), serial));
        });
        QObject::connect(&link, &devicelink::SettingsLink::reserveState, reserve, &TfViewReserve::reserveState);
    }
}

} // namespace config
