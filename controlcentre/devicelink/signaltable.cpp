/*
 * Directly connects the emitter's highest-indexed signal to an empty slot once, so its connection
 * table is sized for every signal before the worker runs.
 */
#include "signaltable.h"

#include <QMetaMethod>

namespace devicelink {

SignalTableGrower::SignalTableGrower(QObject *emitter) : QObject(emitter)
{
    const QMetaObject *mo = emitter->metaObject();
    for (int i = mo->methodCount() - 1; i >= 0; --i) {
        if (mo->method(i).methodType() == QMetaMethod::Signal) {
            connect(emitter, mo->method(i), this, metaObject()->method(metaObject()->indexOfSlot("ignore()")),
                    Qt::DirectConnection);
            return;
        }
    }
}

}   // namespace devicelink
