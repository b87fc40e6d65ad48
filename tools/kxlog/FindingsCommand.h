// kxlog's findings command:
//
//   kxlog findings [--json | --csv] [--min-severity S] [--rule ID]...
//                  [--config FILE] [--ignore-suppressed] FILE...
//
// Several FILEs are read as one log (a set). The subjects suppressed in the
// viewer (ViewerSuppressions.h) and in the configuration file are left out,
// compared ignoring ASCII case; --ignore-suppressed shows the viewer's too.
//
// Takes the whole argument vector (argv[1] is the command) and the arguments
// of RunKxLog. Exit codes: 0 nothing at or above the level found, 3 found,
// 1 a failed load, configuration or output, 2 a usage error.
#pragma once

#include <cstdio>

inline constexpr int kExitFound = 3;

int RunKxLogFindings(int argc, const char* const* argv, std::FILE* out, std::FILE* err, bool releaseModel,
                     bool keepGoing = false);
