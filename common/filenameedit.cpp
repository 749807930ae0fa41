/*
 * Provides a line edit with a browse button whose file dialog sets the name. The edit's text is
 * the file name, and each change to it, typed or set, is passed on as fileNameChanged. The filter
 * is stored in pipe form and converted each time a dialog is made. createDialog can narrow the
 * listing to runnable files through a proxy model.
 */
#include "filenameedit.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QSortFilterProxyModel>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QToolButton>

namespace common {

FilenameEdit::FilenameEdit(QWidget *parent)
    : QWidget(parent), m_edit(new QLineEdit(this)), m_button(new QToolButton(this))
{
    auto *l = new QHBoxLayout(this);
    l->setContentsMargins(0, 0, 0, 0);
    l->setSpacing(2);
    l->addWidget(m_edit, 1);
    l->addWidget(m_button);
    m_button->setText(QStringLiteral("..."));
    m_edit->setObjectName(QStringLiteral("edit"));
    m_button->setObjectName(QStringLiteral("browse"));
    connect(m_button, &QToolButton::clicked, this, &FilenameEdit::pick);
    // setFileName goes through setText, so it also emits fileNameChanged.
    connect(m_edit, &QLineEdit::textChanged, this, &FilenameEdit::fileNameChanged);
    // Focus given to the composite goes to the edit.
    setFocusProxy(m_edit);
}

QString FilenameEdit::fileName() const
{
    return m_edit->text();
}

void FilenameEdit::setFileName(const QString &name)
{
    m_edit->setText(name);
}

void FilenameEdit::setFilter(const QString &pipeFilter)
{
    m_filter = pipeFilter;
}

QString FilenameEdit::qtFilter(const QString &pipeFilter)
{
    const QStringList parts = pipeFilter.split(QLatin1Char('|'));
    QStringList out;
    // Parts are taken in description and mask pairs, and an odd last part is ignored. For example,
    // "Files|*.bin;*.hex" becomes "Files (*.bin *.hex)", and the pairs are joined with ";;".
    for (int i = 0; i + 1 < parts.size(); i += 2) {
        QString mask = parts.at(i + 1);
        mask.replace(QLatin1Char(';'), QLatin1Char(' '));
        out << parts.at(i) + QStringLiteral(" (") + mask + QLatin1Char(')');
    }
    return out.join(QStringLiteral(";;"));
}

void FilenameEdit::setPickerOnly(bool on)
{
    m_edit->setReadOnly(on);
}

namespace {

// Hides every file this user may not run; folders stay, so the picker can walk the tree.
class ProgramFilter : public QSortFilterProxyModel
{
public:
    using QSortFilterProxyModel::QSortFilterProxyModel;

protected:
    bool filterAcceptsRow(int row, const QModelIndex &parent) const override
    {
        auto *fs = qobject_cast<QFileSystemModel *>(sourceModel());
        if (!fs)
            return true;
        // The proxy asks about every row, folders included, and passes only what listsAsProgram
        // accepts.
        return FilenameEdit::listsAsProgram(fs->fileInfo(fs->index(row, 0, parent)));
    }
};

}   // namespace

bool FilenameEdit::listsAsProgram(const QFileInfo &fi)
{
    if (fi.isDir())
        return true;
    // Only files the current user may execute pass.
    return fi.isFile() && fi.isExecutable();
}

std::unique_ptr<QFileDialog> FilenameEdit::createDialog()
{
    // The dialog opens in the folder of the current name, or in its default folder when the name
    // is empty.
    const QString start = fileName().isEmpty() ? QString() : QFileInfo(fileName()).absolutePath();
    auto dlg = std::make_unique<QFileDialog>(this, QString(), start, qtFilter(m_filter));
    dlg->setAcceptMode(QFileDialog::AcceptOpen);
    dlg->setFileMode(QFileDialog::ExistingFile);
    if (m_executablesOnly) {
        // The filter model works in Qt's own dialog only.
        dlg->setOption(QFileDialog::DontUseNativeDialog, true);
        // The proxy is parented to the dialog, so it is destroyed with it.
        dlg->setProxyModel(new ProgramFilter(dlg.get()));
    }
    return dlg;
}

void FilenameEdit::pick()
{
    std::unique_ptr<QFileDialog> dlg = createDialog();
    // A cancel or an empty selection leaves the name unchanged.
    if (dlg->exec() != QDialog::Accepted || dlg->selectedFiles().isEmpty())
        return;
    const QString chosen = dlg->selectedFiles().constFirst();
    if (!chosen.isEmpty())
        setFileName(chosen);
}

}   // namespace common
