#pragma once
#include "config/matrixmodel.h"

#include <QColor>
#include <QDialog>
#include <memory>

class QTableWidget;
class QLabel;
class QLayout;

namespace common {
class FormStorage;
}

namespace config {
// One entry of a colour legend: a small framed swatch, then its text.
QLabel *addLegend(QLayout *row, QWidget *parent, const QString &swatchName, const QString &text);
void paintSwatch(QLabel *swatch, const QColor &colour);
}   // namespace config

// "Назначение связей": channel by channel, which channel of device B each channel of
// device A is connected to, for one cell of the channel matrix. Works straight on the
// matrix model; the matrix window saves it when it closes.
class TfLinkSetup : public QDialog
{
    Q_OBJECT
public:
    enum Column { KitColumn = 0, ChannelColumn = 1, LinkKitColumn = 2, LinkChannelColumn = 3 };
    static constexpr int HeaderRows = 2;

    TfLinkSetup(matrix::MatrixModel &model, QWidget *parent = nullptr);
    ~TfLinkSetup() override;

    // The pair the window works on (A: the matrix row's device, B: the column's) and the
    // colours of the program's colour set (first: other connections, second: this pair's).
    void setPair(int a, int b);
    void setColours(const QColor &first, const QColor &second);

    // The editor a data cell offers: false when none (the cell is read-only), else the
    // combo's items and the index to select (-1: none).
    bool editorFor(int row, int column, QStringList *items, int *selected) const;
    // Commits a new text of column 2 or 3; false when refused (the message was shown).
    bool commitCell(int row, int column, const QString &text);
    // The Delete key on a data cell.
    void clearCell(int row, int column);

    QString statusText() const;
    QColor statusColour() const;
    int missing() const;   // planned channels of the pair not yet assigned
    QTableWidget *grid() const { return StringGrid1; }

    // The cell of the row holding channel k of A's kit j (-1 when not shown).
    int rowOf(int kit, int channel) const;

    QTableWidget *StringGrid1 = nullptr;
    QLabel *Label1 = nullptr;   // status line
    QLabel *Shape1 = nullptr;   // legend swatches
    QLabel *Shape2 = nullptr;

public slots:
    void FormShow();
    void FillGrid();

protected:
    void showEvent(QShowEvent *e) override;
    void hideEvent(QHideEvent *e) override;
    void keyPressEvent(QKeyEvent *e) override;

private:
    struct RowInfo
    {
        int kit = -1;
        int channel = -1;
        bool special = false;   // signalling, control or disabled channel
    };
    matrix::ChannelRef rowChannel(int row) const;
    void setSpecial(int row, const QString &text, const QColor &colour);
    void updateStatus();
    bool refuse(const QString &text, const QString &caption);

    matrix::MatrixModel &m_model;
    int m_a = 0;
    int m_b = 0;
    QColor m_first{255, 0, 255};
    QColor m_second{0, 255, 0};
    QVector<RowInfo> m_rows;
    bool m_filling = false;
    std::unique_ptr<common::FormStorage> m_storage;
};
