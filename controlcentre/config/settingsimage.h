#pragma once
#include "database/settingsrows.h"

#include <QByteArray>
#include <QStringList>
#include <functional>

// The crate settings image: the 1024-byte record a crate takes its operating settings
// from (written as a file of kind 1 at address 0, read back from 0x10000).
namespace config {

inline constexpr int SettingsImageSize = 1024;

// Offsets of the image.
namespace img {
inline constexpr int Used = 0, Mode = 1, Err = 2, SErr = 3, CErr = 4;
inline constexpr int Synch = 5;        // 8 entries: Source - 1, 8 = none
inline constexpr int Sheet = 13;       // 16 slots
inline constexpr int Levels = 29;      // 8 per slot: |DA| * 8 + |AD|
inline constexpr int KitTypes = 157;   // 8 per slot
inline constexpr int Data16ch = 285;
inline constexpr int CtrlChannel = 286;   // 5 trunks, 0xFF = no control channel
inline constexpr int Crc4Off = 291;       // bit set: CRC-4 switched off
inline constexpr int Crc4Err = 292;
inline constexpr int Filter = 293;    // 4 bytes, 4 slots each
inline constexpr int Reserve = 297;   // 5 trunks: Res - 1, 0xFF = none
inline constexpr int ErrOut = 302;    // 16 slots
inline constexpr int Ports = 318;     // 16 slots x 2 ports x 8 bytes
inline constexpr int Comm = 574;      // 5 trunks
}   // namespace img

// Builds the image from one crate's rows. Kit rows and Synch rows are taken in ascending
// (Board, Complect) and OrderLaw order whatever order they come in.
QByteArray buildSettingsImage(const vdb::CrateSettingsRows &rows);

// The 8-byte record of one port of a two-port board; firstSlot is byte +0's value.
QByteArray portRecord(const vdb::KitRow &kit, int firstSlot);

// The crate row fields a read-back takes from an image, in the sense they are written:
// a write followed by a read-back leaves them unchanged. An image shorter than 1024 bytes
// counts as padded with zeros.
vdb::ReadBackRow decodeReadBack(const QByteArray &image);

// What a read-back changed in the crate row, one text per field that differs ("тракт 2,
// МЧПИ: да → нет", "плата 3: ЦС-31 → нет"), trunks first, then slots. boardName gives the
// name of a board type (empty: the number is shown). CErr n that the image does not carry
// (after.cErrKnown) is not compared.
QStringList readBackChanges(const vdb::ReadBackRow &before, const vdb::ReadBackRow &after,
                            const std::function<QString(int type)> &boardName = {});

}   // namespace config
