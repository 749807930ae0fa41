#pragma once
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVector>
#include <QWidget>

namespace shell {

// The windows of the control centre, created once at start and kept to the end, by the
// name the program gives them ("fAlerts", "fKraits"). A window plugs in with one add();
// the registry watches the ones that pause the monitoring while they are shown.
class WindowRegistry : public QObject
{
    Q_OBJECT
public:
    enum Flag : int { None = 0, PausesMonitoring = 1 };

    explicit WindowRegistry(QObject *parent = nullptr);
    ~WindowRegistry() override;

    // Takes ownership: the window is deleted with the registry (in reverse order of adding).
    void add(const QString &name, QWidget *window, int flags = None);
    QWidget *window(const QString &name) const;
    template <class T>
    T *get(const QString &name) const
    {
        return qobject_cast<T *>(window(name));
    }
    QStringList names() const;
    // A window that pauses the monitoring is shown.
    bool pausingShown() const;
    // Title of a shown window that pauses the monitoring (empty when none is shown).
    QString pausingTitle() const;
    // Shows, raises and activates a window; false when there is none of that name.
    bool show(const QString &name);
    void deleteAll();

Q_SIGNALS:
    // A window that pauses the monitoring was shown or hidden.
    void pausingChanged();

protected:
    bool eventFilter(QObject *o, QEvent *e) override;

private:
    struct Entry
    {
        QString name;
        QPointer<QWidget> window;
        int flags = None;
    };
    QVector<Entry> m_entries;
};

} // namespace shell
