#pragma once
#include <QString>
#include <QStringList>
#include <QVector>
#include <functional>

// What the device-link thread hands to the windows. Every procedure here runs on the
// user-interface thread while the worker waits (TCOMThread::synchronize); the windows
// fill in the ones they serve. An empty procedure does nothing (a query gives its
// default).

// Values of one listed trunk for the current-states window.
struct TTrunkValues
{
    int trunk = 0;
    quint32 seconds = 0;
    int sync = 0, ssync = 0, csync = 0, crcsync = 0, crctx = 0, crcrx = 0;
};

struct TCurrentStatesData
{
    QVector<TTrunkValues> rows;   // in the order of the thread's trunk list
    QString sourceName;
};

enum class TTraySet { Normal, Fault };

struct TLinkUi
{
    // Read by the worker for every frame, on the worker itself: these two must be safe
    // to call from any thread (the preferences window keeps them so).
    std::function<bool()> interfaceIsSerial;    // preferences: "COM-порт" (default) or "Ethernet"
    std::function<QString()> portName;          // preferences: chosen port, blanks trimmed

    // Queries the worker makes before it uses the line.
    std::function<bool()> monitoringAllowed;    // tray icon visible, no editing window shown
    // Board file loading window visible and disabled: the address typed there (may be
    // empty). Returns false when the normal lookup applies.
    std::function<bool(QString *host)> loaderHost;

    // Procedures.
    std::function<void(TTraySet, bool cycling)> trayIcon;
    std::function<bool()> trayCycling;
    std::function<void(bool)> trayReacts;       // the tray icon reacts to the mouse
    std::function<void()> closeSplash;
    std::function<void(const QStringList &)> showNetworks;
    std::function<void()> alert;
    std::function<void(const TCurrentStatesData &)> currentStatesUpdate;
    std::function<void()> currentStatesHide;
    std::function<void()> journalChanged;       // re-read the journal browse
    // Transfers (request 9): enable or disable the window of a transfer kind, and the
    // progress indicator of the window that started it.
    std::function<void(int kind, bool enabled)> enableTransferWindow;
    std::function<void(int maximum)> progressMaximum;
    std::function<void(int position)> progressPosition;
};
