#pragma once
#include "logwindow.h"

#include <memory>

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
namespace common {
class FormStorage;
}

// "Контроль состояния канала": the signalling of one channel of one trunk as the crate
// reports it, captured by the device-link thread (requests 11, 13 and 12).
class TfLogView : public monitoring::LogWindow
{
    Q_OBJECT
public:
    explicit TfLogView(QWidget *parent = nullptr);
    ~TfLogView() override;

    bool capturing() const;
    bool saveTo(const QString &path) override;

    QLineEdit *eSerial = nullptr;     // "Зав.№"
    QComboBox *cbTrunk = nullptr;     // "Тракт"
    QComboBox *cbChannel = nullptr;   // "Канал"
    QPushButton *bStart = nullptr;    // "Старт" / "Стоп"
    monitoring::LogView *lbLog = nullptr;

public slots:
    void bStartClick();

protected:
    bool event(QEvent *e) override;
    void hideEvent(QHideEvent *e) override;

private:
    void setCapturing(bool on);
    void post(int code);

    std::unique_ptr<common::FormStorage> m_storage;
};
