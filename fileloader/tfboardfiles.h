#pragma once
#include "common/boardfilespanel.h"
#include "common/messages.h"
#include "crateproto/link.h"
#include "crateproto/transport.h"

#include <QDialog>
#include <QElapsedTimer>
#include <memory>
#include <optional>

class QComboBox;
class QLabel;
class QRadioButton;
class QSpinBox;
class QStatusBar;

namespace common {
class FormStorage;
class IniFile;
}   // namespace common

// The standalone file loader's window: the same work as the control centre's board
// file window, on a line of its own (RS-232 or UDP), every exchange on this thread.
class TfBoardFiles : public QDialog
{
    Q_OBJECT
public:
    explicit TfBoardFiles(QWidget *parent = nullptr);
    ~TfBoardFiles() override;

    static common::BoardFilesPanel::Limits limits();
    // The control centre's "program.ini", read only: the program folder's own when the
    // loader is installed, else the one a folder above (the loader in a subfolder of the
    // control centre's folder).
    static QString controlCentreIni();
    static QString storageIni();
    // What the loader's operator reads when a transfer has ended; nothing after a stop.
    static std::optional<common::msg::Box> outcomeMessage(const crateproto::TransferReport &rep,
                                                          crateproto::TransferKind kind);

    // The exchange and transfer code with the loader's options (tests shorten waits).
    crateproto::CrateLink &link() { return m_link; }
    crateproto::SerialTransport &serial() { return m_serial; }
    crateproto::UdpTransport &udp() { return m_udp; }

    bool button1Warning() const { return m_button1Warning; }
    QString statusText(int panel) const;

    common::BoardFilesPanel panel;
    QRadioButton *RadioButton1;
    QRadioButton *RadioButton2;
    QComboBox *ComboBox1;
    QSpinBox *RxSpinEdit4;
    QLabel *Label4;   // "порт"
    QStatusBar *StatusBar1;

public slots:
    void FormCreate();
    void FormDestroy();
    void RadioButton1Click();
    void ComboBox1Change();
    void Button1Click();
    void Button2Click();
    void Button3Click();
    void Button4Click();

protected:
    void closeEvent(QCloseEvent *e) override;

private:
    void writeFile(common::BoardFilesPanel::Kind kind);
    void showSerialState();
    void setButton1(const QString &text, bool warning);
    void setWriteButtonsEnabled(bool on);
    void showElapsed();
    void redraw();

    crateproto::SerialTransport m_serial;
    crateproto::UdpTransport m_udp;
    crateproto::CrateLink m_link;
    std::unique_ptr<common::IniFile> m_settings;
    std::unique_ptr<common::FormStorage> m_storage;
    QLabel *m_panel0;
    QLabel *m_panel1;
    QElapsedTimer m_started;
    bool m_button1Warning = false;
    bool m_applying = false;
    QString m_triedPort;   // the port name last tried: a failed one is not retried by itself
};
