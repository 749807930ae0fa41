#pragma once
#include <QString>
#include <memory>

class QLockFile;

// One control centre per user: a lock file in the user's runtime folder
// ($XDG_RUNTIME_DIR). The lock of a crashed instance is recognised and taken over.
class SingleInstance
{
public:
    // name: the lock's name; lockFolder: where it lives (empty = the runtime folder).
    explicit SingleInstance(const QString &name = QStringLiteral("veltras8-controlcentre"),
                            const QString &lockFolder = QString());
    ~SingleInstance();

    // true when this process now holds the lock (or held it already).
    bool tryLock();
    bool isLocked() const;
    QString lockPath() const { return m_path; }

private:
    QString m_path;
    std::unique_ptr<QLockFile> m_lock;
    bool m_locked = false;
};
