#pragma once
#include "config/settingsrules.h"
#include "devicelink/windowlink.h"

#include <QByteArray>
#include <QColor>
#include <QDialog>
#include <functional>
#include <memory>

class QCheckBox;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QSpinBox;
class QTableWidget;
class Tdm;

namespace common {
class FormStorage;
}

// "Настройки Ethernet": the crate's IP address, gateway, subnet mask and port, stored in
// the crate row and written into the crate (request 18, command 224).
class TfEthSetup : public QDialog, public devicelink::LinkedWindow
{
    Q_OBJECT
public:
    explicit TfEthSetup(Tdm *dm, QWidget *parent = nullptr);
    ~TfEthSetup() override;
    void attach(const devicelink::WindowLink &link) override;

    QLineEdit *Edit1;      // "IP адрес"
    QLineEdit *Edit2;      // "Шлюз"
    QLineEdit *Edit3;      // "Маска подсети"
    QSpinBox *SpinEdit1;   // "Номер порта"
    QPushButton *Button1;

public slots:
    void FormShow();
    void Button1Click();
    // The device link finished request 18 (whatever its outcome).
    void ethernetFinished(bool ok);

signals:
    // The crate row changed in the database (the crate lists re-read it).
    void kraitsStored();

protected:
    void showEvent(QShowEvent *e) override;
    void done(int r) override;

private:
    bool store();

    Tdm *m_dm;
    devicelink::WindowLink m_link;
    std::unique_ptr<common::FormStorage> m_storage;
};

// "Считать настройки": reads the crate's settings image back and takes the trunk flags,
// board types and noise suppressors over into the crate row (request 21).
class TfReadConfig : public QDialog, public devicelink::LinkedWindow
{
    Q_OBJECT
public:
    explicit TfReadConfig(Tdm *dm, QWidget *parent = nullptr);
    void attach(const devicelink::WindowLink &link) override;

    QCheckBox *CheckBox1;   // "Конфигурация"
    QCheckBox *CheckBox2;   // "Матрица каналов"
    QProgressBar *ProgressBar1;
    QPushButton *Button1;   // "Считать"

public slots:
    void Button1Click();
    void readProgress(const devicelink::Progress &progress);
    // The device link's read: ok with the 1024 bytes, or a failure it has reported.
    void configRead(const QString &serial, bool ok, const QByteArray &image);

signals:
    void kraitsStored();

private:
    Tdm *m_dm;
    devicelink::WindowLink m_link;
};

// "Резервирование": which trunks of the crate are protected by a reserve trunk and,
// live, which of them run on their reserve (request 23, repeating while shown).
class TfViewReserve : public QDialog, public devicelink::LinkedWindow
{
    Q_OBJECT
public:
    explicit TfViewReserve(Tdm *dm, QWidget *parent = nullptr);
    void attach(const devicelink::WindowLink &link) override;
    // The alarm and normal-state colours of the program preferences (default red, green).
    std::function<QColor(bool alarm)> colourOf;

    QTableWidget *StringGrid1;
    QPushButton *Button1;   // "Закрыть"

    config::ReserveCells cells() const { return m_cells; }

public slots:
    void FormShow();
    void Button1Click();
    // A reservation-state poll ended: noExchange when the crate gave no valid answer.
    void reserveState(bool noExchange, const QByteArray &reply);

protected:
    void showEvent(QShowEvent *e) override;
    void hideEvent(QHideEvent *e) override;

private:
    Tdm *m_dm;
    devicelink::WindowLink m_link;
    config::ReserveCells m_cells;
};
