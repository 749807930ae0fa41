#pragma once
#include <QObject>
#include <QPointer>
#include <QString>

class QWidget;

namespace firmware {

// Watches the keys typed into a window (before its controls see them) for the access
// code of the board file window. A key that is one of the code's letters (case counts)
// shifts the buffer left and is appended; other keys leave the buffer alone. When the
// buffer equals the code, matched() is emitted; the buffer is kept.
//
// The code is a setting: [TfBoardFiles] AccessCode in "program.ini", "Lumox" when absent.
// It is not written back, so the file holds a code only when the operator put one there.
class AccessCodeWatcher : public QObject
{
    Q_OBJECT
public:
    explicit AccessCodeWatcher(QWidget *window, const QString &code = configuredCode());

    static QString defaultCode() { return QStringLiteral("Lumox"); }
    static QString configuredCode();

    QString buffer() const { return m_buffer; }
    // Feeds one typed character; true when the code is now complete.
    bool feed(QChar c);

signals:
    void matched();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QPointer<QWidget> m_window;
    QString m_code;
    QString m_buffer;
};

}   // namespace firmware
