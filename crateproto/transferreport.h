#pragma once
// What a block transfer hands back to its caller: how far it is, and how it ended.
// The texts the operator reads are chosen by the program that asked for the transfer.
#include <QString>

#include <functional>

namespace crateproto {

// The largest file a transfer carries.
constexpr int TransferBufferSize = 500000;

// How far a transfer or a read-back is: position of maximum. A transfer reports
// (0, blocks - 1) before the header, 1 after it and b + 1 before block b; a read-back
// reports b + 1 of blocks after block b.
struct Progress
{
    int position = 0;
    int maximum = 0;
    bool operator==(const Progress &) const = default;
};
using ProgressFn = std::function<void(const Progress &)>;

// How a transfer ended. What the operator reads about it is chosen by the program
// that asked for it.
enum class TransferOutcome {
    Done,              // the crate confirmed the whole file
    NoLink,            // header not answered or answered wrongly
    TooManyErrors,     // a block failed every attempt or a block out of range was asked
    BadFileChecksum,   // error reply ErrorCode::BadFileChecksum (with stopOnErrorCodes)
    RomWriteError,     // error reply ErrorCode::RomWriteError (with stopOnErrorCodes)
    Exception,         // an exception ended the transfer (its text in exceptionText)
    Aborted            // the stop request ended it; nothing is to be shown
};

struct TransferReport
{
    TransferOutcome outcome = TransferOutcome::NoLink;
    QString exceptionText;   // Exception: what the exception said (may be empty)
    int framesSent = 0;      // SendPacket calls made (for tests and figures)
};

// How a read-back ended.
enum class FetchOutcome {
    Done,     // every block came whole and the area's sum matches the crate's
    NoLink,   // the header or a block was not answered or answered wrongly
    NotRead   // no valid reply at all, no sum in the header reply, or the sums differ
};

}   // namespace crateproto
