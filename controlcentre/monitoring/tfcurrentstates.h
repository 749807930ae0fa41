#pragma once
#include "devicelink/windowlink.h"
#include "devicelink/linkui.h"

#include <QDialog>
#include <QPointer>
#include <array>

class QLabel;
class QPushButton;
class QSplitter;
class QStackedWidget;
class QTableView;
#include "devicelink/tcomthread.h"
class Tdm;
namespace common {
class FormStorage;
}

// "Текущие состояния": live counters of the trunks in use of one crate, its current
// synchronisation source and the error coefficient per trunk, with resets. While it is
// shown the device-link thread polls the crate (request 4).
class TfCurrentStates : public QDialog, public devicelink::LinkedWindow
{
    Q_OBJECT
public:
    explicit TfCurrentStates(QWidget *parent = nullptr);
    ~TfCurrentStates() override;

    void setData(Tdm *dm);
    void attach(const devicelink::WindowLink &link) override;

    // Procedures of the device-link thread (user-interface thread).
    void UpdateStates(const devicelink::CurrentStatesData &data);
    void HideStates();

    // Text helpers of the table, shared with tests.
    static QString timeText(quint32 seconds);
    // Error coefficient: flags say which counters count (sync, multiframe, control,
    // CRC-4 for the three CRC counters).
    static QString coefficientText(const devicelink::TrunkValues &v, const std::array<bool, 4> &flags, bool *bad);

    struct Row
    {
        QLabel *label = nullptr;
        QLabel *cells[8] = {};   // Время, Синхр., Св.цикл, Упр., CRC Синхр., Ош.пр., Ош.пер, Кош
        QPushButton *reset = nullptr;
        int trunk = 0;
        std::array<bool, 4> flags{};   // sync, multiframe, control channel, CRC-4
    };
    std::array<Row, 5> rows;

    QTableView *RxDBGrid1 = nullptr;   // networks
    QTableView *RxDBGrid2 = nullptr;   // crates of the network
    QSplitter *Splitter1 = nullptr;
    QLabel *Label1 = nullptr;           // "Текущий источник синхронизации:"
    QLabel *Label2 = nullptr;           // the source
    QLabel *Label3 = nullptr;           // "Нет обмена с оборудованием"
    QPushButton *Button6 = nullptr;     // "Общий сброс"
    QStackedWidget *Panel1 = nullptr;   // state table / the red text under it
    bool statesVisible() const;

public slots:
    void FormShow();
    void ResetClick(int row);
    void Button6Click();

protected:
    void showEvent(QShowEvent *e) override;
    void hideEvent(QHideEvent *e) override;
    void changeEvent(QEvent *e) override;

private:
    // activation: the window became active again (a box over it closed, the operator
    // came back); it changes nothing unless the crate or the line did.
    void showCrate(bool rereadCrates, bool activation = false);
    void postReset(const QString &mask);
    QPointer<TCOMThread> m_thread;
    devicelink::Request m_request;   // the polling of the crate shown
    // This opening of the window: the crate's rows are set up, and whether the line was
    // open when its polling was last posted (with the line closed the worker refuses the
    // request with a box, once per opening).
    bool m_shownThisOpening = false;
    bool m_postedLineOpen = false;
    std::array<std::array<bool, 4>, 5> m_shownFlags{};
    Tdm *m_dm = nullptr;
    common::FormStorage *m_storage;
    bool m_inShow = false;
};
