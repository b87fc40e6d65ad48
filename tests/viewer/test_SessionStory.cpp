// The session's whole story in the main window: the Remote Address after the
// designed columns, the strip of its events along time coloured by network
// (a change stands out, a hover names row, address and time, a click selects
// the row), and a finding double-clicked in the Findings tab selecting the
// rows its evidence names.

#include "ViewerTestSupport.h"
#include "test_ExploreSupport.h"

#include "explore/ExploreData.h"
#include "viewer/ExploreWindow.h"

#include <QHeaderView>
#include <QItemSelectionModel>
#include <QTest>
#include <QTreeWidget>

#include <atomic>

namespace {

using explore_test::DoubleClick;

TLogRecord From(TLogRecord record, const std::u16string& address) {
    record.RemoteAddr = address;
    return record;
}

// A session used from two networks in turns, and a quiet one.
std::vector<TLogRecord> AlternatingRecords() {
    return {
        From(Created(u"hopper", kNoon), u"198.51.100.7"),
        From(Request(u"hopper", kNoon + kMinute), u"198.51.100.7"),
        From(Request(u"hopper", kNoon + 2 * kMinute), u"203.0.113.9"),
        From(Request(u"hopper", kNoon + 3 * kMinute), u"198.51.100.8"),
        From(Request(u"hopper", kNoon + 4 * kMinute), u"203.0.113.9"),
        Created(u"quiet", kNoon + 5 * kMinute),
    };
}

// The subject row of the first finding of rule (its id) in the Findings tab.
QTreeWidgetItem* SubjectRow(const TExploreWindow& explore, const QString& rule) {
    QTreeWidget* tree = explore.Findings->Tree;
    for (int i = 0; i < tree->topLevelItemCount(); ++i)
        if (tree->topLevelItem(i)->text(0).contains("(" + rule + ")") && tree->topLevelItem(i)->childCount() > 0)
            return tree->topLevelItem(i)->child(0);
    return nullptr;
}

void DoubleClickRow(QTreeWidgetItem* item) {
    QTreeWidget* tree = item->treeWidget();
    item->parent()->setExpanded(true);
    tree->scrollToItem(item);
    DoubleClick(tree->viewport(), tree->visualItemRect(item).center());
}

const TSessionStrip& Strip(const TMainForm& form) {
    return *form.Ui().EventStrip;
}

// The rows of the grid that are selected whole.
QList<int> SelectedRows(const TMainForm& form) {
    QList<int> rows;
    for (const QModelIndex& index : form.Ui().StringGrid1->selectionModel()->selectedRows())
        rows.append(index.row());
    std::sort(rows.begin(), rows.end());
    return rows;
}

} // namespace

TEST_F(ViewerTest, RemoteAddressFollowsTheDesignedColumns) {
    LoadRecords(AlternatingRecords());
    const QAbstractItemModel& model = *Form->Ui().StringGrid1->model();
    EXPECT_EQ(model.headerData(4, Qt::Horizontal).toString(), "Content Fields");
    EXPECT_EQ(model.headerData(5, Qt::Horizontal).toString(), "Remote Address");
    QStringList addresses;
    for (int row = 0; row < model.rowCount(); ++row)
        addresses.append(GridRow(*Form, row)[5]);
    EXPECT_EQ(addresses, QStringList({"198.51.100.7", "198.51.100.7", "203.0.113.9", "198.51.100.8", "203.0.113.9"}));

    // The designed columns keep their widths; Content Fields, not the
    // address, fills what is left.
    const QHeaderView& header = *Form->Ui().StringGrid1->horizontalHeader();
    EXPECT_EQ(header.sectionSize(0), 130);
    EXPECT_EQ(header.sectionSize(5), 110);
    EXPECT_EQ(TMainForm::FittedColumn(header), 4);
}

TEST_F(ViewerTest, StripColoursByNetworkAndMarksEachChange) {
    LoadRecords(AlternatingRecords());
    QTRY_COMPARE(Strip(*Form).Data().Events.size(), 5u);
    const TSessionStripData& data = Strip(*Form).Data();
    EXPECT_EQ(data.Networks, (std::vector<std::string>{"198.51.100.0/24", "203.0.113.0/24"}));
    // 198.51.100.7 and .8 are one network: only the moves between the two
    // networks are changes.
    EXPECT_EQ(data.ChangeRows(), (std::vector<int>{2, 3, 4}));
    EXPECT_EQ(TSessionStrip::NetworkColour(data.NetworkAt(0)), TSessionStrip::NetworkColour(data.NetworkAt(3)));
    EXPECT_NE(TSessionStrip::NetworkColour(data.NetworkAt(0)), TSessionStrip::NetworkColour(data.NetworkAt(2)));

    // Events stand along the strip in time order, first at the left.
    const TSessionStrip& strip = Strip(*Form);
    for (std::size_t i = 1; i < data.Events.size(); ++i)
        EXPECT_LT(strip.EventX(i - 1), strip.EventX(i)) << i;
    EXPECT_EQ(strip.EventAt(strip.EventX(2)), 2);
    EXPECT_EQ(strip.EventToolTip(2), "Row 3: 203.0.113.9 (203.0.113.0/24) at " +
                                         QString::fromStdString(TimeText(kNoon + 2 * kMinute)) +
                                         "\nThe network changed since the row before."
                                         "\nTimes are the server's local time as written in the log.");

    // A click selects the event's row.
    QTest::mouseClick(Form->Ui().EventStrip, Qt::LeftButton, {}, QPoint(strip.EventX(3), strip.height() / 2));
    EXPECT_EQ(SelectedRows(*Form), QList<int>{3});

    // Another session: its own strip; none selected: an empty one.
    ClickEntry(1);
    QTRY_COMPARE(Strip(*Form).Data().Events.size(), 1u);
    EXPECT_TRUE(Strip(*Form).Data().ChangeRows().empty());
    Form->Ui().ListBox1->clearSelection();
    EXPECT_TRUE(Strip(*Form).Data().Empty());
}

TEST(SessionStrip, GatherStopsWhenCancelled) {
    TSessions sessions;
    TSessionData data;
    data.AppID = u"s";
    data.Event = sekRequest;
    data.TimeStamp = kNoon;
    data.RemoteAddr = u"not an address";
    sessions.AddEvent(data);
    std::atomic<bool> cancel{false};
    const std::optional<TSessionStripData> gathered = GatherSessionStrip(sessions.Session(0)->Events(), cancel);
    ASSERT_TRUE(gathered.has_value());
    EXPECT_EQ(gathered->NetworkAt(0), -1); // no network: drawn grey
    cancel = true;
    EXPECT_FALSE(GatherSessionStrip(sessions.Session(0)->Events(), cancel).has_value());
}

TEST_F(ViewerTest, AFindingDoubleClickedSelectsTheRowsItsEvidenceNames) {
    // A session used after its destruction: the finding's record is its
    // third event.
    LoadRecords({Created(u"calm", kNoon), Created(u"dead", kNoon + kMinute),
                 Destroyed(u"dead", kNoon + 2 * kMinute), Request(u"dead", kNoon + 2 * kMinute + 5.0 / 86400)});
    TExploreWindow& explore = *Form->Ui().ExploreWindow;
    explore.ShowFindings();
    QTRY_VERIFY(!explore.Findings->Running() && !explore.Findings->Findings().empty());
    QTreeWidgetItem* subject = SubjectRow(explore, "after-destroy");
    ASSERT_NE(subject, nullptr);
    EXPECT_TRUE(subject->text(6).endsWith("(row 3 of dead)")) << subject->text(6).toStdString();
    EXPECT_TRUE(subject->text(6).contains("1 request later")) << subject->text(6).toStdString();

    DoubleClickRow(subject);
    EXPECT_EQ(ListEntries(*Form)[Form->SelectedEntry()], "dead");
    EXPECT_EQ(SelectedRows(*Form), QList<int>{2});
    QTRY_VERIFY(Form->isActiveWindow());
}

// A finding about the session's networks means the rows where the network
// changes: they are selected with the finding's own row.
TEST_F(ViewerTest, ANetworkFindingDoubleClickedSelectsEveryChangeOfNetwork) {
    LoadRecords(AlternatingRecords());
    ClickEntry(1);
    TExploreWindow& explore = *Form->Ui().ExploreWindow;
    explore.ShowFindings();
    QTRY_VERIFY(!explore.Findings->Running() && !explore.Findings->Findings().empty());
    QTreeWidgetItem* subject = SubjectRow(explore, "several-networks");
    ASSERT_NE(subject, nullptr);
    EXPECT_EQ(subject->text(0), "hopper");
    DoubleClickRow(subject);
    EXPECT_EQ(ListEntries(*Form)[Form->SelectedEntry()], "hopper");
    QTRY_COMPARE(SelectedRows(*Form), (QList<int>{2, 3, 4}));
}
