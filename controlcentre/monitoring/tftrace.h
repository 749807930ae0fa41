#pragma once
#include "logwindow.h"

#include <memory>

class QCheckBox;
class QLineEdit;
namespace common {
class FormStorage;
}

// "Трассировка": the route control packets take to one crate, asked again and again by
// the device-link thread (request 102) while "Трассировка" is checked.
class TfTrace : public monitoring::LogWindow
{
    Q_OBJECT
public:
    explicit TfTrace(QWidget *parent = nullptr);
    ~TfTrace() override;

    QString target() const { return m_target; }
    bool validTarget() const { return m_valid; }
    bool saveTo(const QString &path) override;

    monitoring::LogView *lbTrace = nullptr;
    QLineEdit *eSerial = nullptr;   // "Заводской номер"
    QCheckBox *cbTrace = nullptr;   // "Трассировка"

public slots:
    void eSerialChange();
    void cbTraceClick();

protected:
    bool event(QEvent *e) override;
    void showEvent(QShowEvent *e) override;
    void hideEvent(QHideEvent *e) override;
    QString proposedFile() const override { return m_lastFile; }

private:
    void pushTrace();

    QString m_target;
    bool m_valid = false;
    QString m_lastFile;
    std::unique_ptr<common::FormStorage> m_storage;
};
