// What the Explore window shows, computed off the GUI thread and handed over
// whole: the session table's facts, its rows in the order asked for, the
// timeline and the top tables. A TExploreWork keeps what it computed between
// runs, so that a registry that grew costs only what is new.
//
// Everything here reads the registry: callers hold it (and keep writers
// out, see viewer/RegistryGate.h) while a run goes, and let writers in
// through proceed.
#pragma once

#include "explore/ExploreData.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

// What to show: the sort and the filters.
struct TExploreRequest {
    int SortColumn = scListRow;
    bool Descending = false;
    // The sessions that passed the SQL filter (one entry per session; null:
    // no filter). Sessions beyond its end, new since it ran, do not pass.
    std::shared_ptr<const std::vector<std::uint8_t>> SqlPass;
    // Sessions with an event in [FromMs, ToMs).
    struct TRange {
        std::int64_t FromMs = 0;
        std::int64_t ToMs = 0;
    };
    std::optional<TRange> Range;
};

// One computed state of the window. Never changed once made.
struct TExploreView {
    std::shared_ptr<const TSessions> Sessions;
    std::shared_ptr<const TSessionTable> Table;
    std::shared_ptr<const TSessionRows> Rows;
    std::shared_ptr<const TTimeline> Timeline;
    TExploreRequest Request;
    // The registry's records when it was computed.
    std::int64_t RecordsSeen = 0;
};

// Tells the caller when a computation starts and stops reading the registry
// (true, false), so that it holds its read access only while it must.
using TReading = std::function<void(bool reading)>;

class TExploreWork {
public:
    // The view of sessions for request; null when proceed said stop (what was
    // computed stays for the next run). Runs one at a time: a second caller
    // waits for the first. The registry is read only between reading(true)
    // and reading(false); sorting and the timeline need only what was read.
    std::shared_ptr<const TExploreView> Compute(const std::shared_ptr<const TSessions>& sessions,
                                                const TExploreRequest& request, const TProceed& proceed,
                                                const TReading& reading = {});

private:
    std::mutex FMutex;
    std::shared_ptr<const TSessions> FSessions;
    // The table being brought up to date; shared with views shown, and
    // copied before it changes while they are.
    std::shared_ptr<TSessionTable> FTable;
    bool FTableComplete = false;
    std::int64_t FRecordsSeen = -1;
    std::shared_ptr<const TTimeline> FTimeline;
    // The last order computed, kept while the table stays.
    std::vector<std::int32_t> FOrder;
    int FOrderColumn = -1;
    bool FOrderDescending = false;
};

// The top tables, counted as far as the registry goes and continued later.
class TTopWork {
public:
    // The snapshot of sessions' top tables; null when proceed said stop.
    // Throws what the registry throws for a text it cannot read.
    std::shared_ptr<const TTopSnapshot> Count(const std::shared_ptr<const TSessions>& sessions,
                                              const TProceed& proceed);

private:
    std::mutex FMutex;
    std::shared_ptr<const TSessions> FSessions;
    std::unique_ptr<TTopTables> FTables;
};
