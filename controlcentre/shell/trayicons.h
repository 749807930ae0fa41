#pragma once
#include <QIcon>
#include <QVector>

// The two tray icon sets, of the same size: normal (the icons alternate while cycling
// is on) and fault.
namespace shell {

QVector<QIcon> normalIconSet();
QVector<QIcon> faultIconSet();

}   // namespace shell
