#pragma once
#include <QMetaType>
#include <QString>
#include <QStringList>
#include <QVector>

// What the device-link thread hands to the windows through its signals.
namespace devicelink {

// Values of one listed trunk for the current-states window.
struct TrunkValues
{
    int trunk = 0;
    quint32 seconds = 0;
    int sync = 0, ssync = 0, csync = 0, crcsync = 0, crctx = 0, crcrx = 0;
};

struct CurrentStatesData
{
    QString serial;              // the crate polled
    QVector<TrunkValues> rows;   // in the order of the thread's trunk list
    QString sourceName;
};

enum class TraySet { Normal, Fault };

}   // namespace devicelink

Q_DECLARE_METATYPE(devicelink::CurrentStatesData)
Q_DECLARE_METATYPE(devicelink::TraySet)
