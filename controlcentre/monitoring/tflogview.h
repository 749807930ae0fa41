#pragma once
#include <QDialog>
#include <QPointer>
#include <memory>

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class TCOMThread;
namespace common { class FormStorage; }
namespace devicelink { class DiagnosticsLink; }

namespace monitoring {
class LogLines;
class LogView;
}

// "Контроль состояния канала": the signalling of one channel of one trunk as the crate
// reports it, captured by the device-link thread (requests 11, 13 and 12).
class TfLogView : public QDialog
{
    Q_OBJECT
public:
    explicit TfLogView(QWidget *parent = nullptr);
    ~TfLogView() override;

    void setLink(TCOMThread *thread, devicelink::DiagnosticsLink *link);
    monitoring::LogLines *lines() const { return m_lines; }
    bool capturing() const;
    // Writes the saved-log file; false (and the error box) when it fails.
    bool saveTo(const QString &path);

    QLineEdit *eSerial = nullptr;     // "Зав.№"
    QComboBox *cbTrunk = nullptr;     // "Тракт"
    QComboBox *cbChannel = nullptr;   // "Канал"
    QPushButton *bStart = nullptr;    // "Старт" / "Стоп"
    monitoring::LogView *lbLog = nullptr;
    QPushButton *bClear = nullptr;    // "Очистить"
    QPushButton *bSave = nullptr;     // "Сохранить"

public slots:
    void bStartClick();
    void bClearClick();
    void bSaveClick();

protected:
    bool event(QEvent *e) override;
    void closeEvent(QCloseEvent *e) override;

private:
    void setCapturing(bool on);
    void post(int code);
    void addLines(const QStringList &lines);

    QPointer<TCOMThread> m_thread;
    monitoring::LogLines *m_lines = nullptr;
    std::unique_ptr<common::FormStorage> m_storage;
};
