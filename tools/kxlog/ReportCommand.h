// kxlog's report command:
//
//   kxlog report [--where CONDITION] [--from TIME] [--to TIME] [--config FILE]
//                -o OUT.html FILE...
//
// writes the report of the log (report/ReportHtml.h) as one HTML file. The
// options may come before or after the files. The page is built in a part
// file beside OUT.html and moved into place at the end, so a failure or a
// signal leaves no half-written page and an existing OUT.html as it was; an
// OUT.html that is not a regular file, or that is one of the FILEs, is
// refused before the log is read.
#pragma once

#include <cstdio>

// Takes the whole argument vector (argv[1] is "report") and the arguments
// of RunKxLog; returns kxlog's exit codes.
int RunKxLogReport(int argc, const char* const* argv, std::FILE* out, std::FILE* err, bool releaseModel,
                   bool keepGoing = false);
