#pragma once
// The far end of a serial line for tests: a pseudo-terminal whose slave side the program
// opens as its serial port while a thread collects everything written to it.
#include <QByteArray>
#include <QString>
#include <atomic>
#include <mutex>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

class PtyReader
{
public:
    PtyReader()
    {
        m_fd = posix_openpt(O_RDWR | O_NOCTTY);
        if (m_fd < 0 || grantpt(m_fd) != 0 || unlockpt(m_fd) != 0)
            return;
        m_slave = QString::fromLocal8Bit(ptsname(m_fd));
        m_thread = std::thread([this] { run(); });
    }
    ~PtyReader()
    {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
        if (m_fd >= 0)
            ::close(m_fd);
    }
    bool isValid() const { return !m_slave.isEmpty(); }
    QString slavePath() const { return m_slave; }
    QByteArray received() const
    {
        std::lock_guard<std::mutex> l(m_lock);
        return m_data;
    }
    // Waits until at least n bytes have come or the time is up; returns what came.
    QByteArray waitFor(int n, int ms) const
    {
        for (int waited = 0; waited < ms; waited += 5) {
            if (received().size() >= n)
                break;
            usleep(5000);
        }
        return received();
    }

private:
    void run()
    {
        char buf[4096];
        while (!m_stop) {
            pollfd p{m_fd, POLLIN, 0};
            const int r = ::poll(&p, 1, 20);
            if (r > 0 && (p.revents & POLLIN)) {
                const ssize_t got = ::read(m_fd, buf, sizeof buf);
                if (got > 0) {
                    std::lock_guard<std::mutex> l(m_lock);
                    m_data.append(buf, int(got));
                    continue;
                }
            }
            if (r > 0)   // hang-up while no one holds the slave side open
                usleep(2000);
        }
    }

    int m_fd = -1;
    QString m_slave;
    std::thread m_thread;
    std::atomic<bool> m_stop{false};
    mutable std::mutex m_lock;
    QByteArray m_data;
};
