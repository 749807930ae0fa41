#pragma once
#include "devicelink/windowlink.h"
#include <QDialog>
#include <QPointer>

class QPushButton;
class TCOMThread;
namespace devicelink {
class DiagnosticsLink;
}

namespace monitoring {

class LogLines;
class LogView;

// A diagnostic window that gathers the lines the device-link thread reports into a list,
// with "Очистить" and "Сохранить" under it. The windows differ in what they ask the
// thread for and in how the saved file begins.
class LogWindow : public QDialog, public devicelink::LinkedWindow
{
    Q_OBJECT
public:
    // The thread the window asks, and the handlers whose lines it shows.
    void attach(const devicelink::WindowLink &link) override;
    LogLines *lines() const { return m_lines; }
    // Writes the saved-log file; false (and the error box) when it fails.
    virtual bool saveTo(const QString &path) = 0;

    QPushButton *bClear = nullptr;   // "Очистить"
    QPushButton *bSave = nullptr;    // "Сохранить"

public slots:
    void bClearClick();
    void bSaveClick();

protected:
    using LinesSignal = void (devicelink::DiagnosticsLink::*)(const QStringList &);
    // linesSignal: the handlers' signal that carries this window's lines.
    LogWindow(LinesSignal linesSignal, QWidget *parent);
    // The list of this window's lines, its vertical scroll bar always shown.
    LogView *makeView(const QString &objectName);
    // The lines after the header in the saved-log form; the error box when the file
    // cannot be written.
    bool writeLines(const QString &path, const QStringList &header);
    // The file the save dialog starts on (none: the dialog's own choice).
    virtual QString proposedFile() const { return QString(); }

    QPointer<TCOMThread> m_thread;
    QPointer<devicelink::DiagnosticsLink> m_link;

private:
    void addLines(const QStringList &lines);

    LinesSignal m_linesSignal;
    LogLines *m_lines = nullptr;
};

}   // namespace monitoring
