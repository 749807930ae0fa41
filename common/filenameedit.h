#pragma once
#include <QWidget>
#include <memory>

class QFileDialog;
class QFileInfo;
class QLineEdit;
class QToolButton;

namespace common {

// A file name with a button that opens the file picker. The filter is written the way
// the windows declare it: "description|mask|description|mask".
class FilenameEdit : public QWidget
{
    Q_OBJECT
    Q_PROPERTY(QString fileName READ fileName WRITE setFileName NOTIFY fileNameChanged USER true)
public:
    explicit FilenameEdit(QWidget *parent = nullptr);

    QString fileName() const;
    void setFileName(const QString &name);

    void setFilter(const QString &pipeFilter);
    QString filter() const { return m_filter; }
    // Qt's form of the filter: "description (mask);;description (mask)".
    static QString qtFilter(const QString &pipeFilter);

    // When set, the name comes from the picker only and the picker shows existing files.
    void setPickerOnly(bool on);

    // When set, the picker lists folders and the files this user may run, and nothing
    // else (program files have no common name ending here).
    void setExecutablesOnly(bool on) { m_executablesOnly = on; }
    bool executablesOnly() const { return m_executablesOnly; }
    // What the executables-only picker lists: folders and runnable files.
    static bool listsAsProgram(const QFileInfo &fi);

    // The picker as the button opens it (tests look at it without running it).
    std::unique_ptr<QFileDialog> createDialog();

    QLineEdit *lineEdit() const { return m_edit; }
    QToolButton *button() const { return m_button; }

signals:
    void fileNameChanged(const QString &name);

private slots:
    void pick();

private:
    QLineEdit *m_edit;
    QToolButton *m_button;
    QString m_filter;
    bool m_executablesOnly = false;
};

}   // namespace common
