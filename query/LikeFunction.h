// The LIKE operator of the query connections: the same answers as SQLite's
// own like(X, Y), without a copy of every text it is asked about.
//
// SQLite's like() asks for each text with a terminating NUL; a text that a
// virtual table hands over in place (as the events table does with the
// file's bytes) has none, so every row would be copied into a fresh
// allocation first. This one reads the bytes where they are. Patterns of the
// common forms 'text', 'text%', '%text' and '%text%' with ASCII text and no
// other wildcard are answered by a search of their own; every other pattern
// is handed to sqlite3_strlike(), the engine's own matcher, so the rules stay
// SQLite's: ASCII letters match without case, other characters as code
// points; a text ends at its first NUL; the pattern's length is bounded by
// SQLITE_LIMIT_LIKE_PATTERN_LENGTH; a blob matches nothing where the library
// was built so.
//
// Only the two-argument form is replaced: `X LIKE Y ESCAPE Z` stays
// SQLite's. `PRAGMA case_sensitive_likes` puts SQLite's own back.
#pragma once

struct sqlite3;

// Registers like(X, Y) on db; an SQLite result code.
int RegisterLikeFunction(sqlite3* db);
