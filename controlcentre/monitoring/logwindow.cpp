/*
 * Base for diagnostic windows. It owns one LogLines store, appends the lines delivered by a chosen
 * DiagnosticsLink signal, and offers Clear and Save buttons. Subclasses build their views with
 * makeView, say which file the save dialog proposes, and write the file through saveTo. writeLines
 * saves the store and shows the error box on failure.
 */
#include "logwindow.h"
#include "loglines.h"
#include "logview.h"

#include "common/messages.h"
#include "devicelink/diagnosticslink.h"
#include "devicelink/tcomthread.h"

#include <QFileDialog>
#include <QPushButton>

namespace monitoring {

LogWindow::LogWindow(LinesSignal linesSignal, QWidget *parent)
    : QDialog(parent), m_linesSignal(linesSignal), m_lines(new LogLines(this))
{
    // The buttons are created without a parent. They get one when a subclass puts them into a
    // layout.
    bClear = new QPushButton(QStringLiteral("Очистить"));
    bClear->setObjectName(QStringLiteral("bClear"));
    bSave = new QPushButton(QStringLiteral("Сохранить"));
    bSave->setObjectName(QStringLiteral("bSave"));
    connect(bClear, &QPushButton::clicked, this, &LogWindow::bClearClick);
    connect(bSave, &QPushButton::clicked, this, &LogWindow::bSaveClick);
}

void LogWindow::attach(const devicelink::WindowLink &wl)
{
    m_thread = wl.thread;
    devicelink::DiagnosticsLink *link = wl.diagnostics;
    m_link = link;
    if (link)
        connect(link, m_linesSignal, this, &LogWindow::addLines);
}

LogView *LogWindow::makeView(const QString &objectName)
{
    auto *view = new LogView;
    view->setObjectName(objectName);
    // Every view made here shows the same store, so clearing or appending shows in all of them.
    view->setLines(m_lines);
    view->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    return view;
}

void LogWindow::addLines(const QStringList &lines)
{
    m_lines->append(lines);   // the view follows the end while it is at the end
}

void LogWindow::bClearClick()
{
    m_lines->clear();
}

bool LogWindow::writeLines(const QString &path, const QStringList &header)
{
    if (m_lines->save(path, header))
        return true;
    common::msg::error(QStringLiteral("Не удалось сохранить."), QStringLiteral("Ошибка"), this);
    return false;
}

void LogWindow::bSaveClick()
{
    QFileDialog dlg(this);
    dlg.setAcceptMode(QFileDialog::AcceptSave);
    dlg.setDefaultSuffix(QStringLiteral("txt"));
    dlg.setNameFilters({QStringLiteral("Текстовые файлы (*.txt)"), QStringLiteral("Все файлы (*.*)")});
    const QString proposed = proposedFile();
    if (!proposed.isEmpty())
        dlg.selectFile(proposed);
    // A cancelled dialog, or one with no file chosen, saves nothing.
    if (dlg.exec() != QDialog::Accepted || dlg.selectedFiles().isEmpty())
        return;
    saveTo(dlg.selectedFiles().constFirst());
}

}   // namespace monitoring
