#pragma once
#include <QString>
#include <QStringList>

// Before the line is opened on the serial interface: is there a port to open at all?
// A machine without serial ports (a virtual machine, a laptop without an adapter) gets
// one clear message instead of three failed openings of a port that does not exist, and
// the line stays closed until the preferences are closed with another choice.
namespace shell {

// The message for the operator, or an empty string when the line may be opened: the
// interface is Ethernet, the system lists serial ports, or the chosen name is a device
// that exists (a path such as a pseudo-terminal's, or a name under /dev).
QString missingSerialPortText(bool serialInterface, const QString &portName, const QStringList &systemPorts);

}   // namespace shell
