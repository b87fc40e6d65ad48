// A log's records spread over several files, each with the log's header, as
// a rotated log's files or the logs of a farm's servers hold them.
#pragma once

#include <vector>

enum class TLogSplit {
    Runs,      // consecutive runs of about equal length, as rotation cuts them
    BySession, // every session's records in one file, the sessions dealt in
               // turn in the order they appear, as a sticky balancer does
};

// The records of log (a whole log file's bytes) in files files; a file may
// hold no record (only the header). The split ends at a record that is not
// complete or not well-formed.
std::vector<std::vector<unsigned char>> SplitLog(const std::vector<unsigned char>& log, TLogSplit split, int files);
