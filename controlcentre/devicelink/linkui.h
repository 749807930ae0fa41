#pragma once
#include <QString>
#include <QStringList>
#include <QVector>
#include <QMetaType>

// What the device-link thread hands to the windows through its signals.

// Values of one listed trunk for the current-states window.
struct TTrunkValues
{
    int trunk = 0;
    quint32 seconds = 0;
    int sync = 0, ssync = 0, csync = 0, crcsync = 0, crctx = 0, crcrx = 0;
};

struct TCurrentStatesData
{
    QString serial;               // the crate polled
    QVector<TTrunkValues> rows;   // in the order of the thread's trunk list
    QString sourceName;
};

enum class TTraySet { Normal, Fault };

Q_DECLARE_METATYPE(TCurrentStatesData)
Q_DECLARE_METATYPE(TTraySet)
