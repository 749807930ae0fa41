/*
 * Shows message boxes either through an installed Responder, which receives a Box describing the
 * request and returns the answer, or through real QMessageBox dialogs. The modal calls block on
 * exec(). post() queues the message to the user-interface thread, where showPosted() keeps a pool
 * of at most maxPosted non-modal boxes. It counts repeats on a box that is already open and sends
 * other messages to a single overflow box. g_open counts the pool's live boxes for
 * openPostedCount().
 */
#include "messages.h"

#include <QApplication>
#include <QMessageBox>
#include <QMetaObject>
#include <QMutex>
#include <QPointer>
#include <QThread>
#include <algorithm>
#include <atomic>

namespace common::msg {
namespace {

// The mutex guards only the responder; the posted-box lists below are touched only on the
// user-interface thread.
QMutex g_lock;
Responder g_responder;
std::atomic<int> g_open{0};

// A copy is returned so the responder runs without the lock held; a responder that calls
// setResponder() therefore does not block on the non-recursive mutex.
Responder currentResponder()
{
    QMutexLocker l(&g_lock);
    return g_responder;
}

QMessageBox::Icon qtIcon(Icon i)
{
    switch (i) {
    case Icon::Information:
        return QMessageBox::Information;
    case Icon::Warning:
        return QMessageBox::Warning;
    case Icon::Error:
        return QMessageBox::Critical;
    case Icon::Question:
        return QMessageBox::Question;
    default:
        return QMessageBox::NoIcon;
    }
}

QMessageBox::StandardButtons qtButtons(Buttons b)
{
    switch (b) {
    case Buttons::OkCancel:
        return QMessageBox::Ok | QMessageBox::Cancel;
    case Buttons::YesNo:
        return QMessageBox::Yes | QMessageBox::No;
    case Buttons::YesNoCancel:
        return QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel;
    default:
        return QMessageBox::Ok;
    }
}

Answer fromQt(int b)
{
    switch (b) {
    case QMessageBox::Yes:
        return Answer::Yes;
    case QMessageBox::No:
        return Answer::No;
    case QMessageBox::Cancel:
        return Answer::Cancel;
    default:
        return Answer::Ok;
    }
}

// A box opens over the window that asked: the given one, else the active window.
QWidget *owner(QWidget *parent)
{
    // With no active window the box has no parent.
    return parent ? parent : QApplication::activeWindow();
}

}   // namespace

// The answer Enter would give: No only for a yes/no question built with defaultNo, as askNo()
// builds it.
Answer enterAnswer(const Box &b)
{
    switch (b.buttons) {
    case Buttons::YesNo:
    case Buttons::YesNoCancel:
        return b.defaultNo ? Answer::No : Answer::Yes;
    default:
        return Answer::Ok;
    }
}

Responder setResponder(Responder r)
{
    QMutexLocker l(&g_lock);
    // The previous responder is returned so the caller can put it back.
    Responder old = std::move(g_responder);
    g_responder = std::move(r);
    return old;
}

Answer show(const QString &text, const QString &caption, Icon icon, Buttons buttons, QWidget *parent)
{
    if (Responder r = currentResponder())
        return r(Box{text, caption, icon, buttons, false, false});
    QMessageBox box(qtIcon(icon), caption, text, qtButtons(buttons), owner(parent));
    return fromQt(box.exec());
}

bool ask(const QString &text, const QString &caption, QWidget *parent)
{
    return show(text, caption, Icon::Question, Buttons::YesNo, parent) == Answer::Yes;
}

bool askNo(const QString &text, const QString &caption, QWidget *parent)
{
    if (Responder r = currentResponder())
        return r(Box{text, caption, Icon::Question, Buttons::YesNo, false, true}) == Answer::Yes;
    // Default and escape buttons are both No, so Enter and Esc both answer No; show() leaves Qt's
    // defaults.
    QMessageBox box(QMessageBox::Question, caption, text, QMessageBox::Yes | QMessageBox::No, owner(parent));
    box.setDefaultButton(QMessageBox::No);
    box.setEscapeButton(QMessageBox::No);
    return box.exec() == QMessageBox::Yes;
}

void error(const QString &text, const QString &caption, QWidget *parent)
{
    show(text, caption, Icon::Error, Buttons::Ok, parent);
}

void info(const QString &text, const QString &caption, QWidget *parent)
{
    show(text, caption, Icon::Information, Buttons::Ok, parent);
}

void warning(const QString &text, const QString &caption, QWidget *parent)
{
    show(text, caption, Icon::Warning, Buttons::Ok, parent);
}

namespace {

// The posted boxes open on screen (user-interface thread only).
struct PostedBox
{
    QPointer<QMessageBox> box;
    QString text, caption;
    Icon icon;
    int count = 1;
};
QList<PostedBox> g_posted;
// Beyond the pool: one box that lists the other messages with their counts.
struct Overflow
{
    QString text, caption;
    int count = 1;
};
QPointer<QMessageBox> g_overflowBox;
QList<Overflow> g_overflow;
// The overflow box lists at most this many distinct messages, newest last.
constexpr int overflowLines = 20;

QString repeatedText(const QString &text, int count)
{
    // A count of 1 leaves the text unchanged; a count of 3 adds a line showing the repeat count.
    return count <= 1 ? text : text + QStringLiteral("\n\n(Повторений: %1)").arg(count);
}

void toFront(QMessageBox *box)
{
    // Changing window flags hides a visible widget, so show() must follow; raise and activate then
    // bring a box that is already open to the front again.
    box->setWindowFlag(Qt::WindowStaysOnTopHint, true);
    box->show();
    box->raise();
    box->activateWindow();
}

QMessageBox *newPostedBox(Icon icon, const QString &caption, const QString &text)
{
    auto *box = new QMessageBox(qtIcon(icon), caption, text, QMessageBox::Ok);
    // With no parent and delete-on-close, the box lives until the user closes it, and the
    // QPointers to it turn null then.
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setModal(false);
    box->setProperty("postedBox", true);
    return box;
}

void showOverflow(const QString &text, const QString &caption)
{
    bool found = false;
    // Repeats are matched on text and caption only; the icon is ignored here.
    for (Overflow &o : g_overflow)
        if (o.text == text && o.caption == caption) {
            ++o.count;
            found = true;
        }
    if (!found)
        g_overflow.append({text, caption, 1});
    QStringList lines;
    // Example: 25 distinct messages give from = 5, so the list starts with a line carrying 5 and
    // then shows the last 20.
    const int from = qMax(0, int(g_overflow.size()) - overflowLines);
    if (from > 0)
        lines << QStringLiteral("... и ещё сообщений: %1").arg(from);
    for (int i = from; i < g_overflow.size(); ++i) {
        const Overflow &o = g_overflow.at(i);
        QString line = o.caption.isEmpty() ? o.text : o.caption + QStringLiteral(": ") + o.text;
        // CR LF becomes a space so each message stays on one line of the list.
        line.replace(QStringLiteral("\r\n"), QStringLiteral(" "));
        lines << (o.count > 1 ? line + QStringLiteral(" (повторений: %1)").arg(o.count) : line);
    }
    if (!g_overflowBox) {
        g_overflowBox = newPostedBox(Icon::Warning, QStringLiteral("Сообщения"), QString());
        // Closing the overflow box forgets its messages, so the next overflow starts a new list.
        QObject::connect(g_overflowBox.data(), &QObject::destroyed, [] { g_overflow.clear(); });
    }
    g_overflowBox->setText(lines.join(QLatin1Char('\n')));
    toFront(g_overflowBox);
}

void showPosted(const QString &text, const QString &caption, Icon icon)
{
    // Closed boxes are pruned first so they do not hold places in the pool.
    g_posted.erase(std::remove_if(g_posted.begin(), g_posted.end(), [](const PostedBox &b) { return !b.box; }),
                   g_posted.end());
    if (g_posted.size() >= maxPosted) {
        // The pool is full: an identical message counts on its open box, any other one
        // goes to the overflow box. Nothing is dropped.
        for (PostedBox &b : g_posted)
            if (b.text == text && b.caption == caption && b.icon == icon) {
                // Reached only when text, caption and icon all match; the box's count goes up and
                // its text shows the new count.
                b.box->setText(repeatedText(text, ++b.count));
                toFront(b.box);
                return;
            }
        showOverflow(text, caption);
        return;
    }
    QMessageBox *box = newPostedBox(icon, caption, text);
    g_open.fetch_add(1);
    // Only pool boxes are counted; the overflow box is not.
    QObject::connect(box, &QObject::destroyed, [] { g_open.fetch_sub(1); });
    g_posted.append({box, text, caption, icon, 1});
    toFront(box);
}

}   // namespace

void post(const QString &text, const QString &caption, Icon icon)
{
    if (Responder r = currentResponder()) {
        // With a responder, the message goes to it at once on the caller's thread, with the Box
        // flag that show() leaves false set to true.
        r(Box{text, caption, icon, Buttons::Ok, true, false});
        return;
    }
    QCoreApplication *app = QCoreApplication::instance();
    // Without an application object the message is dropped.
    if (!app)
        return;
    // The caller never waits; the boxes are made on the user-interface thread.
    QMetaObject::invokeMethod(
        app, [text, caption, icon] { showPosted(text, caption, icon); }, Qt::QueuedConnection);
}

int openPostedCount()
{
    // The counter is atomic, so any thread may read it.
    return g_open.load();
}

}   // namespace common::msg
