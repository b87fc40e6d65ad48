// kxlog's Parquet export:
//
//   kxlog export --parquet DIR FILE...
//
// writes the SQL tables events and sessions as Parquet part files under DIR
// (query/ParquetExport.h: events/day=YYYY-MM-DD/, sessions/), all of them or
// none: SIGINT, SIGTERM and SIGHUP during the export remove what was staged
// before the process ends. Takes the whole argument vector (argv[1] is the
// command) and RunKxLog's arguments; returns kxlog's exit codes.
#pragma once

#include <cstdio>

int RunKxLogExportParquet(int argc, const char* const* argv, std::FILE* out, std::FILE* err,
                          bool releaseModel, bool keepGoing = false);

// True when an export command line names --parquet.
bool IsExportParquetCommand(int argc, const char* const* argv);
