#pragma once
#include <QDialog>
#include <QPointer>
#include <memory>

class QCheckBox;
class QLineEdit;
class QPushButton;
class TCOMThread;
namespace common { class FormStorage; }
namespace devicelink { class DiagnosticsLink; }
namespace monitoring {
class LogLines;
class LogView;
}

// "Трассировка": the route control packets take to one crate, asked again and again by
// the device-link thread (request 102) while "Трассировка" is checked.
class TfTrace : public QDialog
{
    Q_OBJECT
public:
    explicit TfTrace(QWidget *parent = nullptr);
    ~TfTrace() override;

    void setLink(TCOMThread *thread, devicelink::DiagnosticsLink *link);
    monitoring::LogLines *lines() const { return m_lines; }
    QString target() const { return m_target; }
    bool validTarget() const { return m_valid; }
    bool saveTo(const QString &path);

    monitoring::LogView *lbTrace = nullptr;
    QLineEdit *eSerial = nullptr;     // "Заводской номер"
    QCheckBox *cbTrace = nullptr;     // "Трассировка"
    QPushButton *bClear = nullptr;    // "Очистить"
    QPushButton *bSave = nullptr;     // "Сохранить"

public slots:
    void eSerialChange();
    void cbTraceClick();
    void bClearClick();
    void bSaveClick();

protected:
    bool event(QEvent *e) override;
    void showEvent(QShowEvent *e) override;
    void closeEvent(QCloseEvent *e) override;

private:
    void pushTrace();
    void addLines(const QStringList &lines);

    QPointer<TCOMThread> m_thread;
    QPointer<devicelink::DiagnosticsLink> m_link;
    monitoring::LogLines *m_lines = nullptr;
    QString m_target;
    bool m_valid = false;
    QString m_lastFile;
    std::unique_ptr<common::FormStorage> m_storage;
};
