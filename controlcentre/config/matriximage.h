#pragma once
#include "config/matrixmodel.h"

#include <QByteArray>
#include <QVector>

// The cross-connect image of a crate: 512 16-bit words, one per point number; word p holds
// the point connected to p, or 65535 when p is free. The crate takes it as 1024 bytes,
// low byte first.
namespace matrix {

inline constexpr int ImageWords = 512;
inline constexpr int ImageBytes = 1024;
inline constexpr quint16 FreePoint = 65535;

// Point number of channel c of kit k on device d of the given type. prevKitCount is the
// channel count of kit k - 1 (used by type 11 only).
int pointNumber(int type, int d, int k, int c, int prevKitCount);
// Point number of a channel of the model (its device's type and kit counts).
int pointNumber(const MatrixModel &m, const ChannelRef &x);

// The image of the visible devices' connections.
QVector<quint16> crossConnectImage(const MatrixModel &m, const QVector<int> &visible);
QByteArray imageBytes(const QVector<quint16> &image);
QVector<quint16> imageWords(const QByteArray &bytes);
// "Commutator.txt": one line per point, "p<TAB>word", CR LF line ends.
QByteArray commutatorText(const QVector<quint16> &image);

}   // namespace matrix
