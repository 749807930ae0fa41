#pragma once
#include "config/settingsrules.h"
#include "devicelink/windowlink.h"

#include <QVector>
#include <QWidget>
#include <array>
#include <functional>
#include <memory>

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QProgressBar;
class QPushButton;
class QStackedWidget;
class QTabBar;
class QTabWidget;
class QTableWidget;
class Tdm;

namespace common {
class FormStorage;
}

// "Настройки ...": the operating settings of the crate current in the configuration data
// module — trunk options of the control board, synchronisation sources, per-slot options
// of the line-termination boards, trunk reservation and the timeslot-0 cross-connect —
// and "Записать в аппаратуру", which builds the settings image and hands it to the device
// link. Created once, shown without being modal by the crate boards window.
class TfKraitPreferences : public QWidget, public devicelink::LinkedWindow
{
    Q_OBJECT
public:
    explicit TfKraitPreferences(Tdm *dm, QWidget *parent = nullptr);
    ~TfKraitPreferences() override;

    // The crate boards window fills the slot tabs (slots with real boards) before showing.
    void setSlotTabs(const QVector<int> &slotList);
    QVector<int> slotTabs() const;
    // Slots of the crate's Sheet1..16 that hold real boards (0 < Sheet < 1000).
    static QVector<int> boardSlots(const std::array<int, 16> &sheet);

    // The device link: the settings image goes to it as request 9 with kind 1; its
    // transfer signals drive the progress bar. Without one the image is built and dropped.
    void attach(const devicelink::WindowLink &link) override;
    // The image built by the last confirmed write (tests and the command line compare it).
    QByteArray lastImage() const { return m_lastImage; }

public slots:
    void FormShow();
    void FormClose();
    void Button1Click();
    void TabControl1Change();
    void PortTabsChange();
    void PageControl1Change(int index);
    void DrawGrid1Exit();
    // Device-link signals of the settings transfer.
    void transferEnabled(devicelink::TransferKind kind, bool enabled);
    void transferProgress(devicelink::TransferKind kind, const devicelink::Progress &progress);
    void transferFinished(devicelink::TransferKind kind, devicelink::TransferOutcome outcome);

signals:
    void closed();   // the crate boards window shows again

protected:
    void showEvent(QShowEvent *e) override;
    void hideEvent(QHideEvent *e) override;
    bool eventFilter(QObject *o, QEvent *e) override;

private:
    void buildControlPage();
    void buildBoardsPage();
    void buildReservePage();
    void buildCrossPage();
    void loadTrunkBoxes();
    void trunkBoxClicked(const QString &stem, int n, bool on);
    void ctrlUsedChanged(int n);
    void crc4Changed(int n);
    void data16Changed(int n, bool on);
    void fillCtrlChannelList(int n);
    void loadSynch();
    void synchAdd();
    void synchDelete();
    void synchEdited(int row, int column);
    void showSlot();
    void loadKitGrid();
    void kitGridEdited(int row, int column);
    int kitRow(int board, int complect) const;
    bool setKit(int board, int complect, const QString &field, const QVariant &value);
    void loadPort();
    void portEnabling();
    void portFieldChanged(const QString &field, const QVariant &value);
    void fillChannelCount6();
    void fillPortChannelCount();
    void reserveEnabling();
    void fillReserveList(int n);
    void reserveChanged(int n);
    void buildCrossGrid();
    void crossCellChanged(int row, int column);
    void storeCrossGrid();
    void postCrate();
    int currentSlot() const;
    int krait() const;
    std::array<int, 16> sheets() const;
    std::array<int, 16> parents() const;
    std::array<bool, 5> used() const;
    std::array<int, 5> reserves() const;

    Tdm *m_dm;
    devicelink::WindowLink m_link;
    QByteArray m_lastImage;
    bool m_loading = false;
    int m_page = 0;
    config::CrossGrid m_cross{};

    QTabWidget *PageControl1;
    QGroupBox *GroupBox1;    // "Настройки трактов"
    QGroupBox *GroupBox2;    // "Синхронизация"
    QTableWidget *DBGrid1;   // Synch rows
    QPushButton *SynchAdd;
    QPushButton *SynchDelete;
    QWidget *TabSheet2;
    QTabBar *TabControl1;     // slot tabs
    QCheckBox *DBCheckBox1;   // "Шумоподавитель"
    QStackedWidget *BoardPages;
    QTableWidget *DBGrid9;
    QTableWidget *DBGrid10;
    QTableWidget *DBGridOther;
    QComboBox *ChannelCount6;
    QTabBar *PortTabs;
    QWidget *PortPanel;
    QGroupBox *GroupBoxSync;
    QGroupBox *GroupBoxAsync;
    QTableWidget *DrawGrid1;
    QProgressBar *ProgressBar1;
    QPushButton *Button1;

    std::unique_ptr<common::FormStorage> m_storage;
};
