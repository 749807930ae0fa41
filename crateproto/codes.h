#pragma once
// The numbers of the crate protocol: request codes, the reply codes the program
// interprets, the error codes of an error reply, the results of an exchange and the
// kinds of file a transfer carries. Every program and the crate simulator take them
// from here; nobody else spells the numbers.
#include <QtGlobal>

namespace crateproto {

// Request codes (frame byte 0 of a request). A reply echoes the code of its request
// unless it is one of the Reply values.
enum class Command : quint8 {
    TransferHeader = 0x84,   // kind, address and sum of a file to write
    Block = 0x85,            // a block of the file written, or the number of a block to read
    LastBlock = 0x86,
    ReadHeader = 0x87,   // address, kind and length of an area to read back
    State = 0x88,        // the five trunk records
    Reset = 0x89,        // five '0'/'1': counters and running time of the marked trunks
    SetLoop = 0x8B,      // the loopback position to set; answered like Loop
    Loop = 0x8C,         // the loopback position
    Route = 0x8D,        // the serial numbers from the entry crate on
    LogStart = 0x8E,     // channel log of one channel index
    LogPoll = 0x8F,      // the records logged since the last poll
    LogStop = 0x90,
    Keys = 0x94,          // kit and its key bits
    Sensors = 0x95,       // sensor bits of a kit in test
    KitIntoTest = 0x98,   // kit and mode
    EndTest = 0x9A,
    Reservation = 0x9C,     // reserve of every trunk and whether it is switched over
    BoardTest = 0x9D,       // line-board test, six parameter bytes
    Ethernet = 0xE0,        // address, gateway, mask, port
    FactoryNumber = 0xFD,   // six digits: the crate's new serial number
    Identify = 0xFE,        // the crate's serial number
};

// Reply codes that are not an echo of the request.
enum class Reply : quint8 {
    Done = 0x82,        // carried out (identification, read header, end of a transfer)
    Error = 0x83,       // data byte 0 holds an ErrorCode
    NextBlock = 0x85,   // data bytes 0-1 the next block wanted, or the block read
    TrunkLost = 0x91,   // answer to a log poll while the channel's trunk has lost synchronisation
};

// Data byte 0 of an error reply.
enum class ErrorCode : quint8 {
    BadFileChecksum = 1,   // the file's sum differs from the one of its header
    UnknownCommand = 2,
    BadData = 3,         // wrong data length or a value out of range
    NoTransfer = 4,      // a block without an open transfer or read
    RomWriteError = 5,   // the crate could not store the file
};

// Result of an exchange. The numbers are the system's own: callers and the program's
// log have always compared them.
enum class Result : int {
    Ok = 10,             // a frame arrived and its checksum is right (SendPacket: and it was accepted)
    Timeout = 11,        // nothing complete in time; SendPacket made no pass
    BadChecksum = 12,    // a complete frame with a wrong checksum
    NoValidReply = 14,   // SendPacket made all its passes and accepted no reply
};

// Kind of a file written into a crate (byte 4 of the transfer header); the crate
// stores a file by it.
enum class TransferKind : quint8 {
    None = 0,   // no transfer
    Settings = 1,
    Matrix = 2,
    Program = 3,
    MainAutomata = 4,
    DebugAutomaton = 5,
};

constexpr quint8 code(Command c)
{
    return quint8(c);
}
constexpr quint8 code(Reply r)
{
    return quint8(r);
}
constexpr quint8 code(ErrorCode e)
{
    return quint8(e);
}
constexpr quint8 code(TransferKind k)
{
    return quint8(k);
}

}   // namespace crateproto
