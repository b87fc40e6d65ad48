// The Explore window's Findings tab and the main window's finding in the
// status bar, driven with QTest events on the offscreen platform: the tree by
// rule, the double-click that filters the sessions, the context menu's rule
// SQL and suppression (kept in the configuration file), and the status bar
// that opens the tab.

#include "test_ExploreSupport.h"
#include "tests/findings/FindingsFixture.h"

#include "findings/RuleSql.h"
#include "tools/kxlog/ViewerSuppressions.h"
#include "viewer/ExploreWindow.h"
#include "viewer/ViewerSettings.h"

#include <QApplication>
#include <QMenu>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

namespace {

using namespace explore_test;
using kxtest::At;
using kxtest::Record;
using kxtest::Records;

// Clean traffic with a session used after its destruction (high) and one
// used from two networks (low).
std::vector<TLogRecord> PlantedRecords() {
    const Records records =
        kxtest::CleanTraffic() + Records{Record(sekCreated, u"dead", At(300)).Address(u"203.0.113.5"),
                                         Record(sekDestroyed, u"dead", At(310)).Address(u"203.0.113.5"),
                                         Record(sekRequest, u"dead", At(313)).Address(u"203.0.113.5"),
                                         Record(sekCreated, u"moved", At(320)).Address(u"203.0.113.7"),
                                         Record(sekRequest, u"moved", At(330)).Address(u"172.16.0.9")};
    return {records.begin(), records.end()};
}

class FindingsPaneTest : public ::testing::Test {
protected:
    void SetUp() override {
        SetSuppressions(*OpenViewerSettings(), {});
        ASSERT_TRUE(Dir.isValid());
        Path = Dir.filePath(QStringLiteral("planted.log"));
        WriteLog(Path, PlantedRecords(), 4, 20);
        Log = std::make_unique<TShownLog>();
        QSignalSpy ended(Log.get(), &TShownLog::LoadEnded);
        Log->Load(Path);
        ASSERT_TRUE(ended.wait(10000));
        Window = std::make_unique<TExploreWindow>();
        Window->Findings->SetConfigPath(Dir.filePath(QStringLiteral("config/findings.conf")));
        Window->resize(1200, 800);
        Window->SetLog(Log.get());
        Window->ShowFindings();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(Window.get()));
        QTRY_VERIFY(!Window->Findings->Running() && Window->Findings->Findings().size() == 2);
        QTRY_VERIFY(!Window->ViewPending() && !Window->FilterRunning());
    }

    void TearDown() override {
        // The settings are the run's: the next test starts with none.
        SetSuppressions(*OpenViewerSettings(), {});
        Window.reset();
        Log.reset();
    }

    // Writes a configuration file of text and has the pane use it.
    QString UseConfiguration(const QString& name, const char* text) {
        const QString path = Dir.filePath(name);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text);
        file.close();
        Window->Findings->SetConfigPath(path);
        return path;
    }

    QTreeWidgetItem* RuleRow(const QString& id) const {
        QTreeWidget* tree = Window->Findings->Tree;
        for (int i = 0; i < tree->topLevelItemCount(); ++i)
            if (tree->topLevelItem(i)->text(0).contains(QStringLiteral("(") + id + QStringLiteral(")")))
                return tree->topLevelItem(i);
        return nullptr;
    }

    QStringList ShownIds() const {
        QStringList ids;
        for (int row = 0; row < Window->SessionModel().rowCount(); ++row)
            ids.append(Window->SessionModel().CellText(row, scId));
        return ids;
    }

    // Opens the context menu on item and triggers its action named name.
    void TriggerMenu(QTreeWidgetItem* item, const QString& name) {
        QTreeWidget* tree = Window->Findings->Tree;
        tree->scrollToItem(item);
        const QPoint at = tree->visualItemRect(item).center();
        bool triggered = false;
        QTimer::singleShot(0, this->Window.get(), [&] {
            auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            ASSERT_NE(menu, nullptr);
            for (QAction* action : menu->actions())
                if (action->objectName() == name) {
                    action->trigger();
                    triggered = true;
                }
            menu->close();
        });
        emit tree->customContextMenuRequested(at);
        EXPECT_TRUE(triggered) << name.toStdString();
    }

    QTemporaryDir Dir;
    QString Path;
    std::unique_ptr<TShownLog> Log;
    std::unique_ptr<TExploreWindow> Window;
};

} // namespace

TEST_F(FindingsPaneTest, TreeByRuleWithSubjectsAndEvidence) {
    EXPECT_EQ(Window->LowerTabs->currentWidget(), Window->Findings);
    QTreeWidget* tree = Window->Findings->Tree;
    ASSERT_EQ(tree->topLevelItemCount(), 2);
    QTreeWidgetItem* networks = RuleRow(QStringLiteral("several-networks"));
    QTreeWidgetItem* destroyed = RuleRow(QStringLiteral("after-destroy"));
    ASSERT_NE(networks, nullptr);
    ASSERT_NE(destroyed, nullptr);
    EXPECT_EQ(destroyed->text(1), "high");
    EXPECT_EQ(destroyed->childCount(), 1);
    EXPECT_EQ(destroyed->child(0)->text(0), "dead");
    EXPECT_EQ(destroyed->child(0)->text(4), "2023-03-15 12:05:13.000");
    // The evidence names the row of the finding's record in the session.
    EXPECT_EQ(networks->child(0)->text(6), "networks 203.0.113.0/24, 172.16.0.0/24 (row 2 of moved)");
    // Rules by severity: the high one first.
    EXPECT_EQ(tree->indexOfTopLevelItem(destroyed), 0);
    EXPECT_EQ(Window->Findings->MessageLabel->text(), "2 findings; the highest severity is high.");
}

TEST_F(FindingsPaneTest, DoubleClickFiltersTheSessionsOfTheSubject) {
    QTreeWidgetItem* destroyed = RuleRow(QStringLiteral("after-destroy"));
    ASSERT_NE(destroyed, nullptr);
    destroyed->setExpanded(true);
    QTreeWidget* tree = Window->Findings->Tree;
    DoubleClick(tree->viewport(), tree->visualItemRect(destroyed->child(0)).center());
    EXPECT_EQ(Window->FilterBox->currentText(), "id IN ('dead')");
    QTRY_VERIFY(!Window->ViewPending() && !Window->FilterRunning());
    EXPECT_EQ(ShownIds(), QStringList{"dead"});
    // The timeline marks the finding's span.
    ASSERT_TRUE(Window->Timeline->Range().has_value());
    EXPECT_EQ(Window->Timeline->Range()->FromMs, ValidMillisecondStamp(At(313)));
}

TEST_F(FindingsPaneTest, ContextMenuPutsTheRuleSqlInTheFilterBox) {
    TriggerMenu(RuleRow(QStringLiteral("several-networks")), QStringLiteral("CopyRuleSql"));
    const QString sql = QString::fromStdString(
        RuleFilterSql(TRule::SeveralNetworks, RuleSql(TRule::SeveralNetworks, TFindingConfig(), 20)));
    EXPECT_EQ(Window->FilterBox->currentText(), sql);
    // Only put there: the table is not filtered until asked.
    EXPECT_EQ(Window->AppliedCondition(), QString());
    Window->ApplyFilter(sql);
    QTRY_VERIFY(!Window->ViewPending() && !Window->FilterRunning());
    EXPECT_EQ(ShownIds(), QStringList{"moved"});
}

TEST_F(FindingsPaneTest, SuppressionsLiveInTheSettingsAndCanBeBroughtBack) {
    QTreeWidgetItem* destroyed = RuleRow(QStringLiteral("after-destroy"));
    ASSERT_NE(destroyed, nullptr);
    destroyed->setExpanded(true);
    TriggerMenu(destroyed->child(0), QStringLiteral("SuppressSubject"));
    EXPECT_EQ(RuleRow(QStringLiteral("after-destroy")), nullptr);
    // Kept beside the other settings, not in the configuration file.
    EXPECT_FALSE(QFile::exists(Window->Findings->ConfigPath()));
    {
        const std::unique_ptr<QSettings> settings = OpenViewerSettings();
        EXPECT_EQ(Suppressions(*settings), (TSuppressions{{TRule::AfterDestroy, "dead"}}));
        // kxlog reads the same file without Qt.
        settings->sync();
        const std::optional<kxlog::TSuppressions> read = kxlog::ReadViewerSuppressions(settings->fileName().toStdString());
        ASSERT_TRUE(read.has_value());
        EXPECT_EQ(*read, (kxlog::TSuppressions{{TRule::AfterDestroy, "dead"}}));
    }
    // Listed last, where it can be brought back.
    QTreeWidgetItem* suppressed = Window->Findings->SuppressedRow();
    ASSERT_NE(suppressed, nullptr);
    EXPECT_EQ(Window->Findings->Tree->indexOfTopLevelItem(suppressed), Window->Findings->Tree->topLevelItemCount() - 1);
    ASSERT_EQ(suppressed->childCount(), 1);
    EXPECT_EQ(suppressed->child(0)->text(0), "dead");

    // A new pane leaves it out as well, its case ignored.
    {
        const std::unique_ptr<QSettings> settings = OpenViewerSettings();
        SetSuppressions(*settings, {{TRule::AfterDestroy, "DEAD"}});
    }
    TExploreWindow again;
    again.Findings->SetConfigPath(QString());
    again.SetLog(Log.get());
    QTRY_VERIFY(!again.Findings->Running());
    ASSERT_EQ(again.Findings->Findings().size(), 1u);
    EXPECT_EQ(again.Findings->Findings()[0].Rule, TRule::SeveralNetworks);

    suppressed->setExpanded(true);
    TriggerMenu(suppressed->child(0), QStringLiteral("BringBackSubject"));
    QTRY_VERIFY(!Window->Findings->Running() && Window->Findings->Findings().size() == 2);
    EXPECT_EQ(Window->Findings->SuppressedRow(), nullptr);
    const std::unique_ptr<QSettings> settings = OpenViewerSettings();
    EXPECT_TRUE(Suppressions(*settings).empty());
}

// A configuration file an older version wrote suppressions into: they move
// to the settings, the file keeps every other line.
TEST_F(FindingsPaneTest, SuppressionsOfTheConfigurationFileMoveToTheSettings) {
    QFile file(UseConfiguration(QStringLiteral("old.conf"),
                                "# mine\nsuppress = after-destroy Dead\nlong-lived.hours = 9\n"));
    QTRY_VERIFY(!Window->Findings->Running());
    ASSERT_EQ(Window->Findings->Findings().size(), 1u);
    EXPECT_EQ(Window->Findings->Suppressed(), (TSuppressions{{TRule::AfterDestroy, "Dead"}}));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), "# mine\nlong-lived.hours = 9\n");
}

TEST_F(FindingsPaneTest, ABadConfigurationSaysSoAndUsesTheDefaults) {
    const QString path = UseConfiguration(QStringLiteral("bad.conf"), "long-lived.hours = many\n");
    QTRY_VERIFY(!Window->Findings->Running());
    EXPECT_EQ(Window->Findings->Findings().size(), 2u);
    EXPECT_TRUE(Window->Findings->MessageLabel->text().endsWith(
        "The configuration was not used: " + path +
        ": line 1: long-lived.hours needs a number from 0 to 316224000, not 'many'"))
        << Window->Findings->MessageLabel->text().toStdString();
}

TEST_F(ViewerTest, StatusBarShowsTheHighestFindingAndOpensTheFindings) {
    Form->Ui().ExploreWindow->Findings->SetConfigPath(QString());
    LoadRecords(PlantedRecords());
    QPushButton* button = Form->Ui().StatusBar1->FindingsButton;
    QTRY_VERIFY(button->isVisible());
    EXPECT_EQ(button->text(), "Findings: high");
    EXPECT_TRUE(button->styleSheet().contains(TFindingsPane::SeverityColor(TSeverity::High).name()));
    QTest::mouseClick(button, Qt::LeftButton);
    TExploreWindow* explore = Form->Ui().ExploreWindow;
    EXPECT_TRUE(explore->isVisible());
    EXPECT_EQ(explore->LowerTabs->currentWidget(), explore->Findings);

    // A log without findings hides it.
    const Records clean = kxtest::CleanTraffic();
    LoadRecords({clean.begin(), clean.end()});
    QTRY_VERIFY(!button->isVisible());
}
