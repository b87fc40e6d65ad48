// Documents with a part per session (dump, export), made on every core: the
// sessions go in blocks to formatting threads, each block into memory, and
// the blocks reach the output in the order of the sessions, so the document
// is byte for byte the one a single thread writes.
#pragma once

#include "session_log/Sessions.h"
#include "tools/kxlog/Output.h"

#include <cstdint>
#include <functional>
#include <vector>

namespace kxlog {

// Writes the parts of sessions [first, last) to the given output.
using TSessionFormatter = std::function<void(TOutput& out, std::int32_t first, std::int32_t last)>;

// Writes the parts of all sessions to out with one formatter per thread
// (each keeps state of its own, such as a date-text cache). With a single
// formatter, or few sessions, everything is written on the calling thread.
// A formatter's exception reaches the caller after everything that came
// before it in the document (the failing block's part up to the failure
// included) was written, as a single thread would have left it.
void WriteSessionBlocks(TOutput& out, const TSessions& sessions, std::vector<TSessionFormatter> formatters);

// The number of formatting threads worth starting on this machine.
std::size_t FormattingThreads();

} // namespace kxlog
