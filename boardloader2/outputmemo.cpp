/*
 * Keeps the output text as a list of lines plus an open flag. Input from the byte stream
 * (appendText, newLine) extends an open last line, while whole lines close it. Every change marks
 * the text dirty, and refresh hands it to the view only when it is dirty.
 */
#include "outputmemo.h"

#include "common/cyrillic.h"

namespace bl2 {

// ---------------------------------------------------------------- output window

void OutputMemo::clear()
{
    m_lines.clear();
    m_open = false;
    m_dirty = true;
}

void OutputMemo::newLine()
{
    // After a closed line, a break first opens an empty line and then ends it, so ["A"] becomes
    // ["A","",""].
    if (m_lines.isEmpty() || !m_open)
        m_lines << QString();
    m_lines << QString();
    m_open = true;
    m_dirty = true;
}

void OutputMemo::appendText(const QString &text)
{
    if (m_lines.isEmpty() || !m_open)
        m_lines << QString();
    m_lines.last() += text;
    m_open = true;
    m_dirty = true;
}

void OutputMemo::addLine(const QString &line)
{
    // A line added after text ending in a line break takes the empty last line's place.
    if (m_open && !m_lines.isEmpty() && m_lines.last().isEmpty())
        m_lines.last() = line;
    else
        m_lines << line;
    m_open = false;
    m_dirty = true;
    refresh();
}

int OutputMemo::startLine(const QString &text)
{
    if (m_open && !m_lines.isEmpty() && m_lines.last().isEmpty())
        m_lines.last() = text;
    else
        m_lines << text;
    m_open = false;
    m_dirty = true;
    return int(m_lines.size()) - 1;
}

void OutputMemo::finishLine(int index, const QString &start, const QString &text)
{
    // The line must still hold exactly the start text; otherwise the whole line is added anew.
    if (index >= 0 && index < m_lines.size() && m_lines.at(index) == start) {
        m_lines[index] += text;
        m_dirty = true;
    } else {
        addLine(start + text);
    }
}

void OutputMemo::consoleByte(unsigned char b)
{
    // Control bytes other than 9 and 13 are dropped. Nothing refreshes here, so the caller has to
    // refresh.
    if (b == 9)
        clear();
    else if (b == 13)
        newLine();
    else if (b >= 32)
        appendText(QString(common::cp1251Char(b)));
}

void OutputMemo::refresh()
{
    if (!m_view || !m_dirty)
        return;
    m_dirty = false;
    m_view(text());
}

}   // namespace bl2
