// kxlog: the command-line companion of the session log viewer.
//
//   kxlog summary FILE     the application summary lines
//   kxlog sessions FILE    the session ids in order of first appearance
//   kxlog show FILE ID     one session's summary and its events grid
//   kxlog dump FILE        the whole model as JSON
//   kxlog export FILE      every event as CSV
//   kxlog --help | --version
//
//   kxlog findings [OPTIONS] FILE   the signs of session abuse (FindingsCommand.h)
//
// Exit codes: 0 success, 1 a failed load, an unknown session id or an
// output error, 2 a usage error.
#pragma once

#include <cstdio>

inline constexpr int kExitOk = 0;
inline constexpr int kExitFailure = 1;
inline constexpr int kExitUsage = 2;

// Runs one command; text goes to out, messages and warnings to err, both
// UTF-8. Date-times use the global locale.
//
// releaseModel false leaves the loaded registry allocated on return: meant
// for a process that ends right after, whose memory the system reclaims at
// once, while freeing a large registry session by session takes a notable
// share of the whole run.
int RunKxLog(int argc, const char* const* argv, std::FILE* out, std::FILE* err,
             bool releaseModel = true);
