#pragma once
#include "common/boardfilespanel.h"

#include <QDialog>
#include <functional>
#include <memory>

namespace common {
class FormStorage;
}

// "Администрирование": writes a factory number into the crate on the control centre's own
// line, and the main automata, a debug automaton or the control program into a crate
// named by its serial number. The window reads the files and hands the request to the
// device link, which does the exchange, drives the progress bar, disables the window
// while its transfer runs and reports the outcome.
class TfBoardFiles : public QDialog
{
    Q_OBJECT
public:
    // What the window asks the device link to do.
    struct Request
    {
        int code = 0;          // 5 factory number, 9 send file
        QString targetSerial;
        int kind = 0;          // TransferKind of request 9
        int address = 0;
        QByteArray buffer;     // the bytes for TransferBuffer; its size is TransferLength
    };
    using Poster = std::function<void(const Request &)>;

    enum : int { RequestWriteSerial = 5, RequestSendFile = 9 };

    explicit TfBoardFiles(QWidget *parent = nullptr);
    ~TfBoardFiles() override;

    // The device link's entry. Without one the buttons read the files and post nothing.
    void setPoster(Poster poster);
    bool hasPoster() const { return bool(m_poster); }

    static common::BoardFilesPanel::Limits limits();

    // For the device link while it addresses datagrams: false when no transfer started
    // here runs (the normal lookup applies); otherwise the address typed in Edit3 when
    // it is a valid dotted quad, else an empty host.
    bool loaderHost(QString *host) const;

    // "-d" as the first parameter after the program name shows this window at start.
    static bool wantedAtStart(const QStringList &arguments);

    common::BoardFilesPanel panel;

Q_SIGNALS:
    // The control centre's tray icon is hidden while this window is shown.
    void trayIconWanted(bool visible);

public Q_SLOTS:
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

    Poster m_poster;
    std::unique_ptr<common::FormStorage> m_storage;
};
