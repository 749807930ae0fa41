#pragma once

class TfBoardFiles;
class TCOMThread;

// Hands the board file window's requests to the device-link thread: the window's
// request parameters go into the thread's fields and the code is posted last; the
// thread in turn disables and enables the window around a transfer it started, drives
// its progress bar and asks it for the typed Ethernet address. Procedures that other
// windows set on the thread for other transfer kinds keep working.
void connectBoardFiles(TfBoardFiles &window, TCOMThread &thread);
