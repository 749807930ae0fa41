#include "terminationsignals.h"

#include <QCoreApplication>
#include <QGuiApplication>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace shell {

namespace {

int g_pipe[2] = {-1, -1};
const int kSignals[] = {SIGTERM, SIGINT, SIGHUP};

extern "C" void onTerminationSignal(int sig)
{
    const int saved = errno;
    const unsigned char b = static_cast<unsigned char>(sig);
    // Nothing to do when the pipe is full: a request is on its way already.
    [[maybe_unused]] const ssize_t n = ::write(g_pipe[0], &b, 1);
    errno = saved;
}

}   // namespace

TerminationSignals::TerminationSignals(bool endLoop, QObject *parent) : QObject(parent), m_endLoop(endLoop)
{
    if (g_pipe[0] < 0 && ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, g_pipe) != 0) {
        g_pipe[0] = g_pipe[1] = -1;
        qWarning("controlcentre: no pipe for the termination signals");
        return;
    }
    ::fcntl(g_pipe[0], F_SETFL, ::fcntl(g_pipe[0], F_GETFL) | O_NONBLOCK);
    ::fcntl(g_pipe[1], F_SETFL, ::fcntl(g_pipe[1], F_GETFL) | O_NONBLOCK);
    m_notifier = new QSocketNotifier(g_pipe[1], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &TerminationSignals::readSignal);

    struct sigaction sa = {};
    sa.sa_handler = onTerminationSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    for (int sig : kSignals)
        ::sigaction(sig, &sa, nullptr);

        // The desktop session ends: its manager asks the program to save its data first.
#if QT_CONFIG(sessionmanager)
    if (auto *gui = qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
        connect(gui, &QGuiApplication::commitDataRequest, this, [this] { request(0); });
#endif
}

TerminationSignals::~TerminationSignals()
{
    if (!m_notifier)
        return;
    struct sigaction sa = {};
    sa.sa_handler = SIG_DFL;
    sigemptyset(&sa.sa_mask);
    for (int sig : kSignals)
        ::sigaction(sig, &sa, nullptr);
}

void TerminationSignals::readSignal()
{
    unsigned char b = 0;
    while (::read(g_pipe[1], &b, 1) == 1)
        request(int(b));
}

void TerminationSignals::request(int sig)
{
    if (m_requested)
        return;
    m_requested = true;
    emit terminationRequested(sig);
    // exit(), not quit(): quit() would first ask every window to close, and a window may
    // refuse or ask a question no one is there to answer.
    if (m_endLoop)
        QCoreApplication::exit(0);
}

}   // namespace shell
