#pragma once
#include "config/settingsrules.h"

#include <QGroupBox>
#include <QString>
#include <QVector>
#include <QWidget>
#include <array>
#include <vector>

class QCheckBox;
class QComboBox;
class QFormLayout;
class QPushButton;
class QStackedWidget;
class QTabBar;
class QTableWidget;
class Tdm;

// The pages of the crate settings editor (TfKraitPreferences). Each page holds its own
// controls in typed members, reads and writes the crate current in the configuration
// data module, and keeps the objectNames the system gives its controls.
namespace config {

// The crate row current in the configuration data module, as the pages read it.
class CrateRow
{
public:
    explicit CrateRow(Tdm *dm) : m_dm(dm) {}
    Tdm *dm() const { return m_dm; }
    int krait() const;
    std::array<int, 16> sheets() const;
    std::array<int, 16> parents() const;
    std::array<bool, 5> used() const;
    std::array<int, 5> reserves() const;
    // Posts a pending edit of the crate row.
    void post() const;

private:
    Tdm *m_dm;
};

// "Настройки трактов": a row of flag boxes per trunk and the (hidden) control-channel
// drop-down.
class TrunkOptions : public QGroupBox
{
    Q_OBJECT
public:
    // The flag columns, in the order they are shown.
    enum Flag { Mode, Crc4En, Err, SErr, CErr, Crc4Err, Data16ch, CtrlUsed, FlagCount };

    explicit TrunkOptions(CrateRow row, QWidget *parent = nullptr);
    void load();

private:
    QCheckBox *flag(Flag f, int n) const { return m_flags[size_t(n - 1)][size_t(f)]; }
    void clicked(Flag f, int n, bool on);
    void ctrlUsedChanged(int n);
    void crc4Changed(int n);
    void data16Changed(int n, bool on);
    void fillCtrlChannelList(int n);

    CrateRow m_row;
    bool m_loading = false;
    std::array<std::array<QCheckBox *, FlagCount>, 5> m_flags{};
    std::array<QComboBox *, 5> m_ctrlChannel{};
};

// "Синхронизация": the crate's synchronisation sources by priority.
class SyncSources : public QGroupBox
{
    Q_OBJECT
public:
    explicit SyncSources(CrateRow row, QWidget *parent = nullptr);
    void load();

private:
    void add();
    void remove();
    void edited(int row, int column);

    CrateRow m_row;
    QTableWidget *DBGrid1;
    QPushButton *SynchAdd;
    QPushButton *SynchDelete;
};

// The port tabs of a two-port board (type 11): one kit row per port.
class PortPage : public QWidget
{
    Q_OBJECT
public:
    explicit PortPage(CrateRow row, QWidget *parent = nullptr);
    // Shows the ports of this slot.
    void showSlot(int slot);
    void PortTabsChange();

private:
    // A drop-down of the port and the kit field it edits.
    struct Choice
    {
        QComboBox *combo;
        QString field;
    };
    struct Box
    {
        QCheckBox *box;
        QString field;
    };
    void addChoices(QFormLayout *form, int group);
    void addBox(QFormLayout *form, const char *name, const char *caption);
    void load();
    void enabling();
    void fieldChanged(const QString &field, const QVariant &value);
    void fillChannelCount();
    int port() const;

    CrateRow m_row;
    int m_slot = 0;
    QTabBar *PortTabs;
    QWidget *PortPanel;
    QGroupBox *GroupBoxSync;
    QGroupBox *GroupBoxAsync;
    QComboBox *ChannelCount;
    std::vector<Choice> m_choices;
    std::vector<Box> m_boxes;
    // What a port without channels disables: every control but the channel count, with
    // its label.
    std::vector<QWidget *> m_active;
    QComboBox *m_loopMode = nullptr;
    QComboBox *m_streamCtrl = nullptr;
    QComboBox *m_cstAsync = nullptr;
    QWidget *m_cstAsyncLabel = nullptr;
    QCheckBox *m_loopRL = nullptr;
    QCheckBox *m_loopLL = nullptr;
};

// "Платы канальных окончаний": a tab per slot with a real board; the slot's type picks
// the layout below the tabs.
class BoardsPage : public QWidget
{
    Q_OBJECT
public:
    explicit BoardsPage(CrateRow row, QWidget *parent = nullptr);
    void setSlotTabs(const QVector<int> &slotList);
    QVector<int> slotTabs() const;
    // Selects the first slot when none is.
    void selectFirstSlot();
    void showSlot();
    void TabControl1Change();

private:
    QTableWidget *kitGrid(const char *name, const QStringList &titles);
    int currentSlot() const;
    void loadKitGrid();
    void addLevelCells(QTableWidget *grid, int row, int board, int kit, int record);
    void kitGridEdited(QTableWidget *grid, int row, int column);
    void fillChannelCount6();

    CrateRow m_row;
    QTabBar *TabControl1;
    QCheckBox *DBCheckBox1;   // "Шумоподавитель"
    QStackedWidget *BoardPages;
    QTableWidget *DBGridOther;
    QTableWidget *DBGrid9;
    QTableWidget *DBGrid10;
    QComboBox *ChannelCount6;
    PortPage *m_ports;
};

// "Резервирование": the reserve trunk of each trunk.
class ReservePage : public QWidget
{
    Q_OBJECT
public:
    explicit ReservePage(CrateRow row, QWidget *parent = nullptr);
    // Each trunk's drop-down shows its reserve; enabled for a trunk in use that is no
    // other trunk's reserve.
    void enabling();

private:
    void fillList(int n);
    void changed(int n);

    CrateRow m_row;
    std::array<QComboBox *, 5> m_res{};
};

// "Кросс-коннект 0 КИ": the timeslot-0 pairs of trunks, stored when the grid loses the
// focus.
class CrossConnectPage : public QWidget
{
    Q_OBJECT
public:
    explicit CrossConnectPage(CrateRow row, QWidget *parent = nullptr);
    void build();
    void store();
    void DrawGrid1Exit() { store(); }

protected:
    bool eventFilter(QObject *o, QEvent *e) override;

private:
    void cellChanged(int row, int column);

    CrateRow m_row;
    QTableWidget *DrawGrid1;
    CrossGrid m_cross{};
};

}   // namespace config
