/*
 * Gives every window keyboard reach and a sensible first position through one application-wide
 * event filter. On each Show of a top-level widget, WindowAids gives a popup menu letters for its
 * items, and gives any other window letters for its menu bar, menus and buttons through
 * assignAccelerators. It then places the window the first time and fits the columns of a file
 * dialog. It also turns a plain F10 into opening the first usable menu-bar entry. withAccelerator
 * picks each letter against a set of letters already taken, and that set is shared within one
 * window or one menu.
 */
#include "windowaids.h"
#include "formstorage.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QFileDialog>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QScrollArea>
#include <QSet>
#include <QStyle>
#include <QToolButton>
#include <QTreeView>

namespace common {
namespace {

// The letter a text already carries as its accelerator, or a null QChar.
QChar mnemonicOf(const QString &text)
{
    // The loop stops one character short, because a trailing "&" marks nothing. "&&" is an escaped
    // ampersand and is skipped as a pair, so "A&&B" has no mark, while "&&&Q" gives 'q'.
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
        // A text that already has a mark still reserves its letter, so texts handled later choose
        // other letters.
        used.insert(own);
        return text;
    }
    QList<int> starts, others;
    for (int i = 0; i < text.size(); ++i) {
        if (!text.at(i).isLetter())
            continue;
        // In "Open file", 'O' and 'f' are word starts and are tried first; if both are taken, 'p'
        // is the next candidate.
        const bool start = i == 0 || !text.at(i - 1).isLetterOrNumber();
        (start ? starts : others) << i;
    }
    for (int i : starts + others) {
        // Letters are compared in lower case, so 'F' and 'f' count as the same letter.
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
    // Each menu starts with its own empty set, so items of different menus may share a letter.
    for (QAction *a : menu->actions())
        if (!a->isSeparator())
            a->setText(withAccelerator(a->text(), used));
}

bool takesAccelerator(QAbstractButton *b)
{
    // An icon-only tool button that has an icon shows no text to underline; one without an icon
    // falls back to showing its text.
    if (auto *tool = qobject_cast<QToolButton *>(b))   // one that shows its text
        return tool->toolButtonStyle() != Qt::ToolButtonIconOnly || tool->icon().isNull();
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
        // Turned off so that column 0, not the last column, takes the remaining width.
        h->setStretchLastSection(false);
    }
}

// A window shown for the first time without a place of its own opens over the window the
// operator works in (or mid-screen), not in the screen's corner, and within the screen.
void placeFirstTime(QWidget *w)
{
    const Qt::WindowType type = w->windowType();
    // WA_Moved is set once the window has been moved, so a window given a place by code, or
    // already placed here once, keeps its position on later shows.
    if (w->testAttribute(Qt::WA_Moved) || (type != Qt::Window && type != Qt::Dialog)
        || (qobject_cast<QDialog *>(w) && w->parentWidget()))   // a dialog centres on its parent itself
        return;
    QScreen *screen = w->screen();
    QWidget *over = QApplication::activeWindow();
    // Neither the window being shown nor a hidden active window can serve as a reference; without
    // one, the window is centred on its own screen.
    if (over == w || (over && !over->isVisible()))
        over = nullptr;
    if (over)
        screen = over->screen();
    if (!screen)
        return;
    const QRect area = screen->availableGeometry();
    const QPoint centre = over ? over->frameGeometry().center() : area.center();
    QRect frame(QPoint(), w->frameGeometry().size());
    frame.moveCenter(centre);
    frame = FormStorage::fitOnScreens(frame, {area}, w->minimumSize());
    if (frame.size() != w->frameGeometry().size())
        w->resize(frame.size() - (w->frameGeometry().size() - w->size()));
    w->move(frame.topLeft());
}

class WindowAids : public QObject
{
public:
    using QObject::QObject;

    bool eventFilter(QObject *o, QEvent *e) override
    {
        // Show arrives on every showing, so the steps here must be repeatable: accelerators keep
        // existing marks, and placement is skipped once WA_Moved is set.
        if (e->type() == QEvent::Show && o->isWidgetType()) {
            auto *w = static_cast<QWidget *>(o);
            if (w->isWindow()) {
                // A popup menu is itself a window, so it gets letters for its items only.
                if (auto *menu = qobject_cast<QMenu *>(w))
                    assignMenu(menu);
                else
                    assignAccelerators(w);
                placeFirstTime(w);
                if (auto *dialog = qobject_cast<QFileDialog *>(w))
                    fitFileColumns(dialog);
            }
        } else if (e->type() == QEvent::KeyPress && static_cast<QKeyEvent *>(e)->key() == Qt::Key_F10
                   && static_cast<QKeyEvent *>(e)->modifiers() == Qt::NoModifier && o->isWidgetType()) {
            // F10 may be pressed in any widget; only the menu bar that is a direct child of that
            // widget's main window is used.
            auto *window = qobject_cast<QMainWindow *>(static_cast<QWidget *>(o)->window());
            QMenuBar *bar = window ? window->findChild<QMenuBar *>(QString(), Qt::FindDirectChildrenOnly) : nullptr;
            if (bar && bar->isVisible()) {
                for (QAction *a : bar->actions())
                    if (a->isVisible() && a->isEnabled()) {
                        bar->setActiveAction(a);
                        // Returning true stops the F10 here, so it does not also reach the focused
                        // widget.
                        return true;
                    }
            }
        }
        return false;
    }
};

}   // namespace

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
    // Menu titles share the set with the window's buttons, so a title and a button never get the
    // same letter.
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
        // Queued, so the focus check runs after the model change has been handled everywhere and
        // the cell editor has been let go.
        QMetaObject::invokeMethod(
            view,
            [view] {
                QWidget *focus = QApplication::focusWidget();
                // A released editor is hidden until it is deleted.
                const bool lost = !focus ? view->window()->isActiveWindow()
                                         : focus != view && view->isAncestorOf(focus) && !focus->isVisible();
                if (lost)
                    view->setFocus(Qt::OtherFocusReason);
            },
            Qt::QueuedConnection);
    };
    // Bound to the model set at this call; a model set later is not watched. Using the view as
    // context ends the connections when the view is destroyed.
    QObject::connect(view->model(), &QAbstractItemModel::modelReset, view, back);
    QObject::connect(view->model(), &QAbstractItemModel::rowsRemoved, view, back);
}

namespace {

class ContentArea : public QScrollArea
{
public:
    using QScrollArea::QScrollArea;
    QSize sizeHint() const override
    {
        if (!widget())
            return QScrollArea::sizeHint();
        // Room for a vertical scroll bar, so that a lower screen does not bring a
        // horizontal one too.
        const int bar = style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, this);
        // The content's hint, but no smaller than its minimum hint, plus the frame on both sides
        // and a scroll bar's width: a 400×300 content with no frame and a 16-pixel bar asks for
        // 416×300.
        return widget()->sizeHint().expandedTo(widget()->minimumSizeHint()) + QSize(2, 2) * frameWidth()
               + QSize(bar, 0);
    }
};

}   // namespace

QScrollArea *scrollingContent(QWidget *content, QWidget *parent)
{
    auto *area = new ContentArea(parent);
    // A content named "settings" gives an area named "settingsScroll".
    area->setObjectName(content->objectName() + QStringLiteral("Scroll"));
    area->setFrameShape(QFrame::NoFrame);
    // Lets the content grow to fill an area that is larger than the content's hint.
    area->setWidgetResizable(true);
    area->setWidget(content);
    return area;
}

void installWindowAids(QApplication *app)
{
    const QString name = QStringLiteral("WindowAids");
    // The object name marks an installed filter, so calling this again adds no second one.
    if (!app || app->findChild<QObject *>(name, Qt::FindDirectChildrenOnly))
        return;
    auto *aids = new WindowAids(app);
    aids->setObjectName(name);
    app->installEventFilter(aids);
}

}   // namespace common
