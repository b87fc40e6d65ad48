// kxlog's SQL commands:
//
//   kxlog sql [--csv | --json] FILE QUERY
//   kxlog export --sqlite OUT.db [--force] FILE
//
// Both take the whole argument vector (argv[1] is the command) and the
// arguments of RunKxLog; they return kxlog's exit codes.
#pragma once

#include <cstdio>

int RunKxLogSql(int argc, const char* const* argv, std::FILE* out, std::FILE* err, bool releaseModel);
int RunKxLogExportSqlite(int argc, const char* const* argv, std::FILE* out, std::FILE* err,
                         bool releaseModel);

// True when an export command line asks for the database form (it names
// --sqlite or --force), which RunKxLogExportSqlite handles.
bool IsExportSqliteCommand(int argc, const char* const* argv);
