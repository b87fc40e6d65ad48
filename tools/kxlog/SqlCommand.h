// kxlog's SQL commands:
//
//   kxlog sql [--csv [--null TEXT] | --json] [--timeout SECONDS] [--max-memory SIZE]
//             FILE (QUERY | - | --file QUERY.sql)
//   kxlog export --sqlite OUT.db [--force] FILE
//
// Both take the whole argument vector (argv[1] is the command) and the
// arguments of RunKxLog; they return kxlog's exit codes.
#pragma once

#include <cstdio>

// keepGoing: --keep-going was given (see LoadWithMessages).
int RunKxLogSql(int argc, const char* const* argv, std::FILE* out, std::FILE* err, bool releaseModel,
                bool keepGoing = false);
// The same, reading a query given as - from in.
int RunKxLogSql(int argc, const char* const* argv, std::FILE* in, std::FILE* out, std::FILE* err,
                bool releaseModel, bool keepGoing = false);
int RunKxLogExportSqlite(int argc, const char* const* argv, std::FILE* out, std::FILE* err,
                         bool releaseModel, bool keepGoing = false);

// True when an export command line asks for the database form (it names
// --sqlite or --force), which RunKxLogExportSqlite handles.
bool IsExportSqliteCommand(int argc, const char* const* argv);
