/*
 * Owns the tray icon, its context menu and the 500 ms timer that animates the icon. m_fault picks
 * the icon set and m_index the icon within it: cycle() advances the index and apply() sets the
 * icon and emits iconChanged. The tooltip is rebuilt by trayToolTip() from m_status whenever
 * setMonitoring(), setIconSet() or one of the two link signals wired in attachLink() changes a
 * part of it. m_fault joins the line fault from setIconSet() with the server loss from the link,
 * so either one shows the fault set.
 */
#include "tray.h"
#include "trayicons.h"

#include "database/tmdm.h"
#include "devicelink/tcomthread.h"

#include <QAction>
#include <QApplication>
#include <QCursor>
#include <QMenu>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QWidget>

namespace shell {

namespace {
std::optional<bool> g_availableOverride;
const QString kHint = QStringLiteral("Центр управления \"Велтрас-8\"");
}   // namespace

Tray::Tray(QObject *parent) : QObject(parent)
{
    // The override is read only here, so it must be set before a Tray is constructed to have any
    // effect.
    m_available = g_availableOverride.value_or(QSystemTrayIcon::isSystemTrayAvailable());
    m_normal = normalIconSet();
    m_faultSet = faultIconSet();
    TrayIcon1 = new QSystemTrayIcon(this);
    TrayIcon1->setObjectName(QStringLiteral("TrayIcon1"));
    TrayIcon1->setToolTip(kHint);
    // The menu is created without a parent, so the destructor deletes it explicitly.
    PopupMenu1 = new QMenu;
    PopupMenu1->setObjectName(QStringLiteral("PopupMenu1"));
    buildMenu();
    TrayIcon1->setContextMenu(PopupMenu1);
    connect(TrayIcon1, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason r) {
        // While not reacting, a click neither restores minimised windows nor opens the menu;
        // setReacts() also disables the menu itself.
        if (!m_reacts)
            return;
        // A click on the icon brings back windows minimised to the task bar.
        for (QWidget *w : QApplication::topLevelWidgets())
            if (w->isVisible() && w->isMinimized())
                w->showNormal();
        // Left and middle clicks pop the same menu up at the cursor; the right click is served by
        // the context menu set on the icon.
        if (r == QSystemTrayIcon::Trigger || r == QSystemTrayIcon::MiddleClick)
            PopupMenu1->popup(QCursor::pos());
    });
    m_cycleTimer = new QTimer(this);
    m_cycleTimer->setObjectName(QStringLiteral("CycleTimer"));
    m_cycleTimer->setInterval(500);
    connect(m_cycleTimer, &QTimer::timeout, this, &Tray::cycle);
    // Starts on the normal set, cycling. This also writes the first tooltip, "Контроль
    // приостановлен.", since monitoring starts false.
    setIconSet(false, true);
}

Tray::~Tray()
{
    m_cycleTimer->stop();
    TrayIcon1->hide();
    delete PopupMenu1;
}

QString trayToolTip(const TrayStatus &s)
{
    // Lines are joined with newlines, e.g. paused by window "X" with 3 polls dropped gives the
    // hint, then "Контроль приостановлен: открыто окно "X".", then "Не записано опросов: 3.".
    QStringList lines{kHint};
    if (s.monitoring)
        lines << QStringLiteral("Контроль оборудования идёт.");
    else if (!s.pausedBy.isEmpty())
        lines << QStringLiteral("Контроль приостановлен: открыто окно \"%1\".").arg(s.pausedBy);
    else
        lines << QStringLiteral("Контроль приостановлен.");
    if (!s.silentCrates.isEmpty())
        lines << QStringLiteral("Не отвечают: %1.").arg(s.silentCrates.join(QStringLiteral(", ")));
    if (s.lineFault)
        lines << QStringLiteral("Неисправность канала управления: сеть крейтов недоступна.");
    if (s.serverLost)
        lines << QStringLiteral("Нет связи с сервером базы данных, контроль продолжается: опросов ждут записи — %1.")
                     .arg(s.keptPolls);
    if (s.droppedPolls > 0)
        lines << QStringLiteral("Не записано опросов: %1.").arg(s.droppedPolls);
    return lines.join(QLatin1Char('\n'));
}

QString Tray::toolTip() const
{
    return TrayIcon1->toolTip();
}

void Tray::setMonitoring(bool running, const QString &pausedBy)
{
    m_status.monitoring = running;
    // The pausing window's title is kept only while paused.
    m_status.pausedBy = running ? QString() : pausedBy;
    TrayIcon1->setToolTip(trayToolTip(m_status));
}

void Tray::attachLink(TCOMThread *link, std::function<QString(int)> crateName)
{
    // Each key becomes its quoted name, or its number when there is no name function or it returns
    // empty: keys 3 and 7, with only 7 named "A", give "3, "A"".
    connect(link, &TCOMThread::silentCratesChanged, this, [this, crateName](const QVector<int> &kraits) {
        m_status.silentCrates.clear();
        for (int k : kraits) {
            const QString name = crateName ? crateName(k) : QString();
            m_status.silentCrates << (name.isEmpty() ? QString::number(k) : QStringLiteral("\"%1\"").arg(name));
        }
        TrayIcon1->setToolTip(trayToolTip(m_status));
    });
    // A lost database server shows the fault set as a line fault does.
    connect(link, &TCOMThread::databaseState, this, [this](bool lost, int waiting, qint64 dropped) {
        m_status.serverLost = lost;
        m_status.keptPolls = waiting;
        m_status.droppedPolls = dropped;
        // lineFault is set only by setIconSet(); both places recompute m_fault from both causes.
        m_fault = m_status.lineFault || lost;
        TrayIcon1->setToolTip(trayToolTip(m_status));
        // apply() keeps the current m_index, so a set switch continues at the same step.
        apply();
    });
}

void Tray::setAvailableOverride(std::optional<bool> available)
{
    g_availableOverride = available;
}

void Tray::buildMenu()
{
    // The lambda stores the new action in the member it is handed and returns it, so the caller
    // can hide it in place.
    auto item = [](QMenu *menu, QAction *&slot, const char *name, const QString &text) {
        slot = menu->addAction(text);
        slot->setObjectName(QLatin1String(name));
        return slot;
    };
    item(PopupMenu1, N1, "N1", QStringLiteral("Схема организации связи"));
    QMenu *control = PopupMenu1->addMenu(QStringLiteral("Контроль работы аппаратуры"));
    control->setObjectName(QStringLiteral("ControlMenu"));
    // N2 is the submenu's own action in the main menu.
    N2 = control->menuAction();
    N2->setObjectName(QStringLiteral("N2"));
    item(control, N3, "N3", QStringLiteral("Ошибки аппаратуры"));
    item(control, N4, "N4", QStringLiteral("Текущее состояние трактов"))->setVisible(false);
    item(control, N5, "N5", QStringLiteral("Маршрут пакетов управления"));
    item(control, N6, "N6", QStringLiteral("Контроль канала тракта"));
    item(control, N7, "N7", QStringLiteral("Установка/снятие шлейфа"))->setVisible(false);
    item(control, N8, "N8", QStringLiteral("Тестирование комплектов плат"))->setVisible(false);
    item(control, N9, "N9", QStringLiteral("Тестирование плат К7-ДМ-ЦП"));
    control->addSeparator();
    item(control, N10, "N10", QStringLiteral("Статистика"));
    item(control, N11, "N11", QStringLiteral("Очистить журнал статистики"));
    PopupMenu1->addSeparator();
    item(PopupMenu1, N12, "N12", QStringLiteral("Системные настройки"));
    PopupMenu1->addSeparator();
    item(PopupMenu1, N13, "N13", QStringLiteral("Запуск программы ВЕРСАН"));
    PopupMenu1->addSeparator();
    item(PopupMenu1, N14, "N14", QStringLiteral("Выход"));
}

void Tray::setIconVisible(bool visible)
{
    m_visible = visible;
    if (m_available)
        TrayIcon1->setVisible(visible);
    emit iconChanged();
}

void Tray::setIconSet(bool fault, bool cycling)
{
    m_status.lineFault = fault;
    m_fault = fault || m_status.serverLost;
    TrayIcon1->setToolTip(trayToolTip(m_status));
    // The index restarts at 0, the lit icon of the set.
    m_index = 0;
    if (cycling)
        m_cycleTimer->start();
    else
        m_cycleTimer->stop();
    apply();
}

bool Tray::cycling() const
{
    return m_cycleTimer->isActive();
}

void Tray::setReacts(bool reacts)
{
    m_reacts = reacts;
    PopupMenu1->setEnabled(reacts);
}

QIcon Tray::windowIcon() const
{
    // The window icon is always the set's first, lit icon, whatever the cycling step.
    return (m_fault ? m_faultSet : m_normal).at(0);
}

void Tray::cycle()
{
    const QVector<QIcon> &set = m_fault ? m_faultSet : m_normal;
    // With the two-icon sets the index alternates 0, 1, 0, …
    m_index = (m_index + 1) % int(set.size());
    apply();
}

void Tray::apply()
{
    const QVector<QIcon> &set = m_fault ? m_faultSet : m_normal;
    // The modulo keeps the index inside the set being applied.
    TrayIcon1->setIcon(set.at(m_index % int(set.size())));
    emit iconChanged();
}

}   // namespace shell
