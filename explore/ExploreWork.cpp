/*
 * Computes what a window shows and keeps its results between runs, each run holding the mutex
 * throughout. Compute brings the session table up to date, puts it in the order asked for and
 * builds the timeline, redoing only what no longer holds, then applies the filters afresh. A
 * stopped run returns null and leaves its progress for the next one. Views already handed out
 * share the table, so it is copied before it changes. Count works likewise for the top tables,
 * continuing one set of counters.
 */
#include "explore/ExploreWork.h"

#include <optional>

namespace {

// Reads while it lives.
class TReadingScope {
public:
    // Keeps only a reference, so the function given must outlive the scope; an empty one is
    // skipped.
    explicit TReadingScope(const TReading& reading) : FReading(reading) {
        if (FReading)
            FReading(true);
    }
    ~TReadingScope() {
        if (FReading)
            FReading(false);
    }
    // A copy would report the end of reading twice.
    TReadingScope(const TReadingScope&) = delete;
    TReadingScope& operator=(const TReadingScope&) = delete;

private:
    const TReading& FReading;
};

} // namespace

std::shared_ptr<const TExploreView> TExploreWork::Compute(const std::shared_ptr<const TSessions>& sessions,
                                                          const TExploreRequest& request, const TProceed& proceed,
                                                          const TReading& reading) {
    std::lock_guard<std::mutex> lock(FMutex);
    // Holding the shared pointer keeps the old registry's address from being reused, so comparing
    // pointers is enough to notice another registry.
    if (FSessions != sessions || !FTable) {
        FSessions = sessions;
        FTable = std::make_shared<TSessionTable>();
        FTable->Reset(nullptr);
        FTableComplete = false;
        FRecordsSeen = -1;
        FTimeline.reset();
        FOrderColumn = -1;
    }
    if (!sessions)
        return std::make_shared<const TExploreView>(TExploreView{nullptr, FTable, std::make_shared<TSessionRows>(),
                                                                 std::make_shared<TTimeline>(), request, 0});

    // The facts, for every session the registry has.
    std::optional<TReadingScope> scope(std::in_place, reading);
    // Taken before the refresh: records filed while proceed lets writers in make the count differ
    // next time, and the table is refreshed again.
    const std::int64_t records = sessions->RecordsFiled();
    if (!FTableComplete || records != FRecordsSeen) {
        if (FTable.use_count() > 1)
            FTable = std::make_shared<TSessionTable>(*FTable);
        const bool done = FTable->Sessions() == nullptr ? FTable->Reset(sessions.get(), proceed)
                                                        : FTable->Refresh(proceed);
        // Cleared before the stop is looked at, so the next run enters this block even if the
        // record count has not moved.
        FTableComplete = false;
        FTimeline.reset();
        FOrderColumn = -1;
        if (!done)
            return nullptr;
        FTableComplete = true;
        FRecordsSeen = records;
    }

    // The order asked for; the keys of a text column are read into a table
    // of this run's own, the other columns need only the facts.
    if (FOrderColumn != request.SortColumn || FOrderDescending != request.Descending) {
        const bool readsKeys = IsFileTextColumn(request.SortColumn) && !FTable->HasTextKeys(request.SortColumn);
        if (readsKeys && FTable.use_count() > 1)
            FTable = std::make_shared<TSessionTable>(*FTable);
        if (!readsKeys)
            scope.reset();
        std::vector<std::int32_t> order = FTable->SortedOrder(request.SortColumn, request.Descending, proceed);
        // An order of another length than the table means the sort was stopped; the kept order is
        // replaced only by a full one.
        if (order.size() != static_cast<std::size_t>(FTable->Count()))
            return nullptr;
        FOrder = std::move(order);
        FOrderColumn = request.SortColumn;
        FOrderDescending = request.Descending;
    }
    if (proceed && !proceed())
        return nullptr;

    std::vector<std::uint8_t> rangePass;
    if (request.Range) {
        if (!scope)
            scope.emplace(reading);
        rangePass = SessionsActiveBetween(*sessions, request.Range->FromMs, request.Range->ToMs);
        // The registry may have grown past the table: with 100 rows and 103 answers the last three
        // are cut, so the flags match the order.
        rangePass.resize(FOrder.size(), 0);
    }
    scope.reset();
    if (!FTimeline)
        FTimeline = std::make_shared<const TTimeline>(BuildTimeline(*FTable));

    // The rows that pass the filters.
    std::vector<std::uint8_t> sqlPass;
    if (request.SqlPass) {
        sqlPass = *request.SqlPass;
        sqlPass.resize(FOrder.size(), 0);
    }
    auto rows = std::make_shared<TSessionRows>(ComposeRows(FOrder, request.SqlPass ? &sqlPass : nullptr,
                                                           request.Range ? &rangePass : nullptr));
    auto view = std::make_shared<TExploreView>();
    view->Sessions = sessions;
    view->Table = FTable;
    view->Rows = std::move(rows);
    view->Timeline = FTimeline;
    view->Request = request;
    view->RecordsSeen = FRecordsSeen;
    return view;
}

std::shared_ptr<const TTopSnapshot> TTopWork::Count(const std::shared_ptr<const TSessions>& sessions,
                                                    const TProceed& proceed) {
    std::lock_guard<std::mutex> lock(FMutex);
    if (FSessions != sessions || !FTables) {
        FSessions = sessions;
        FTables = std::make_unique<TTopTables>();
    }
    // An empty snapshot, as null is kept for a stopped count.
    if (!sessions)
        return std::make_shared<const TTopSnapshot>();
    if (!FTables->Update(*sessions, proceed))
        return nullptr;
    return std::make_shared<const TTopSnapshot>(FTables->Snapshot());
}
