#pragma once
#include <QWidget>
#include <memory>

class QPushButton;
class QLabel;
class QTableView;
class QToolButton;
class Tdm;

namespace common {
class FormStorage;
}
namespace shell {
class Tray;
}

// "Сети": the networks of the database. Hidden most of the time: the program sits in the
// tray. Where the desktop has no notification area this window stands in for the tray
// icon: it is shown at start, carries the tray menu on its "Меню" button, stays shown
// while the program "sits in the tray", and closing it asks like "Выход".
class TfNets : public QWidget
{
    Q_OBJECT
public:
    TfNets(shell::Tray *tray, QWidget *parent = nullptr);
    ~TfNets() override;

    // Shows the networks of the data module (after it has opened).
    void setData(Tdm *dm);
    Tdm *dm() const { return m_dm; }
    // Restores and later saves the window's place ("Shell.ini", section "Nets").
    void restorePlacement();
    void savePlacement();

public slots:
    void Button1Click();   // "Настройка": the crate list of the selected network
    void RxDBGrid1DblClick();
    void addNet();      // Insert in the grid
    void deleteNet();   // Ctrl+Delete in the grid
    // The status line says whether the crates are being watched now.
    void setMonitoringRunning(bool running);

signals:
    // "Настройка" for the current network: the crate list takes this window's place.
    void crateListRequested();
    // Closed while the window stands in for the tray icon: the program asks "Выход".
    void exitRequested();

protected:
    void showEvent(QShowEvent *e) override;
    void hideEvent(QHideEvent *e) override;
    void closeEvent(QCloseEvent *e) override;
    void changeEvent(QEvent *e) override;
    bool eventFilter(QObject *o, QEvent *e) override;

private:
    void updateButton();
    void updateStatus();

    shell::Tray *m_tray;
    Tdm *m_dm = nullptr;
    std::unique_ptr<common::FormStorage> m_storage;
    QTableView *RxDBGrid1;
    QPushButton *Button1;
    QToolButton *MenuButton;
    QLabel *StatusLabel;
    bool m_monitoring = false;
};
