#pragma once
#include <QAbstractScrollArea>
#include <QPointer>

namespace monitoring {

class LogLines;

// A read-only list of the lines of a LogLines store in a fixed-pitch font. It draws only
// the lines in view and keeps nothing per line, so appending to a capture of millions of
// lines costs the same as to an empty one. Follows the end while scrolled to the end.
class LogView : public QAbstractScrollArea
{
    Q_OBJECT
public:
    explicit LogView(QWidget *parent = nullptr);
    void setLines(LogLines *lines);
    int firstVisible() const;

protected:
    void paintEvent(QPaintEvent *e) override;
    void resizeEvent(QResizeEvent *e) override;

private:
    void linesChanged();
    int lineHeight() const;
    int visibleLines() const;

    QPointer<LogLines> m_lines;
    int m_widest = 0;   // characters of the longest line seen
};

}   // namespace monitoring
