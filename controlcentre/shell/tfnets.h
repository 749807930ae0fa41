#pragma once
#include <QIcon>
#include <QPointer>
#include <QStringList>
#include <QVector>
#include <QWidget>
#include "shell/tfsplash.h"
#include <memory>
#include <optional>

class QAction;
class QMenu;
class QPushButton;
class QSystemTrayIcon;
class QTableView;
class QTimer;
class QToolButton;
class SingleInstance;
class TCOMThread;
class Tdm;
class TfPreferences;


namespace common {
class FormStorage;
class IniFile;
}

// "Сети": the networks of the database, and the owner of everything the control centre
// runs — the tray icon with its menu, the splash window, the configuration data module,
// every other window and the device-link thread. Hidden most of the time: the program
// sits in the tray.
//
// Where the desktop has no notification area, the networks window stands in for the
// tray icon: it is shown at start, carries the tray menu on its "Меню" button, stays
// shown while the program "sits in the tray", and closing it asks like "Выход".
class TfNets : public QWidget
{
    Q_OBJECT
public:
    explicit TfNets(const QStringList &arguments, QWidget *parent = nullptr);
    ~TfNets() override;

    // The creation steps of the main window. false when the program must end: a second
    // instance (after its message) or a database that cannot be opened.
    bool FormCreate();

    static TfNets *instance();

    // Tests decide whether a notification area exists; by default the desktop says.
    static void setTrayAvailableOverride(std::optional<bool> available);
    bool trayAvailable() const { return m_trayAvailable; }

    // --- What the rest of the program uses ---
    Tdm *dm() const { return m_dm; }
    TfPreferences *preferences() const { return fPreferences; }
    TfSplash *splash() const { return fSplash; }
    common::IniFile *programIni() const { return m_programIni.get(); }

    // The tray icon: visible (logically, also without a notification area), its set
    // (normal or fault) and the 500 ms cycling through the set.
    void setTrayIconVisible(bool visible);
    bool trayIconVisible() const { return m_iconVisible; }
    void setTrayIconSet(bool fault, bool cycling);
    bool trayFault() const { return m_fault; }
    bool trayCycling() const;
    int trayIconIndex() const { return m_iconIndex; }
    // While the line opens the tray icon does not react to the mouse.
    void setTrayReacts(bool reacts);
    QSystemTrayIcon *trayIcon() const { return TrayIcon1; }
    QMenu *trayMenu() const { return PopupMenu1; }

    // Closes and frees the splash window (after the first line opening).
    void closeSplash();

    // The program sits in the tray: the tray icon is visible, so neither the networks
    // window nor another window that pauses the monitoring is shown.
    bool sitsInTray() const { return m_iconVisible; }

    // The device-link thread; nullptr until it is created.
    TCOMThread *COMThread = nullptr;

    // Windows created at start (nullptr for those not built yet).
    QPointer<QWidget> fKraits;            // crate list
    QPointer<QWidget> fAlerts;            // alerts "Ошибки оборудования"
    QPointer<QWidget> fFlowMatrix;        // channel matrix
    QPointer<QWidget> fKraitBoards;       // crate boards
    QPointer<QWidget> fLinks;             // link setup
    QPointer<QWidget> fKraitPreferences;  // crate settings editor
    QPointer<QWidget> fCurrentStates;     // current states
    QPointer<QWidget> fLoadFiles;         // board file loading
    QPointer<QWidget> fStatPreferences;   // statistics
    QPointer<QWidget> fLoopback;          // loopback
    QPointer<QWidget> fTrace;             // route trace
    // Created by program start after the main window.
    QPointer<QWidget> fLogView;           // channel log
    QPointer<QWidget> fSetTestIntervals;  // kit test
    QPointer<QWidget> fSelCompl;          // kit selection
    QPointer<QWidget> fEthernet;          // Ethernet settings
    QPointer<QWidget> fAvailableNets;     // reachable networks "Доступные сети"
    QPointer<QWidget> fReadConfig;        // read configuration
    QPointer<QWidget> fViewFL;            // line-board test
    QPointer<QWidget> fReserve;           // reservation view

    // Posts a request to the device-link thread (nothing when it does not exist).
    void postRequest(int code);

public Q_SLOTS:
    void Button1Click();              // "Настройка": the crate list of the selected network
    void RxDBGrid1DblClick();
    void addNet();                    // Insert in the grid
    void deleteNet();                 // Ctrl+Delete in the grid
    // Tray menu.
    void NetsClick();                 // "Схема организации связи"
    void AlertsClick();
    void StatisticsClearClick();      // "Очистить журнал статистики"
    void PreferencesClick();          // "Системные настройки"
    void ExternalProgramClick();      // "Запуск программы ВЕРСАН"
    void ExitClick();                 // "Выход"

Q_SIGNALS:
    void trayIconChanged();
    void splashBarChanged(int width);   // start-up progress

protected:
    void showEvent(QShowEvent *e) override;
    void hideEvent(QHideEvent *e) override;
    void closeEvent(QCloseEvent *e) override;
    void changeEvent(QEvent *e) override;
    bool eventFilter(QObject *o, QEvent *e) override;

private:
    void buildTrayMenu();
    void createWindows();
    void startDeviceLink();
    void stopDeviceLink();
    void showWindow(QWidget *w);
    void cycleIcon();
    void applyTrayIcon();
    void updateButton();
    void setBar(int width);

    QStringList m_args;
    std::unique_ptr<SingleInstance> m_single;
    std::unique_ptr<common::IniFile> m_programIni;
    std::unique_ptr<common::FormStorage> m_storage;
    Tdm *m_dm = nullptr;
    TfPreferences *fPreferences = nullptr;
    QPointer<TfSplash> fSplash;

    QTableView *RxDBGrid1;
    QPushButton *Button1;
    QToolButton *MenuButton;
    QSystemTrayIcon *TrayIcon1;
    QMenu *PopupMenu1;
    QTimer *m_cycleTimer;
    QVector<QIcon> m_normal;
    QVector<QIcon> m_faultSet;
    bool m_fault = false;
    bool m_iconVisible = true;
    bool m_trayReacts = true;
    int m_iconIndex = 0;
    bool m_trayAvailable = true;
    bool m_created = false;

public:
    // Tray menu items (hidden ones exist but are not visible).
    QAction *N1 = nullptr;    // "Схема организации связи"
    QAction *N2 = nullptr;    // "Контроль работы аппаратуры"
    QAction *N3 = nullptr;    // ▸ "Ошибки аппаратуры"
    QAction *N4 = nullptr;    // ▸ "Текущее состояние трактов" (hidden)
    QAction *N5 = nullptr;    // ▸ "Маршрут пакетов управления"
    QAction *N6 = nullptr;    // ▸ "Контроль канала тракта"
    QAction *N7 = nullptr;    // ▸ "Установка/снятие шлейфа" (hidden)
    QAction *N8 = nullptr;    // ▸ "Тестирование комплектов плат" (hidden)
    QAction *N9 = nullptr;    // ▸ "Тестирование плат К7-ДМ-ЦП"
    QAction *N10 = nullptr;   // ▸ "Статистика"
    QAction *N11 = nullptr;   // ▸ "Очистить журнал статистики"
    QAction *N12 = nullptr;   // "Системные настройки"
    QAction *N13 = nullptr;   // "Запуск программы ВЕРСАН"
    QAction *N14 = nullptr;   // "Выход"
};
