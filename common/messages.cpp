#include "messages.h"

#include <QApplication>
#include <QMessageBox>
#include <QMetaObject>
#include <QMutex>
#include <QPointer>
#include <QThread>
#include <atomic>

namespace common::msg {
namespace {

QMutex g_lock;
Responder g_responder;
std::atomic<int> g_open{0};

Responder currentResponder()
{
    QMutexLocker l(&g_lock);
    return g_responder;
}

QMessageBox::Icon qtIcon(Icon i)
{
    switch (i) {
    case Icon::Information: return QMessageBox::Information;
    case Icon::Warning: return QMessageBox::Warning;
    case Icon::Error: return QMessageBox::Critical;
    case Icon::Question: return QMessageBox::Question;
    default: return QMessageBox::NoIcon;
    }
}

QMessageBox::StandardButtons qtButtons(Buttons b)
{
    switch (b) {
    case Buttons::OkCancel: return QMessageBox::Ok | QMessageBox::Cancel;
    case Buttons::YesNo: return QMessageBox::Yes | QMessageBox::No;
    case Buttons::YesNoCancel: return QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel;
    default: return QMessageBox::Ok;
    }
}

Answer fromQt(int b)
{
    switch (b) {
    case QMessageBox::Yes: return Answer::Yes;
    case QMessageBox::No: return Answer::No;
    case QMessageBox::Cancel: return Answer::Cancel;
    default: return Answer::Ok;
    }
}

} // namespace

Responder setResponder(Responder r)
{
    QMutexLocker l(&g_lock);
    Responder old = std::move(g_responder);
    g_responder = std::move(r);
    return old;
}

Answer show(const QString &text, const QString &caption, Icon icon, Buttons buttons, QWidget *parent)
{
    if (Responder r = currentResponder())
        return r(Box{text, caption, icon, buttons, false});
    QMessageBox box(qtIcon(icon), caption, text, qtButtons(buttons), parent);
    return fromQt(box.exec());
}

bool ask(const QString &text, const QString &caption, QWidget *parent)
{
    return show(text, caption, Icon::Question, Buttons::YesNo, parent) == Answer::Yes;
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

void post(const QString &text, const QString &caption, Icon icon)
{
    if (Responder r = currentResponder()) {
        r(Box{text, caption, icon, Buttons::Ok, true});
        return;
    }
    QCoreApplication *app = QCoreApplication::instance();
    if (!app)
        return;
    // Reserve a place in the pool now, from the caller's thread, so a burst never
    // opens more than the pool holds.
    if (g_open.fetch_add(1) >= maxPosted) {
        g_open.fetch_sub(1);
        return;
    }
    QMetaObject::invokeMethod(app, [text, caption, icon] {
        auto *box = new QMessageBox(qtIcon(icon), caption, text, QMessageBox::Ok);
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->setModal(false);
        QObject::connect(box, &QObject::destroyed, [] { g_open.fetch_sub(1); });
        box->show();
    }, Qt::QueuedConnection);
}

int openPostedCount()
{
    return g_open.load();
}

} // namespace common::msg
