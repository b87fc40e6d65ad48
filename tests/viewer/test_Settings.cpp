// What the viewer remembers between runs: recent files (the path box's
// drop-down, the file dialog's folder), both windows' places and splitters,
// Explore's columns and recent conditions. The settings of this test
// program live in a folder of its own run (ViewerTestMain.cpp) and are
// emptied after each case.

#include "ViewerTestSupport.h"
#include "test_ExploreSupport.h"

#include "viewer/ViewerSettings.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QCompleter>
#include <QHeaderView>
#include <QLineEdit>
#include <QTest>

TEST(RecentList, PutsTheNewestFirstOnceAndKeepsTheLimit) {
    struct TCase {
        const char* Name;
        QStringList Before;
        QString Text;
        QStringList After;
    };
    const TCase cases[] = {
        {"IntoEmpty", {}, "a", {"a"}},
        {"NewFirst", {"a", "b"}, "c", {"c", "a", "b"}},
        {"KnownMovesFirst", {"a", "b", "c"}, "c", {"c", "a", "b"}},
        {"OldestDropped", {"a", "b", "c"}, "d", {"d", "a", "b"}},
        {"EmptyChangesNothing", {"a"}, "", {"a"}},
    };
    for (const TCase& c : cases)
        EXPECT_EQ(WithRecent(c.Before, c.Text, 3), c.After) << c.Name;
}

TEST_F(ViewerTest, WhatTheUserSetIsThereAtTheNextRun) {
    const QString first = PathOf("first.log");
    const QString second = PathOf("second.log");
    WriteLog(first, explore_test::SampleRecords());
    WriteLog(second, explore_test::SampleRecords());
    Load(first);
    Load(second);
    EXPECT_EQ(Form->RecentFileList(), QStringList({second, first}));

    // Splitters dragged, the window moved and sized; Explore's columns
    // changed and a condition run.
    Form->Ui().Splitter2->setSizes({420, 900});
    Form->Ui().Splitter1->setSizes({200, 300});
    Form->resize(1200, 650);
    QTRY_COMPARE(Form->size(), QSize(1200, 650));
    const QList<int> leftRight = Form->Ui().Splitter2->sizes();
    const QList<int> rightColumn = Form->Ui().Splitter1->sizes();
    TExploreWindow& explore = *Form->Ui().ExploreWindow;
    Form->ExploreButtonClick();
    QTRY_VERIFY(explore.isVisible());
    explore.resize(1150, 700);
    QTRY_COMPARE(explore.size(), QSize(1150, 700));
    QHeaderView& columns = *explore.SessionTable->horizontalHeader();
    columns.setSectionHidden(scBrowser, true);
    columns.moveSection(columns.visualIndex(scRequests), 1);
    explore.ApplyFilter("state = 'expired'");
    QTRY_COMPARE(explore.FilterMessage->text(), QStringLiteral("Filter active."));

    // The next run.
    Form.reset();
    Form = std::make_unique<TMainForm>();
    EXPECT_TRUE(Form->RestoredGeometry());
    Form->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(Form.get()));
    Form->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(Form.get()));
    EXPECT_EQ(Form->size(), QSize(1200, 650));
    EXPECT_EQ(Form->Ui().Splitter2->sizes(), leftRight);
    EXPECT_EQ(Form->Ui().Splitter1->sizes(), rightColumn);

    // The path box's drop-down: Down opens the recent files.
    EXPECT_EQ(Form->RecentFileList(), QStringList({second, first}));
    Form->Ui().ButtonedEdit1->setFocus(Qt::OtherFocusReason);
    QTRY_VERIFY(Form->Ui().ButtonedEdit1->hasFocus());
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Down);
    QAbstractItemView* popup = Form->Ui().ButtonedEdit1->completer()->popup();
    QTRY_VERIFY(popup->isVisible());
    EXPECT_EQ(popup->model()->rowCount(), 2);
    EXPECT_EQ(popup->model()->index(0, 0).data().toString(), second);
    popup->hide();

    // The file dialog starts in the folder of the file loaded last.
    int shown = 0;
    QString startFile;
    Form->SetFileDialog(std::make_unique<TScriptedFileDialog>(std::nullopt, &shown, &startFile));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_O, Qt::ControlModifier);
    EXPECT_EQ(shown, 1);
    EXPECT_EQ(startFile, second);

    // Explore: its place, columns and the condition offered first.
    TExploreWindow& again = *Form->Ui().ExploreWindow;
    EXPECT_EQ(again.size(), QSize(1150, 700));
    const QHeaderView& restored = *again.SessionTable->horizontalHeader();
    EXPECT_TRUE(restored.isSectionHidden(scBrowser));
    EXPECT_TRUE(restored.isSectionHidden(scCreatedStamp));
    EXPECT_EQ(restored.visualIndex(scRequests), 1);
    EXPECT_EQ(again.FilterBox->itemText(0), "state = 'expired'");
    EXPECT_EQ(again.FilterBox->currentText(), "");
}
