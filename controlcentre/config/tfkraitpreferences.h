#pragma once
#include "devicelink/windowlink.h"

#include <QVector>
#include <QWidget>
#include <array>
#include <memory>

class QProgressBar;
class QPushButton;
class QTabWidget;
class Tdm;

namespace common {
class FormStorage;
}

namespace config {
class BoardsPage;
class CrossConnectPage;
class ReservePage;
class SyncSources;
class TrunkOptions;
}   // namespace config

// "Настройки ...": the operating settings of the crate current in the configuration data
// module — trunk options of the control board, synchronisation sources, per-slot options
// of the line-termination boards, trunk reservation and the timeslot-0 cross-connect —
// and "Записать в аппаратуру", which builds the settings image and hands it to the device
// link. Created once, shown without being modal by the crate boards window. The pages
// are classes of their own (config/preferencepages.h); the window holds the tabs, the
// write and the transfer.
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

private:
    QWidget *buildControlPage();
    void postCrate();
    int krait() const;

    Tdm *m_dm;
    devicelink::WindowLink m_link;
    QByteArray m_lastImage;
    int m_page = 0;

    QTabWidget *PageControl1;
    config::TrunkOptions *m_trunks;
    config::SyncSources *m_synch;
    config::BoardsPage *m_boards;
    config::ReservePage *m_reserve;
    config::CrossConnectPage *m_cross;
    QProgressBar *ProgressBar1;
    QPushButton *Button1;

    std::unique_ptr<common::FormStorage> m_storage;
};
