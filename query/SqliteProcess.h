// SQLite's process-wide configuration, in one place: a program's main calls
// ConfigureSqlite once, before it opens any connection.
//
// Contract:
// - SQLite's count of memory in use is turned off: it takes a lock on
//   every allocation, and nothing here reads it.
// - The pages of its caches (a temporary B-tree's above all) come first
//   from one block of huge pages (the kit's memory policy), made here and
//   kept to the process's end: one page fault instead of one a page. Where
//   the block cannot be had, the pages come from the heap.
// - SQLite takes this configuration only before its first use in the
//   process; a later call changes nothing. A program that never calls it
//   gets the same answers, only a little slower.
#pragma once

void ConfigureSqlite();
