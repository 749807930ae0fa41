#pragma once
#include <QIcon>
#include <QObject>
#include <QStringList>
#include <QVector>
#include <functional>
#include <optional>

class QAction;
class QMenu;
class QSystemTrayIcon;
class QTimer;

class TCOMThread;

namespace shell {

// What the tray icon's tooltip tells: the monitoring running, or paused and by which
// window; the crates that do not answer; the line's fault.
struct TrayStatus
{
    bool monitoring = false;    // the monitoring may run
    QString pausedBy;           // title of the window that holds it (may be empty)
    QStringList silentCrates;   // names of the crates in an outage
    bool lineFault = false;     // the fault icon set is shown
    bool serverLost = false;    // the database server cannot be reached
    int keptPolls = 0;          // polls waiting for it
    qint64 droppedPolls = 0;    // polls given up
};
QString trayToolTip(const TrayStatus &status);

// The tray icon with its menu and its two icon sets: normal (the icons alternate every
// 500 ms while cycling) and fault. Where the desktop has no notification area the icon
// is only logical: the networks window stands in for it and carries the menu on its
// "Меню" button.
class Tray : public QObject
{
    Q_OBJECT
public:
    explicit Tray(QObject *parent = nullptr);
    ~Tray() override;

    // Tests decide whether a notification area exists; by default the desktop says.
    static void setAvailableOverride(std::optional<bool> available);
    bool available() const { return m_available; }

    // Visible (logically, also without a notification area).
    void setIconVisible(bool visible);
    bool iconVisible() const { return m_visible; }
    // Fault or normal set, cycling or still.
    void setIconSet(bool fault, bool cycling);
    bool fault() const { return m_fault; }
    bool cycling() const;
    int iconIndex() const { return m_index; }
    // While the line opens the icon does not react to the mouse.
    void setReacts(bool reacts);
    bool reacts() const { return m_reacts; }

    // The tooltip follows the monitoring's state: the program says whether it may run
    // and which window holds it; the device link's outages come through attachLink().
    void setMonitoring(bool running, const QString &pausedBy = QString());
    // crateName: the name of a crate by its key (for the silent crates of the tooltip).
    void attachLink(TCOMThread *link, std::function<QString(int)> crateName);
    const TrayStatus &status() const { return m_status; }
    QString toolTip() const;

    QSystemTrayIcon *icon() const { return TrayIcon1; }
    QMenu *menu() const { return PopupMenu1; }
    QIcon windowIcon() const;

    // Menu items (hidden ones exist but are not visible).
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

signals:
    void iconChanged();   // visibility, set or cycling step

private:
    void buildMenu();
    void cycle();
    void apply();

    QSystemTrayIcon *TrayIcon1;
    QMenu *PopupMenu1;
    QTimer *m_cycleTimer;
    QVector<QIcon> m_normal;
    QVector<QIcon> m_faultSet;
    bool m_available = true;
    bool m_visible = true;
    bool m_fault = false;
    bool m_reacts = true;
    int m_index = 0;
    TrayStatus m_status;
};

}   // namespace shell
