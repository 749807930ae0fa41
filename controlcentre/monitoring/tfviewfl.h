#pragma once
#include "devicelink/windowlink.h"
#include "devicelink/diagtext.h"

#include <QDateTime>
#include <QDialog>
#include <QPointer>
#include <array>
#include <memory>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;
class QTimer;
class TCOMThread;
namespace common {
class FormStorage;
}
namespace devicelink {
class DiagnosticsLink;
}

// "Тестирование платы К7-ДМ-ЦП": a bit-error test on up to four kits of a line board,
// one request 22 of the device-link thread per start, write, clear and timer tick.
class TfViewFL : public QDialog, public devicelink::LinkedWindow
{
    Q_OBJECT
public:
    explicit TfViewFL(QWidget *parent = nullptr);
    ~TfViewFL() override;

    void attach(const devicelink::WindowLink &link) override;
    bool running() const;
    // The six request bytes with a clear mask.
    QByteArray requestBytes(quint8 clearMask) const;
    // The display refresh with a reply's data part, as of `now`.
    void showReply(const QByteArray &reply, const QDateTime &now);
    // Start time of a kit (tests look at it).
    QDateTime startTime(int kit) const { return m_start[size_t(kit)]; }

    struct Kit
    {
        QCheckBox *cbTest = nullptr;          // "Тест"
        QComboBox *cbBoardMode = nullptr;     // "Режим К7-ДМ-ЦП": "заворот" / "ПСП"
        QComboBox *cbDigitalMode = nullptr;   // "Цифровой режим"
        QPushButton *bSpeed = nullptr;        // "Скорость"
        std::array<QLabel *, 3> leds{};       // "Потеря", "Все \"1\"", "Все \"0\""
        QLabel *lErrors = nullptr;            // "К-во ош."
        QLabel *lTime = nullptr;              // "Время"
        QLabel *lRatio = nullptr;             // "Коэфф."
        QPushButton *bClear = nullptr;        // clear of this kit
    };
    std::array<Kit, 4> kits;
    QLineEdit *eSerial = nullptr;
    QSpinBox *seSlot = nullptr;
    QPushButton *bStart = nullptr;   // "Старт" / "Стоп"
    QPushButton *bWrite = nullptr;   // "Запись"
    QPushButton *bClearAll = nullptr;
    QTimer *Timer1 = nullptr;

public slots:
    void bStartClick();
    void bWriteClick();
    void bClearClick(int kit);   // 0..3, -1: all
    void bSpeedClick(int kit);
    void Timer1Timer();

protected:
    void hideEvent(QHideEvent *e) override;

private:
    void setRunning(bool on);
    void post(quint8 clearMask);

    QPointer<TCOMThread> m_thread;
    std::array<QDateTime, 4> m_start;
    std::unique_ptr<common::FormStorage> m_storage;
};
