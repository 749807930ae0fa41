#pragma once
#include "config/matrixmodel.h"
#include "devicelink/windowlink.h"

#include <QColor>
#include <QSqlDatabase>
#include <QWidget>
#include <functional>
#include <memory>

class QLabel;
class QTableView;
class QProgressBar;
class QPushButton;
class QToolButton;
class Tdm;
class TCOMThread;
class TfLinkSetup;

namespace common {
class FormStorage;
}

// "Матрица каналов": how many channels each pair of the crate's devices exchanges, the
// automatic or per-channel choice of the channels, and the write of the cross-connect
// image into the crate. Loads the crate into the matrix model when shown, saves the
// model into Briges and Commutator when closed.
class TfFlowMatrix : public QWidget, public devicelink::LinkedWindow
{
    Q_OBJECT
public:
    explicit TfFlowMatrix(QWidget *parent = nullptr);
    ~TfFlowMatrix() override;

    // The database: through the configuration data module (its crate cursor is kept in
    // step with MatrixState), or a bare connection (tests, tools).
    void setDataModule(Tdm *dm);
    void setConnectionName(const QString &name);
    // The device link: the image goes to it as request 9 with kind 2, address 0; its
    // transfer signals enable the window again and drive the progress bar. Without one
    // nothing is sent.
    void attach(const devicelink::WindowLink &link) override;
    // The colours of the program's colour set, by matrix state 0, 1, 2.
    void setColourSource(std::function<QColor(int)> source)
    {
        m_colours = std::move(source);
        paintLegend();
    }

    int krait() const { return m_krait; }
    QString serial() const { return m_serial; }
    matrix::MatrixModel &model() { return m_model; }
    const QVector<int> &visible() const { return m_visible; }
    // Device of a grid row or column (1..visible count), -1 for the headers.
    int deviceAt(int i) const { return i >= 1 && i <= m_visible.size() ? m_visible[i - 1] : -1; }
    int gridIndexOf(int device) const { return int(m_visible.indexOf(device)) + 1; }
    QColor firstColour() const;
    QColor secondColour() const;
    // Background of a grid cell as painted when not selected (invalid: the default).
    QColor cellColour(int row, int column) const;
    TfLinkSetup *linkSetup() const { return m_linkSetup.get(); }

    QTableView *DrawGrid1 = nullptr;
    QToolButton *SpeedButton1 = nullptr;   // automatic assignment
    QToolButton *SpeedButton2 = nullptr;   // clearing
    QPushButton *Button1 = nullptr;        // "Запись в аппаратуру"
    QProgressBar *ProgressBar1 = nullptr;

public slots:
    // Loads the crate and shows the window (the crate boards window asks for it).
    void openForKrait(int krait);
    void FormShow();
    // Saves and runs the completeness check; the window hides itself. When the save
    // fails the window stays open with its edits (false).
    bool FormClose();
    // A new text for a planned-count cell; false when refused.
    bool DrawGrid1SetEditText(int row, int column, const QString &text);
    void DrawGrid1EditButtonClick();
    void SpeedButton1Click();
    void SpeedButton2Click();
    void Button1Click();
    void repaintGrid();

    // From the device link.
    void transferEnabled(devicelink::TransferKind kind, bool enabled);
    void transferProgress(devicelink::TransferKind kind, const devicelink::Progress &progress);
    void transferFinished(devicelink::TransferKind kind, devicelink::TransferOutcome outcome);

signals:
    // The window closed: the crate boards window comes back.
    void closed();

protected:
    void showEvent(QShowEvent *e) override;
    void closeEvent(QCloseEvent *e) override;

private:
    // The legend's swatches in the colours of the moment.
    void paintLegend();
    QSqlDatabase database() const;
    bool loadCrate();
    // Saves the model with its MatrixState; the error text, empty when saved.
    QString saveModel();

    Tdm *m_dm = nullptr;
    QString m_conn;
    int m_krait = 0;
    QString m_serial;
    bool m_loaded = false;
    bool m_loading = false;
    matrix::MatrixModel m_model;
    QVector<int> m_visible;
    devicelink::WindowLink m_link;
    std::function<QColor(int)> m_colours;
    QLabel *Shape1 = nullptr;   // first colour: not every link assigned
    QLabel *Shape2 = nullptr;   // second colour: every link assigned
    class GridModel;
    GridModel *m_grid = nullptr;
    std::unique_ptr<TfLinkSetup> m_linkSetup;
    std::unique_ptr<common::FormStorage> m_storage;
};
