/*
 * Paints the lines of a LogLines model directly onto the viewport. The vertical scroll value is
 * the index of the first visible line. setLines connects to the model's insert and reset signals,
 * and each change goes through linesChanged to recompute both scroll ranges and repaint.
 * paintEvent then draws only the rows from firstVisible downward.
 */
#include "logview.h"
#include "loglines.h"

#include <QFontDatabase>
#include <QPainter>
#include <QScrollBar>

namespace monitoring {

LogView::LogView(QWidget *parent) : QAbstractScrollArea(parent)
{
    setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    viewport()->setBackgroundRole(QPalette::Base);
    viewport()->setAutoFillBackground(true);
    // The scroll value counts lines, so one step moves by one line.
    verticalScrollBar()->setSingleStep(1);
}

void LogView::setLines(LogLines *lines)
{
    m_lines = lines;
    connect(lines, &QAbstractItemModel::rowsInserted, this, [this](const QModelIndex &, int first, int last) {
        // Only the newly inserted rows are measured, so m_widest grows but never shrinks until a
        // reset.
        for (int i = first; i <= last; ++i)
            m_widest = qMax(m_widest, int(m_lines->line(i).size()));
        linesChanged();
    });
    connect(lines, &QAbstractItemModel::modelReset, this, [this] {
        m_widest = 0;
        linesChanged();
    });
    linesChanged();
}

int LogView::lineHeight() const
{
    return qMax(1, fontMetrics().height());
}

int LogView::visibleLines() const
{
    return qMax(1, viewport()->height() / lineHeight());
}

int LogView::firstVisible() const
{
    return verticalScrollBar()->value();
}

void LogView::linesChanged()
{
    QScrollBar *v = verticalScrollBar();
    // This is tested before the range changes. A view at the bottom stays at the bottom after
    // lines are added.
    const bool atEnd = v->value() >= v->maximum();
    const int count = m_lines ? m_lines->count() : 0;
    // For example, 100 lines with 20 visible give a range of 0..80, so the last page ends on the
    // last line.
    v->setRange(0, qMax(0, count - visibleLines()));
    v->setPageStep(visibleLines());
    if (atEnd)
        v->setValue(v->maximum());
    QScrollBar *h = horizontalScrollBar();
    // The width is estimated as the widest character count times the width of '0', plus 8 pixels
    // of margin. It is exact only for the fixed-pitch font.
    h->setRange(0, qMax(0, m_widest * fontMetrics().horizontalAdvance(QLatin1Char('0')) - viewport()->width() + 8));
    h->setPageStep(viewport()->width());
    viewport()->update();
}

void LogView::resizeEvent(QResizeEvent *e)
{
    QAbstractScrollArea::resizeEvent(e);
    linesChanged();
}

void LogView::paintEvent(QPaintEvent *)
{
    QPainter p(viewport());
    p.setFont(font());
    p.setPen(palette().color(QPalette::Text));
    if (!m_lines)
        return;
    const int h = lineHeight();
    const int first = firstVisible();
    // The +1 draws the partly visible line at the bottom.
    const int last = qMin(m_lines->count(), first + visibleLines() + 1);
    const int x = 4 - horizontalScrollBar()->value();
    for (int i = first; i < last; ++i)
        p.drawText(x, (i - first) * h + fontMetrics().ascent() + 1, m_lines->line(i));
}

}   // namespace monitoring
