// The windows' keys as the user presses them: each sent to the widget that
// has the focus, from every place the focus can be in both windows; Enter
// in the edit boxes; the lookup's next match and its miss.

#include "ViewerTestSupport.h"
#include "test_ExploreSupport.h"

#include <QApplication>
#include <QComboBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QShortcut>
#include <QTest>

#include <functional>

namespace {

std::vector<TLogRecord> LookupSessions() {
    return {
        Created(u"Alpha-1", kNoon),
        Created(u"beta-22", kNoon + kMinute),
        Created(u"alpha-3", kNoon + 3 * kMinute),
        Created(u"xyz", kNoon + 6 * kMinute),
    };
}

// A key of the windows and what it does: Check looks (waiting where the
// effect comes later), Undo puts the windows back for the next focus.
struct TKeyCase {
    const char* Name;
    Qt::Key Key;
    Qt::KeyboardModifiers Modifiers;
    std::function<void()> Check;
    std::function<void()> Undo;
};

class KeysTest : public ViewerTest {
protected:
    void SetUp() override {
        ViewerTest::SetUp();
        Form->SetFileDialog(std::make_unique<TScriptedFileDialog>(std::nullopt, &DialogShown));
        LoadRecords(LookupSessions());
    }

    TExploreWindow& Explore() const { return *Form->Ui().ExploreWindow; }

    // Makes window the active one with the focus on widget.
    static void FocusIn(QWidget& window, QWidget& widget) {
        window.show();
        window.raise();
        window.activateWindow();
        QTRY_VERIFY(window.isActiveWindow());
        widget.setFocus(Qt::OtherFocusReason);
        QTRY_VERIFY(widget.hasFocus());
    }

    // Presses each key in each widget, sent to the focused one.
    void PressEverywhere(QWidget& window, const std::vector<QWidget*>& widgets, const std::vector<TKeyCase>& keys) {
        for (QWidget* widget : widgets) {
            for (const TKeyCase& key : keys) {
                SCOPED_TRACE(key.Name + std::string(" in ") + widget->objectName().toStdString());
                FocusIn(window, *widget);
                QTest::keyClick(QApplication::focusWidget(), key.Key, key.Modifiers);
                key.Check();
                key.Undo();
            }
        }
    }

    // The keys both windows share.
    std::vector<TKeyCase> SharedKeys() {
        return {
            {"Ctrl+O", Qt::Key_O, Qt::ControlModifier,
             [this] { EXPECT_EQ(DialogShown, 1); },
             [this] { DialogShown = 0; }},
            {"F5", Qt::Key_F5, Qt::NoModifier,
             [this] {
                 EXPECT_TRUE(Form->IsLoading());
                 WaitForLoadEnd();
                 EXPECT_EQ(ListEntries(*Form).size(), 4);
             },
             [] {}},
            {"Ctrl+T", Qt::Key_T, Qt::ControlModifier,
             [this] { EXPECT_TRUE(Form->IsFollowing()); },
             [this] { Form->SetFollowing(false); }},
        };
    }

    int DialogShown = 0;
};

} // namespace

TEST_F(KeysTest, MainWindowKeysWorkWhereverTheFocusIs) {
    const TMainFormUi& ui = Form->Ui();
    std::vector<TKeyCase> keys = SharedKeys();
    keys.push_back({"Ctrl+E", Qt::Key_E, Qt::ControlModifier,
                    [this] { QTRY_VERIFY(Explore().isActiveWindow()); },
                    [this] { Explore().close(); }});
    keys.push_back({"Ctrl+F", Qt::Key_F, Qt::ControlModifier,
                    [&ui] { EXPECT_TRUE(ui.ButtonedEdit2->hasFocus()); },
                    [] {}});
    PressEverywhere(*Form, {ui.ButtonedEdit1, ui.ButtonedEdit2, ui.Memo2, ui.ListBox1, ui.StringGrid1, ui.Memo1},
                    keys);
}

TEST_F(KeysTest, ExploreWindowKeysWorkWhereverTheFocusIs) {
    TExploreWindow& explore = Explore();
    std::vector<TKeyCase> keys = SharedKeys();
    keys.push_back({"Ctrl+E", Qt::Key_E, Qt::ControlModifier,
                    [this] { QTRY_VERIFY(Form->isActiveWindow()); },
                    [] {}});
    keys.push_back({"Ctrl+F", Qt::Key_F, Qt::ControlModifier,
                    [&explore] { EXPECT_TRUE(explore.FilterBox->hasFocus()); },
                    [] {}});
    explore.show();
    QTRY_VERIFY(explore.TopTablesComplete());
    PressEverywhere(explore, {explore.FilterBox, explore.SessionTable, explore.Timeline, explore.TopTables[1]},
                    keys);
}

// Enter looks up the first match; again, the next, past the last back to
// the first; F3 the next after the selected entry; a miss says so and
// changes nothing.
TEST_F(KeysTest, EnterAndF3FindTheNextMatchAndAMissSaysSo) {
    const TMainFormUi& ui = Form->Ui();
    struct TStep {
        const char* Text; // typed into the box first (null: as it is)
        Qt::Key Key;
        int Selected;
        const char* Message;
    };
    const TStep steps[] = {
        {"a", Qt::Key_Return, 0, ""},
        {nullptr, Qt::Key_Return, 1, ""},
        {nullptr, Qt::Key_Enter, 2, ""},
        {nullptr, Qt::Key_Return, 0, "Lookup: past the last match, back at the first session id containing \"a\"."},
        {nullptr, Qt::Key_F3, 1, ""},
        {"alpha", Qt::Key_Return, 2, ""},
        {"zzz", Qt::Key_Return, 2, "Lookup: no session id contains \"zzz\"."},
        {"", Qt::Key_Return, 2, "Lookup: type a part of a session id first."},
    };
    for (const TStep& step : steps) {
        SCOPED_TRACE(std::string(step.Text == nullptr ? "(same)" : step.Text) + " " + std::to_string(step.Key));
        FocusIn(*Form, *ui.ButtonedEdit2);
        if (step.Text != nullptr) {
            ui.ButtonedEdit2->selectAll();
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backspace);
            QTest::keyClicks(QApplication::focusWidget(), QString::fromUtf8(step.Text));
        }
        QTest::keyClick(QApplication::focusWidget(), step.Key);
        EXPECT_EQ(Form->SelectedEntry(), step.Selected);
        EXPECT_EQ(ui.StatusBar1->MessageLabel->text(), QString::fromUtf8(step.Message));
    }
    // F3 from the list: the next match after the selected entry.
    FocusIn(*Form, *ui.ListBox1);
    ui.ButtonedEdit2->setText("a");
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_F3);
    EXPECT_EQ(Form->SelectedEntry(), 0);
}

// A session chosen in Explore is shown in the main window, which comes to
// the front.
TEST_F(KeysTest, ASessionChosenInExploreBringsTheMainWindowToTheFront) {
    TExploreWindow& explore = Explore();
    FocusIn(*Form, *Form->Ui().ListBox1);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_E, Qt::ControlModifier);
    QTRY_VERIFY(explore.isActiveWindow());
    QTRY_VERIFY(!explore.ViewPending());
    explore.setWindowState(Qt::WindowMaximized);
    const QRect xyz = explore.SessionTable->visualRect(explore.SessionModel().index(3, scId));
    explore_test::DoubleClick(explore.SessionTable->viewport(), xyz.center());
    EXPECT_EQ(Form->SelectedEntry(), 3);
    QTRY_VERIFY(Form->isActiveWindow());
}

namespace {

// An edit box that claims every Ctrl key for itself, as a line edit does
// with the emacs keys (Ctrl+E, Ctrl+F) where the platform's key scheme has
// them (X11 desktops; not the offscreen platform of these tests).
class TClaimingEdit final : public QLineEdit {
protected:
    bool event(QEvent* event) override {
        if (event->type() == QEvent::ShortcutOverride &&
            static_cast<QKeyEvent*>(event)->modifiers() == Qt::ControlModifier) {
            event->accept();
            return true;
        }
        return QLineEdit::event(event);
    }
};

} // namespace

TEST(WindowKeysFilter, LeavesTheWindowsKeysToTheWindowAndNoOthers) {
    QWidget window;
    auto* edit = new TClaimingEdit;
    edit->setParent(&window);
    int fired = 0;
    for (const Qt::Key key : {Qt::Key_E, Qt::Key_B}) {
        auto* shortcut = new QShortcut(QKeySequence(Qt::CTRL | key), &window);
        QObject::connect(shortcut, &QShortcut::activated, [&fired] { ++fired; });
    }
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    edit->setFocus();
    QTRY_VERIFY(edit->hasFocus());

    // Claimed by the box: no shortcut.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_E, Qt::ControlModifier);
    EXPECT_EQ(fired, 0);

    // With the filter: the window's Ctrl+E fires, Ctrl+B stays the box's.
    TWindowKeysFilter filter({QKeySequence(Qt::CTRL | Qt::Key_E)});
    edit->installEventFilter(&filter);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_E, Qt::ControlModifier);
    EXPECT_EQ(fired, 1);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_B, Qt::ControlModifier);
    EXPECT_EQ(fired, 1);
}
