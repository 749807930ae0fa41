#pragma once

// Journal notifications between the stations that share a database on a PostgreSQL
// server. Whoever changes the journal (the device link's monitoring commits, the
// journal's hiding and clearing) sends, in the same transaction, a notification on one
// channel; the server delivers it to every listening connection when the transaction
// commits, and never for one rolled back. On SQLite nothing is sent: one station.
//
//   channel  "veltras_journal"
//   payload  "<kind> <net>"       kind one of the words below; net the network of the
//                                 rows (0: every network, or not known)
//
// A receiver fetches the rows above the newest one it holds on "added", and reloads what
// it shows on "hidden" and "cleared". Several notifications of one transaction with the
// same payload reach a listener once.
namespace vdb::journalnotify {

inline constexpr const char *channel = "veltras_journal";

// New journal rows were committed (a monitoring poll, a crate gone silent, a reset of
// counters).
inline constexpr const char *added = "added";
// Rows were hidden from the browse (the alerts window's "Очистить").
inline constexpr const char *hidden = "hidden";
// The journal was cleaned up (rows deleted, the rest hidden).
inline constexpr const char *cleared = "cleared";

}   // namespace vdb::journalnotify
