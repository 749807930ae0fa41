#pragma once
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
#include "database/tmdm.h"
namespace common { class FormStorage; }

// The journal browse shown three lines per journal row: line 1 date, crate and trunk,
// line 2 the three synchronisation events with their values, line 3 the CRC-4 ones.
class TAlertBands : public QAbstractTableModel
{
    Q_OBJECT
public:
    explicit TAlertBands(QObject *parent = nullptr);
    void setJournal(TJournalModel *journal);
    TJournalModel *journal() const { return m_journal; }

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;

    // The header's three lines as rows of the same shape.
    static QString headerText(int line, int column);
    // Field shown at (line, column) of a band; empty where a spanned cell continues.
    static QString fieldAt(int line, int column);

private:
    QPointer<TJournalModel> m_journal;
};

// "Ошибки оборудования": the visible journal events, newest first, with an audible
// alarm raised by the monitoring cycle.
class TfAlerts : public QWidget
{
    Q_OBJECT
public:
    explicit TfAlerts(QWidget *parent = nullptr);
    ~TfAlerts() override;

    void setJournal(TJournalModel *journal);
    // Connects the window to the device link: its alarms and journal changes. May be
    // called at any time, also after the worker has started.
    void setThread(TCOMThread *thread);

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
    // Journal re-read: keeps the band structure and the newest row in view.
    void JournalChanged();

protected:
    void closeEvent(QCloseEvent *e) override;
    void showEvent(QShowEvent *e) override;
    void hideEvent(QHideEvent *e) override;
    void resizeEvent(QResizeEvent *e) override;

private:
    void fitColumns();
    void applySpans(QTableView *view, int bands);
    void selectBand(int band);

    TAlertBands *m_bands;
    QPointer<TCOMThread> m_thread;
    bool m_refreshPending = false;
    common::FormStorage *m_storage;
    bool m_sound = false;
};
