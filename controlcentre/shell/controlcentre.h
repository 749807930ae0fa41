#pragma once
#include "shell/tfsplash.h"

#include <QObject>
#include <QPointer>
#include <QStringList>
#include <memory>

class QWidget;
namespace shell {
class SingleInstance;
}
class TCOMThread;
class Tdm;
class TfNets;
class TfPreferences;
namespace vdb {
class JournalModel;
}

namespace common {
class IniFile;
}

namespace shell {

class Tray;
class WindowRegistry;

// The control centre as a whole: creates the data module, the windows and the device
// link, wires them together, and runs the tray menu. Windows are created once at start
// and kept to the end; a new window plugs in with one line in createWindows().
class ControlCentre : public QObject
{
    Q_OBJECT
public:
    explicit ControlCentre(const QStringList &arguments, QObject *parent = nullptr);
    ~ControlCentre() override;

    // The creation steps of program start. false when the program must end: a second
    // instance (after its message) or a database that cannot be opened.
    bool start();
    // Why start() returned false (the program's exit status).
    enum class StartFailure { None = 0, AlreadyRunning = 3, LockFailed = 4, DatabaseFailed = 5 };
    StartFailure startFailure() const { return m_startFailure; }

    Tdm *dm() const { return m_dm; }
    Tray *tray() const { return m_tray.get(); }
    TfNets *nets() const { return m_nets; }
    TfPreferences *preferences() const { return m_preferences; }
    shell::SplashWindow *splash() const { return m_splash; }
    TCOMThread *link() const { return m_link; }
    vdb::JournalModel *journal() const { return m_journal; }
    WindowRegistry *windows() const { return m_windows.get(); }
    QWidget *window(const QString &name) const;
    common::IniFile *programIni() const { return m_programIni.get(); }

    // The program sits in the tray: the tray icon is visible, so neither the networks
    // window nor another window that pauses the monitoring is shown.
    bool sitsInTray() const;

public slots:
    // Tray menu.
    void NetsClick();              // "Схема организации связи"
    void AlertsClick();            // "Ошибки аппаратуры"
    void StatisticsClearClick();   // "Очистить журнал статистики"
    void PreferencesClick();       // "Системные настройки"
    void ExternalProgramClick();   // "Запуск программы ВЕРСАН"
    void ExitClick();              // "Выход"

signals:
    void splashBarChanged(int width);   // start-up progress

private:
    void connectMenu();
    void createWindows();
    void startDeviceLink();
    void stopDeviceLink();
    void updateMonitoringAllowed();
    void pushInterface();
    void setBar(int width);
    void closeSplash();

    QStringList m_args;
    std::unique_ptr<shell::SingleInstance> m_single;
    std::unique_ptr<common::IniFile> m_programIni;
    std::unique_ptr<Tray> m_tray;
    std::unique_ptr<WindowRegistry> m_windows;
    Tdm *m_dm = nullptr;
    TfNets *m_nets = nullptr;
    TfPreferences *m_preferences = nullptr;
    QPointer<shell::SplashWindow> m_splash;
    TCOMThread *m_link = nullptr;
    vdb::JournalModel *m_journal = nullptr;   // the alerts window's journal browse
    bool m_started = false;
    bool m_exitAsked = false;   // "Выход" asks its question
    StartFailure m_startFailure = StartFailure::None;
};

}   // namespace shell
