#pragma once
#include <QList>
#include <QObject>
#include <QVariant>

namespace testkit {

// Records the emissions of a signal that another thread emits. A QSignalSpy records them
// on the emitting thread, while the test reads its list on this one; this spy's list is
// only ever touched here (the emissions arrive queued, in their order).
class ThreadSpy : public QObject
{
public:
    template <typename Sender, typename Signal>
    ThreadSpy(const Sender *sender, Signal signal)
    {
        connect(
            sender, signal, this,
            [this](const auto &...args) { m_calls.append(QVariantList{QVariant::fromValue(args)...}); },
            Qt::QueuedConnection);
    }
    qsizetype size() const { return m_calls.size(); }
    bool isEmpty() const { return m_calls.isEmpty(); }
    const QVariantList &at(qsizetype i) const { return m_calls.at(i); }

private:
    QList<QVariantList> m_calls;
};

}   // namespace testkit
