#pragma once
#include "devicelink/windowlink.h"
#include <QAbstractTableModel>
#include <QPointer>
#include <QWidget>
#include <functional>

class QCheckBox;
class QLabel;
class QPushButton;
class QTableView;
class QTimer;
class QToolButton;
#include "devicelink/tcomthread.h"
#include "database/journalmodel.h"
namespace common {
class FormStorage;
}

namespace monitoring {

class BandDelegate;

// The journal browse as bands, one model row per journal row, painted in three lines:
// line 1 date, crate and trunk, line 2 the three synchronisation events with their
// values, line 3 the CRC-4 ones. Rows are read as the view scrolls and added at the top
// as the journal grows, so the cost of painting does not depend on the journal's size.
class AlertBands : public QAbstractTableModel
{
    Q_OBJECT
public:
    static constexpr int Lines = 3;
    static constexpr int Columns = 6;

    explicit AlertBands(QObject *parent = nullptr);
    void setJournal(vdb::JournalModel *journal);
    vdb::JournalModel *journal() const { return m_journal; }

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    bool canFetchMore(const QModelIndex &parent) const override;
    void fetchMore(const QModelIndex &parent) override;

    // Text of a band at (line, column); line 1 has three cells at columns 0, 2 and 4,
    // each over two columns.
    QString cellText(int band, int line, int column) const;

    // The header's three lines as rows of the same shape.
    static QString headerText(int line, int column);
    // Field shown at (line, column) of a band; empty where a spanned cell continues.
    static QString fieldAt(int line, int column);

private:
    QPointer<vdb::JournalModel> m_journal;
};

}   // namespace monitoring

// "Ошибки оборудования": the visible journal events, newest first, with an audible
// alarm raised by the monitoring cycle.
class TfAlerts : public QWidget, public devicelink::LinkedWindow
{
    Q_OBJECT
public:
    explicit TfAlerts(QWidget *parent = nullptr);
    ~TfAlerts() override;

    void setJournal(vdb::JournalModel *journal);
    // Connects the window to the device link: its alarms and journal changes. May be
    // called at any time, also after the worker has started.
    void attach(const devicelink::WindowLink &link) override;

    bool soundOn() const { return m_sound; }
    // The beep of the alarm; tests count it, the default is the platform's warning beep.
    std::function<void()> beep;

    QTableView *DBGrid1 = nullptr;
    QTableView *Header1 = nullptr;
    QToolButton *SpeedButton1 = nullptr;
    QLabel *Label1 = nullptr;
    QCheckBox *CheckBox1 = nullptr;
    QPushButton *Button1 = nullptr;   // "Очистить"
    QPushButton *Button2 = nullptr;   // "Закрыть"
    QTimer *Timer1 = nullptr;

public slots:
    // The alert procedure of the monitoring cycle (user-interface thread).
    void Alert();
    void SpeedButton1Click();
    void Button1Click();
    void Button2Click();
    void Timer1Timer();
    // The worker wrote journal rows: the new ones are added at the top.
    void JournalRowsAdded();
    // Rows were hidden or deleted: the browse is read again from its first page.
    void JournalChanged();

protected:
    void closeEvent(QCloseEvent *e) override;
    void showEvent(QShowEvent *e) override;
    void hideEvent(QHideEvent *e) override;
    void resizeEvent(QResizeEvent *e) override;

private:
    void fitColumns();
    // Widens the event columns' need for the texts of bands first..last.
    void measureBands(int first, int last);
    void selectBand(int band);
    // Rows from the top that the grid shows now (kept when new rows come in).
    int rowsInView() const;
    // Rows committed by another station (the server's notification): they alert as the
    // own worker's rows do.
    void rowsFromElsewhere(int count);

    monitoring::AlertBands *m_bands;
    monitoring::BandDelegate *m_delegate;
    QPointer<TCOMThread> m_thread;
    bool m_refreshPending = false;
    common::FormStorage *m_storage;
    bool m_sound = false;
    int m_eventWidth = 0;   // the widest event column text (with its margins) so far
};
