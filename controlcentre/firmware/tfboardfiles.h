#pragma once
#include "common/boardfilespanel.h"
#include "devicelink/requests.h"
#include "devicelink/windowlink.h"

#include <QDialog>
#include <QPointer>
#include <functional>
#include <memory>

namespace common {
class FormStorage;
}
class TCOMThread;

// "Администрирование": writes a factory number into the crate on the control centre's own
// line, and the main automata, a debug automaton or the control program into a crate
// named by its serial number. The window reads the files and hands the request to the
// device link, which does the exchange, drives the progress bar, disables the window
// while its transfer runs and reports the outcome.
class TfBoardFiles : public QDialog, public devicelink::LinkedWindow
{
    Q_OBJECT
public:
    // What the window asks the device link to do: request 5 (factory number) or 9 (a file).
    using Request = devicelink::Request;

    explicit TfBoardFiles(QWidget *parent = nullptr);
    ~TfBoardFiles() override;

    // The device link: requests go to its queue; its transfer signals of the board file
    // kinds enable the window again and drive the progress bar. Without one the buttons
    // read the files and post nothing.
    void attach(const devicelink::WindowLink &link) override;

    static common::BoardFilesPanel::Limits limits();

    // The address a transfer started here goes to over Ethernet: the one typed in Edit3
    // when it is a valid dotted quad, else empty (nothing is sent).
    QString loaderHost() const;

    // "-d" as the first parameter after the program name shows this window at start.
    static bool wantedAtStart(const QStringList &arguments);

    common::BoardFilesPanel panel;

signals:
    // The control centre's tray icon is hidden while this window is shown.
    void trayIconWanted(bool visible);

public slots:
    // The device link's transfer signals (the board file kinds).
    void transferEnabled(devicelink::TransferKind kind, bool enabled);
    void transferProgress(devicelink::TransferKind kind, const devicelink::Progress &progress);
    void FormCreate();
    void FormShow();
    void FormHide();
    void FormClose();
    void Button1Click();
    void Button2Click();
    void Button3Click();
    void Button4Click();

protected:
    void showEvent(QShowEvent *e) override;
    void hideEvent(QHideEvent *e) override;
    void closeEvent(QCloseEvent *e) override;

private:
    void writeFile(common::BoardFilesPanel::Kind kind);

    devicelink::WindowLink m_link;
    std::unique_ptr<common::FormStorage> m_storage;
};
