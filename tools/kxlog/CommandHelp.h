// kxlog's help: the overview that `kxlog --help` prints and the usage of one
// command that `kxlog COMMAND --help` prints, both made from one table of
// the commands (CommandHelp.cpp). A new command adds its entry there; its
// `--help` then works without code of its own, because RunKxLog answers
// `--help` among a command's arguments before the command runs.
#pragma once

#include <string>
#include <string_view>

namespace kxlog {

struct TCommandUsage {
    std::string_view Name;  // as typed: "summary"
    // Its forms, one a line, each starting with the command's name:
    // "summary FILE...".
    std::string_view Forms;
    // Its lines in the overview's list of commands, indented as the list is.
    std::string_view Entry;
};

// The entry of the command named name; null for no such command.
const TCommandUsage* FindCommandUsage(std::string_view name);

// What `kxlog --help` prints.
std::string OverviewHelp();

// What `kxlog COMMAND --help` prints: "Usage: kxlog " and its forms, its
// entry, then what holds for every command (output, times, exit status).
std::string CommandHelp(const TCommandUsage& usage);

// Whether args (a command's arguments, after its name) ask for its help:
// one of them is "--help" or "-h".
bool AsksForHelp(int argc, const char* const* argv);

} // namespace kxlog
