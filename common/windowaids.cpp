#include "windowaids.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QFileDialog>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSet>
#include <QTreeView>

namespace common {
namespace {

// The letter a text already carries as its accelerator, or a null QChar.
QChar mnemonicOf(const QString &text)
{
    for (int i = 0; i + 1 < text.size(); ++i) {
        if (text.at(i) != QLatin1Char('&'))
            continue;
        if (text.at(i + 1) != QLatin1Char('&'))
            return text.at(i + 1).toLower();
        ++i;
    }
    return {};
}

// The text with a free letter marked, word starts tried before the other letters; the
// text unchanged when it has a mark already or no letter is free.
QString withAccelerator(const QString &text, QSet<QChar> &used)
{
    const QChar own = mnemonicOf(text);
    if (!own.isNull()) {
        used.insert(own);
        return text;
    }
    QList<int> starts, others;
    for (int i = 0; i < text.size(); ++i) {
        if (!text.at(i).isLetter())
            continue;
        const bool start = i == 0 || !text.at(i - 1).isLetterOrNumber();
        (start ? starts : others) << i;
    }
    for (int i : starts + others) {
        const QChar c = text.at(i).toLower();
        if (used.contains(c))
            continue;
        used.insert(c);
        return text.left(i) + QLatin1Char('&') + text.mid(i);
    }
    return text;
}

void assignMenu(QMenu *menu)
{
    QSet<QChar> used;
    for (QAction *a : menu->actions())
        if (!a->isSeparator())
            a->setText(withAccelerator(a->text(), used));
}

bool takesAccelerator(QAbstractButton *b)
{
    return qobject_cast<QPushButton *>(b) || qobject_cast<QCheckBox *>(b) || qobject_cast<QRadioButton *>(b);
}

// The name column takes what is left; the others show their whole texts.
void fitFileColumns(QFileDialog *dialog)
{
    for (QTreeView *view : dialog->findChildren<QTreeView *>()) {
        QHeaderView *h = view->header();
        for (int c = 1; c < h->count(); ++c)
            h->setSectionResizeMode(c, QHeaderView::ResizeToContents);
        h->setSectionResizeMode(0, QHeaderView::Stretch);
        h->setStretchLastSection(false);
    }
}

class WindowAids : public QObject
{
public:
    using QObject::QObject;

    bool eventFilter(QObject *o, QEvent *e) override
    {
        if (e->type() == QEvent::Show && o->isWidgetType()) {
            auto *w = static_cast<QWidget *>(o);
            if (w->isWindow()) {
                if (auto *menu = qobject_cast<QMenu *>(w))
                    assignMenu(menu);
                else
                    assignAccelerators(w);
                if (auto *dialog = qobject_cast<QFileDialog *>(w))
                    fitFileColumns(dialog);
            }
        } else if (e->type() == QEvent::KeyPress && static_cast<QKeyEvent *>(e)->key() == Qt::Key_F10
                   && static_cast<QKeyEvent *>(e)->modifiers() == Qt::NoModifier && o->isWidgetType()) {
            auto *window = qobject_cast<QMainWindow *>(static_cast<QWidget *>(o)->window());
            QMenuBar *bar = window ? window->findChild<QMenuBar *>(QString(), Qt::FindDirectChildrenOnly) : nullptr;
            if (bar && bar->isVisible()) {
                for (QAction *a : bar->actions())
                    if (a->isVisible() && a->isEnabled()) {
                        bar->setActiveAction(a);
                        return true;
                    }
            }
        }
        return false;
    }
};

} // namespace

QString plainText(const QString &text)
{
    QString out;
    out.reserve(text.size());
    for (int i = 0; i < text.size(); ++i) {
        if (text.at(i) != QLatin1Char('&'))
            out += text.at(i);
        else if (i + 1 < text.size())
            out += text.at(++i);   // "&&" reads "&", "&X" reads "X"
    }
    return out;
}

void assignAccelerators(QWidget *window)
{
    if (!window)
        return;
    QSet<QChar> used;
    if (auto *main = qobject_cast<QMainWindow *>(window); main && main->menuWidget()) {
        if (auto *bar = qobject_cast<QMenuBar *>(main->menuWidget()))
            for (QAction *a : bar->actions())
                if (!a->isSeparator())
                    a->setText(withAccelerator(a->text(), used));
    }
    for (QMenu *menu : window->findChildren<QMenu *>())
        assignMenu(menu);
    for (QAbstractButton *b : window->findChildren<QAbstractButton *>())
        if (takesAccelerator(b) && b->window() == window)
            b->setText(withAccelerator(b->text(), used));
}

void keepKeyboardInView(QAbstractItemView *view)
{
    auto back = [view] {
        QMetaObject::invokeMethod(view, [view] {
            QWidget *focus = QApplication::focusWidget();
            // A released editor is hidden until it is deleted.
            const bool lost = !focus ? view->window()->isActiveWindow()
                                     : focus != view && view->isAncestorOf(focus) && !focus->isVisible();
            if (lost)
                view->setFocus(Qt::OtherFocusReason);
        }, Qt::QueuedConnection);
    };
    QObject::connect(view->model(), &QAbstractItemModel::modelReset, view, back);
    QObject::connect(view->model(), &QAbstractItemModel::rowsRemoved, view, back);
}

void installWindowAids(QApplication *app)
{
    const QString name = QStringLiteral("WindowAids");
    if (!app || app->findChild<QObject *>(name, Qt::FindDirectChildrenOnly))
        return;
    auto *aids = new WindowAids(app);
    aids->setObjectName(name);
    app->installEventFilter(aids);
}

} // namespace common
