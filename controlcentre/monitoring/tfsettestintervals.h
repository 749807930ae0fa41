#pragma once
#include "devicelink/windowlink.h"
#include "devicelink/diagtext.h"

#include <QDialog>
#include <QPointer>
#include <array>
#include <memory>

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;
class TCOMThread;
namespace common {
class FormStorage;
}
namespace devicelink {
class DiagnosticsLink;
}

// The kit-number dialog: "Укажите номер комплекта:", 0..127.
class TfSelCompl : public QDialog
{
    Q_OBJECT
public:
    explicit TfSelCompl(QWidget *parent = nullptr);
    ~TfSelCompl() override;
    QSpinBox *seKit = nullptr;
    QPushButton *bOk = nullptr;   // "Записать"

private:
    std::unique_ptr<common::FormStorage> m_storage;
};

// "Тестирование комплектов плат": up to two kits of a crate put into test, their keys
// written and their sensors read (requests 15, 16, 17 of the device-link thread).
class TfSetTestIntervals : public QDialog, public devicelink::LinkedWindow
{
    Q_OBJECT
public:
    explicit TfSetTestIntervals(QWidget *parent = nullptr);
    ~TfSetTestIntervals() override;

    void attach(const devicelink::WindowLink &link) override;
    // What the requests carry now.
    devicelink::diag::KitParams params() const;
    // The kit-number dialog's outcome for a group (-1: cancelled); posts request 16.
    void setKit(int group, int kit);

    struct Group
    {
        QGroupBox *box = nullptr;            // "Комплект 1" / "Комплект 2"
        QPushButton *bKit = nullptr;         // kit number or "---"
        QCheckBox *cbWrite = nullptr;        // "Прописать ключи"
        QGroupBox *keysBox = nullptr;        // "Ключи"
        std::array<QComboBox *, 6> keys{};   // "Ключ0 (SD0)" ... "0"/"1"
        std::array<QLabel *, 3> sensors{};   // "Датчик 0" ... values
    };
    std::array<Group, 2> groups;
    QLineEdit *eSerial = nullptr;        // "Заводской номер устройства:"
    QPushButton *bWriteRead = nullptr;   // "Записать и/или считать данные"
    QLabel *lBusy = nullptr;             // red circle

public slots:
    void bWriteReadClick();
    void bKitClick(int group);

protected:
    void showEvent(QShowEvent *e) override;
    void hideEvent(QHideEvent *e) override;

private:
    void serialRule();
    void writeRule(int group);
    void post(int code);
    void showSensors(int group, int bits);

    QPointer<TCOMThread> m_thread;
    std::unique_ptr<common::FormStorage> m_storage;
};
