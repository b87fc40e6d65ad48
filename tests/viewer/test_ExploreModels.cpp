// The Explore window's models: the session table against the SQL table
// `sessions` (cells and every sort) and the top tables, under Qt's model
// checker.

#include "test_ExploreSupport.h"

#include "tests/TestSupport.h"
#include "query/LogQuery.h"
#include "session_log/Duration.h"
#include "explore/ExploreData.h"
#include "viewer/ExploreModels.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>


namespace {

using Tester = QAbstractItemModelTester;
using namespace explore_test;

// Checks the session and top table models against answers worked out another way, mainly SQL run
// over the same registry. The shared fixture loads a sample log and computes views from it; a test
// hands a view to a model and reads the cells back. Sorting takes two steps: the model signals the
// sort it wants, the test computes a view for that column and order, and the model takes it as a
// reordering. Qt's model checker is attached before the first view arrives, so it watches the
// resets and reorderings too.
QString SqlCellText(const TQueryValue& value) {
    switch (value.Type) {
    case TQueryType::Null:
        return {};
    case TQueryType::Integer:
        return QString::number(value.Integer);
    case TQueryType::Real:
        // Fifteen significant digits give back a short decimal as written: 0.1 stays "0.1", where
        // seventeen digits would show 0.10000000000000001.
        return QString::number(value.Real, 'g', 15);
    case TQueryType::Text:
        return QString::fromStdString(value.Text);
    }
    return {};
}

// Loads the sample into a registry of its own for each test. A fatal failure in SetUp keeps the
// test body from running, so tests may use Sessions without checking it.
class ExploreData : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(Dir.isValid());
        Sessions = LoadRecords(Dir.filePath(QStringLiteral("sample.log")), SampleRecords());
        Table.Reset(Sessions.get());
    }

    // What the window's worker computes for request.
    std::shared_ptr<const TExploreView> ViewFor(const TExploreRequest& request = {}) {
        // A shared pointer with an empty owner: it points at the registry but never deletes it.
        // Sessions stays the owner, so a view must not be used after the fixture is gone.
        const std::shared_ptr<const TSessions> shared(std::shared_ptr<void>(), Sessions.get());
        return Work.Compute(shared, request, {});
    }

    // Members are destroyed in reverse order: the worker and the table, which refer to the
    // registry, go before it, and the log's folder goes last.
    QTemporaryDir Dir;
    std::unique_ptr<TSessions> Sessions;
    // Sorted directly by the sort tests, without a model or a view between.
    TSessionTable Table;
    TExploreWork Work;
};

} // namespace

// Compares cell by cell. The query orders by list_row because a view for a default request shows
// the sessions in list order.
TEST_F(ExploreData, SessionTableShowsWhatSqlShows) {
    TSessionTableModel model;
    Tester check(&model, Tester::FailureReportingMode::Warning);
    model.SetView(ViewFor());
    TLogQuery query(*Sessions);
    const TQueryTable sql = query.Run("SELECT * FROM sessions ORDER BY list_row");
    // Fatal on a mismatch, since the loops below index the SQL columns and cells by the model's
    // column numbers.
    ASSERT_EQ(static_cast<int>(sql.Columns.size()), kSessionColumnCount);
    for (int column = 0; column < kSessionColumnCount; ++column) {
        EXPECT_EQ(sql.Columns[static_cast<std::size_t>(column)], SessionColumnName(column));
        // The headers are the SQL names, but the duration's, which says its
        // span; every tooltip names the SQL column.
        EXPECT_EQ(model.headerData(column, Qt::Horizontal).toString(),
                  column == scDurationS ? QStringLiteral("duration (created to last access)")
                                        : QString::fromLatin1(SessionColumnName(column)));
        EXPECT_TRUE(model.headerData(column, Qt::Horizontal, Qt::ToolTipRole)
                        .toString()
                        .contains(QStringLiteral("sessions.") + SessionColumnName(column)));
    }
    ASSERT_EQ(model.rowCount(), static_cast<int>(sql.Rows.size()));
    // Pins the number as well, so that a model and a query that are both empty cannot pass as
    // equal.
    ASSERT_EQ(model.rowCount(), 6);
    for (int row = 0; row < model.rowCount(); ++row) {
        for (int column = 0; column < kSessionColumnCount; ++column) {
            const TQueryValue& value = sql.Rows[static_cast<std::size_t>(row)][static_cast<std::size_t>(column)];
            // The duration as a clock reads SQL's seconds.
            const QString expected = column != scDurationS ? SqlCellText(value)
                                     : value.Type == TQueryType::Null
                                         ? QString()
                                         : QString::fromStdString(DurationClockText(value.Real));
            EXPECT_EQ(model.index(row, column).data().toString(), expected)
                << "row " << row << ", column " << SessionColumnName(column);
        }
    }

    // One of each state.
    EXPECT_EQ(model.CellText(0, scState), "destroyed");
    EXPECT_EQ(model.CellText(1, scState), "expired");
    EXPECT_EQ(model.CellText(2, scState), "id changed");
    EXPECT_EQ(model.CellText(3, scState), "active");
    // The last two sessions each lack one time: a missing time shows as an empty cell, not as a
    // zero date.
    EXPECT_EQ(model.CellText(4, scLastAccess), "");
    EXPECT_EQ(model.CellText(5, scCreated), "");
}

// Every column, both ways, against ORDER BY (NULLs first ascending, last
// descending, ties in list order).
struct SortCase {
    std::string name;
    int column;
    bool descending;
};

// GoogleTest finds this by the argument's type and uses it to print the parameter; without it a
// failure would show the struct's raw bytes.
void PrintTo(const SortCase& c, std::ostream* os) {
    *os << c.name;
}

class ExploreSort : public ExploreData, public ::testing::WithParamInterface<SortCase> {};

// Checks the order twice: from the table's own sort, then by way of the model's request and the
// view computed for it.
TEST_P(ExploreSort, OrdersAsSqlOrders) {
    const SortCase& c = GetParam();
    TLogQuery query(*Sessions);
    // The second sort key stays ascending even when the column descends, so sessions with equal
    // values keep their list order both ways.
    const TQueryTable sql = query.Run(std::string("SELECT list_row FROM sessions ORDER BY ") +
                                      SessionColumnName(c.column) + (c.descending ? " DESC" : " ASC") +
                                      ", list_row");
    // SQL's list_row counts from 1 and the registry's sessions from 0, so list_row 4 is session 3.
    std::vector<std::int32_t> expected;
    for (const auto& row : sql.Rows)
        expected.push_back(static_cast<std::int32_t>(row[0].Integer - 1));

    EXPECT_EQ(Table.SortedOrder(c.column, c.descending), expected);

    // The model asks for the sort; the view computed for it shows it.
    TSessionTableModel model;
    Tester check(&model, Tester::FailureReportingMode::Warning);
    model.SetView(ViewFor());
    // Attached after the first view is set, so the count below covers just the sort call.
    QSignalSpy asked(&model, &TSessionTableModel::SortRequested);
    model.sort(c.column, c.descending ? Qt::DescendingOrder : Qt::AscendingOrder);
    ASSERT_EQ(asked.count(), 1);
    TExploreRequest request;
    // Read back from the model rather than taken from the case, which also checks that the model
    // remembers the sort it asked for.
    request.SortColumn = model.SortColumn();
    request.Descending = model.SortOrder() == Qt::DescendingOrder;
    model.ReorderView(ViewFor(request));
    std::vector<std::int32_t> shown;
    for (int row = 0; row < model.rowCount(); ++row)
        shown.push_back(model.SessionAt(row));
    EXPECT_EQ(shown, expected);
}

// Builds an ascending and a descending case per column, named after it, such as id_asc and
// id_desc.
std::vector<SortCase> SortCases() {
    std::vector<SortCase> cases;
    for (int column = 0; column < kSessionColumnCount; ++column)
        for (const bool descending : {false, true})
            // Addresses sort as addresses, which SQL does not (below).
            if (column != scRemoteAddr)
            cases.push_back({std::string(SessionColumnName(column)) + (descending ? "_desc" : "_asc"), column,
                             descending});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(EveryColumn, ExploreSort, ::testing::ValuesIn(SortCases()), kxtest::CaseName());

TEST(ExploreDurations, ShowAsAClockReads) {
    struct TCase {
        double Seconds;
        const char* Text;
    };
    // Parts of a second are cut off, not rounded, and hours run past 24: 97384.5 is 27 hours
    // (97200), 3 minutes (180) and 4.5 seconds, so 27:03:04. A null or negative duration gives an
    // empty text.
    const TCase cases[] = {{0.0, "0:00:00"},    {59.999, "0:00:59"},     {2736.001, "0:45:36"},
                           {3600.0, "1:00:00"}, {97384.5, "27:03:04"},   {kNullReal, ""},
                           {-1.0, ""}};
    for (const TCase& c : cases)
        EXPECT_EQ(DurationClockText(c.Seconds), c.Text) << c.Seconds;
}

// Remote addresses: IPv4 by number, then IPv6 by number, then other texts;
// both ways.
TEST(ExploreAddresses, SortAsAddresses) {
    const std::vector<std::u16string> addresses = {
        u"1.100.94.73", u"::1", u"1.0.44.217", u"not an address", u"2001:db8::10", u"1.10.173.43",
        u"2001:db8::9", u"", u"9.0.0.1", u"10.0.0.2",
    };
    const QStringList ascending = {"1.0.44.217", "1.10.173.43", "1.100.94.73", "9.0.0.1", "10.0.0.2",
                                   "::1", "2001:db8::9", "2001:db8::10", "", "not an address"};
    std::vector<TLogRecord> records;
    for (std::size_t i = 0; i < addresses.size(); ++i)
        records.push_back(Created(u"s" + QString::number(i).toStdU16String(), kNoon + static_cast<double>(i) * kMinute,
                                  u"Firefox", u"Mozilla/5.0", addresses[i]));
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::unique_ptr<TSessions> sessions = LoadRecords(dir.filePath("addresses.log"), records);
    TSessionTable table;
    table.Reset(sessions.get());
    for (const bool descending : {false, true}) {
        QStringList shown;
        for (const std::int32_t session : table.SortedOrder(scRemoteAddr, descending))
            shown.append(QString::fromStdString(table.Text(session, scRemoteAddr)));
        // No two addresses are equal, so descending is the exact reverse. With ties it would not
        // be, as those keep their list order.
        QStringList expected = ascending;
        if (descending)
            std::reverse(expected.begin(), expected.end());
        EXPECT_EQ(shown, expected) << (descending ? "descending" : "ascending");
    }
}

TEST_F(ExploreData, SessionModelKeepsTheSelectedSessionThroughSortAndFilter) {
    TSessionTableModel model;
    Tester check(&model, Tester::FailureReportingMode::Warning);
    model.SetView(ViewFor());
    // A persistent index must follow its session to another row. A model reset would invalidate
    // it, so it tells a reordering from a reset.
    const QPersistentModelIndex held = model.index(1, scId); // b
    TExploreRequest request;
    request.SortColumn = scRequests;
    request.Descending = true;
    model.ReorderView(ViewFor(request));
    ASSERT_TRUE(held.isValid());
    EXPECT_EQ(model.SessionAt(held.row()), 1);
    EXPECT_EQ(model.RowOf(1), held.row());
    EXPECT_EQ(held.data().toString(), "b");

    // One byte per session in list order, nonzero to pass: sessions 0, 2 and 5 are shown, and
    // session 3 has no row.
    request.SqlPass = std::make_shared<const std::vector<std::uint8_t>>(std::vector<std::uint8_t>{1, 0, 1, 0, 0, 1});
    model.SetView(ViewFor(request));
    EXPECT_EQ(model.ShownCount(), 3);
    EXPECT_EQ(model.TotalCount(), 6);
    EXPECT_EQ(model.RowOf(3), -1);
    // No pass list means no filter, unlike a list of zeros, which would hide all sessions.
    request.SqlPass.reset();
    model.SetView(ViewFor(request));
    EXPECT_EQ(model.ShownCount(), 6);
    model.SetView(nullptr);
    EXPECT_EQ(model.rowCount(), 0);
}

TEST_F(ExploreData, TopTableModelSortsItsColumns) {
    TTopTables tables;
    // Stays false, so the count runs to its end and Update returns true.
    const std::atomic<bool> cancel{false};
    ASSERT_TRUE(tables.Update(*Sessions, cancel));
    TTopTableModel model(TTopKind::Path);
    Tester check(&model, Tester::FailureReportingMode::Warning);
    EXPECT_EQ(model.rowCount(), 0);
    model.SetSnapshot(std::make_shared<const TTopSnapshot>(tables.Snapshot()));
    ASSERT_EQ(model.rowCount(), 5);
    EXPECT_EQ(model.headerData(0, Qt::Horizontal).toString(), "Path");
    // Most requests first: /login (the Created records of five sessions),
    // then /index (three requests of two sessions).
    EXPECT_EQ(model.index(0, 0).data().toString(), "/login");
    EXPECT_EQ(model.index(0, 1).data().toString(), "5");
    EXPECT_EQ(model.index(1, 0).data().toString(), "/index");
    EXPECT_EQ(model.index(1, 2).data().toString(), "2");

    // Held on "/index" to check that sorting moves the index along with its entry.
    const QPersistentModelIndex held = model.index(1, 0);
    model.sort(TTopTableModel::ValueColumn, Qt::AscendingOrder);
    EXPECT_EQ(model.index(0, 0).data().toString(), "/admin/logs");
    EXPECT_EQ(held.data().toString(), "/index");
    model.sort(TTopTableModel::SessionsColumn, Qt::AscendingOrder);
    // Ascending by sessions puts the largest count in the last of the five rows.
    EXPECT_EQ(model.index(4, 0).data().toString(), "/login");
    model.SetSnapshot(nullptr);
    EXPECT_EQ(model.rowCount(), 0);
}
