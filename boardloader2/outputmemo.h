#pragma once
#include <QString>
#include <QStringList>
#include <functional>

namespace bl2 {

// The output window's text. Text from the board and appended words go on at the end of
// the last line until a line break; a line added whole closes itself, so what follows
// starts a new line. The window shows it through the refresh callback.
class OutputMemo
{
public:
    using View = std::function<void(const QString &text)>;
    void setView(View view) { m_view = std::move(view); }
    void clear();
    void newLine();                         // byte 13: a new, empty line
    void appendText(const QString &text);   // appended to the last line
    void addLine(const QString &line);      // a line of its own
    void consoleByte(unsigned char b);      // 9 clears, 13 new line, 32..255 a character
    // A line of its own whose end is written later with finishLine, whatever comes in
    // between; returns its place.
    int startLine(const QString &text);
    // Appends text to the line startLine made; when that line has gone (the window was
    // cleared meanwhile) the whole line is written anew.
    void finishLine(int index, const QString &start, const QString &text);
    QStringList lines() const { return m_lines; }
    QString text() const { return m_lines.join(QLatin1Char('\n')); }
    void refresh();

private:
    QStringList m_lines;
    View m_view;
    bool m_dirty = false;
    bool m_open = false;   // text goes on at the end of the last line
};

}   // namespace bl2
