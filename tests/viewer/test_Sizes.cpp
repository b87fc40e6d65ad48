// Both windows on a laptop's screen: made 1366 x 768 and 1024 x 700 they keep
// that size and no control is clipped (outside its window or a parent, or
// smaller than its text needs); the menu bar with every key in Help, Ctrl+Q
// and F1; the keys as a table against the windows' shortcuts.

#include "ViewerTestSupport.h"

#include "viewer/ExploreWindow.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QHeaderView>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QSettings>
#include <QLabel>
#include <QLineEdit>
#include <QImage>
#include <QMenuBar>
#include <QProcess>
#include <QProcessEnvironment>
#include <QShortcut>
#include <QTabBar>
#include <QTableWidget>
#include <QTest>

#include <set>

namespace {

// Puts the rectangle into the window's coordinates, so that widgets nested at different depths can
// be compared directly. mapTo needs the window to be the widget itself or one of its ancestors;
// ClippedControls makes sure of that before it calls.
QRect InWindow(const QWidget& widget, const QWidget& window) {
    return {widget.mapTo(&window, QPoint(0, 0)), widget.size()};
}

// The controls of window that do not show whole, each with why.
QStringList ClippedControls(QWidget& window) {
    QStringList clipped;
    for (QWidget* widget : window.findChildren<QWidget*>()) {
        // findChildren also descends into child windows, which have coordinates of their own and
        // are left out here. isVisibleTo leaves out controls on a hidden page, such as a tab that
        // is not current, so a caller has to raise each page to have it checked.
        if (widget->isWindow() || widget->window() != &window || !widget->isVisibleTo(&window))
            continue;
        // A header is part of its view, which scrolls it.
        if (qobject_cast<QHeaderView*>(widget) != nullptr)
            continue;
        const auto* button = qobject_cast<QAbstractButton*>(widget);
        const auto* label = qobject_cast<QLabel*>(widget);
        const bool edit = qobject_cast<QLineEdit*>(widget) != nullptr || qobject_cast<QComboBox*>(widget) != nullptr;
        const bool other = qobject_cast<QAbstractScrollArea*>(widget) != nullptr ||
                           qobject_cast<QMenuBar*>(widget) != nullptr || qobject_cast<QTabBar*>(widget) != nullptr;
        // Plain containers are not checked themselves, but they still count below as the ancestors
        // a control has to fit into.
        if (button == nullptr && label == nullptr && !edit && !other)
            continue;
        const QString name = widget->objectName().isEmpty() ? QString::fromLatin1(widget->metaObject()->className())
                                                            : widget->objectName();
        const QRect rect = InWindow(*widget, window);
        // Goes up from the parent to the window, as a control can fit its parent while the parent
        // itself is cut further out. For example, a button 75 wide at x = 1000 ends at 1075 and is
        // outside a window 1024 wide. The first ancestor that is too small is reported and ends
        // the walk, so a control gives at most one such entry.
        for (const QWidget* outer = widget->parentWidget(); outer != nullptr; outer = outer->parentWidget()) {
            const QRect room = outer == &window ? window.rect() : InWindow(*outer, window);
            if (!room.contains(rect)) {
                clipped.append(QStringLiteral("%1 outside %2").arg(name, outer->objectName()));
                break;
            }
            // The walk has to end at the window: a parent beyond it would be another window, which
            // InWindow cannot map into this one.
            if (outer == &window)
                break;
        }
        if (button != nullptr && !button->text().isEmpty()) {
            // A box with its mark wants its size hint; a push button its
            // text and a little room (the designed buttons are 75 x 25).
            const QFontMetrics metrics = button->fontMetrics();
            const bool box = qobject_cast<const QCheckBox*>(button) != nullptr;
            // A push button whose text measures 60 pixels needs a width of 68; a check box also
            // needs room for its mark, which its size hint includes.
            const int wanted = box ? button->sizeHint().width() : metrics.horizontalAdvance(button->text()) + 8;
            if (button->width() < wanted || button->height() < metrics.height())
                clipped.append(QStringLiteral("%1 narrower than its text").arg(name));
        }
        if (label != nullptr && !label->text().isEmpty()) {
            // A wrapped label can be narrow as long as it is tall enough for the lines that its
            // width gives, so its height decides. A label on one line is cut as soon as it is
            // narrower than its hint.
            const bool cut = label->wordWrap() ? label->height() < label->heightForWidth(label->width())
                                               : label->width() < label->sizeHint().width();
            if (cut)
                clipped.append(QStringLiteral("%1 cuts \"%2\"").arg(name, label->text()));
        }
        if ((edit || other) && (widget->width() < widget->minimumSizeHint().width() ||
                                widget->height() < widget->minimumSizeHint().height()))
            clipped.append(QStringLiteral("%1 below its minimum size").arg(name));
    }
    return clipped;
}

// Resizing posts layout requests, and handling one can post more for nested layouts. A few rounds
// let them pass through before anything is measured, and the fixed number cannot hang on a window
// that keeps posting events.
void Settle() {
    for (int round = 0; round < 3; ++round) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }
}

std::vector<TLogRecord> SomeSessions() {
    std::vector<TLogRecord> records;
    for (int i = 0; i < 40; ++i) {
        // The letter and the digit keep the 40 names distinct: 0 ends in a0, 25 in z0, 26 in a1
        // and 39 in n1.
        const std::u16string id = u"session-with-a-long-identifier-" + std::u16string(1, static_cast<char16_t>(u'a' + i % 26)) +
                                  std::u16string(1, static_cast<char16_t>(u'0' + i / 26));
        records.push_back(Created(id, kNoon + i * kMinute));
        // Half a minute after the creation, and so before the next session's, which keeps the
        // records in time order.
        records.push_back(Request(id, kNoon + i * kMinute + kMinute / 2, u"/a/rather/long/path/to/a/page"));
    }
    return records;
}

const QList<QSize> kSizes = {QSize(1366, 768), QSize(1024, 700)};

} // namespace

TEST_F(ViewerTest, MainWindowFitsALaptopWithoutClippingAControl) {
    LoadRecords(SomeSessions());
    for (const QSize size : kSizes) {
        SCOPED_TRACE(size.width());
        Form->resize(size);
        Settle();
        // A window does not shrink below its minimum size, so a layout that needs more room than
        // the laptop has shows up here.
        EXPECT_EQ(Form->size(), size);
        EXPECT_EQ(ClippedControls(*Form), QStringList());
    }
}

TEST_F(ViewerTest, ExploreFitsALaptopWithoutClippingAControl) {
    LoadRecords(SomeSessions());
    TExploreWindow& explore = *Form->Ui().ExploreWindow;
    explore.show();
    // Background results can still change what the controls show, so measuring waits until they
    // are all in.
    QTRY_VERIFY(explore.TopTablesComplete() && !explore.ViewPending() && !explore.Findings->Running());
    // Each tab is raised in turn because ClippedControls passes over the pages that are hidden.
    for (int tab = 0; tab < explore.LowerTabs->count(); ++tab) {
        explore.LowerTabs->setCurrentIndex(tab);
        for (const QSize size : kSizes) {
            SCOPED_TRACE(QStringLiteral("tab %1, %2 wide").arg(tab).arg(size.width()).toStdString());
            explore.resize(size);
            Settle();
            EXPECT_EQ(explore.size(), size);
            EXPECT_EQ(ClippedControls(explore), QStringList());
        }
    }
}

// Every key in the Help list is a shortcut of the windows it names, and
// every shortcut of either window is in the list; each menu item shows a
// key of the list.
TEST_F(ViewerTest, HelpListsEveryKeyOfBothWindows) {
    QWidget& main = *Form;
    QWidget& explore = *Form->Ui().ExploreWindow;
    const auto keysOf = [](const QWidget& window) {
        std::set<QString> keys;
        for (const QShortcut* shortcut : window.findChildren<QShortcut*>()) {
            const auto* parent = qobject_cast<const QWidget*>(shortcut->parent());
            // The search from one window can also find shortcuts of a window that is its child;
            // comparing the parent's window keeps the two sets apart.
            if (parent != nullptr && parent->window() == &window)
                keys.insert(shortcut->key().toString());
        }
        return keys;
    };
    const std::set<QString> mainKeys = keysOf(main);
    const std::set<QString> exploreKeys = keysOf(explore);
    std::set<QString> listedMain, listedExplore;
    for (const TKeyHelp& key : KeyHelp()) {
        if (key.Keys.isEmpty()) {
            EXPECT_FALSE(key.Text.isEmpty());
            continue;
        }
        const QString text = key.Keys.toString();
        SCOPED_TRACE(text.toStdString() + " in " + key.Where.toStdString());
        // Stops at an unknown place, which the two conditions below would otherwise count for both
        // windows.
        ASSERT_TRUE(key.Where == "Both windows" || key.Where == "Main window" || key.Where == "Explore");
        if (key.Where != "Explore") {
            EXPECT_TRUE(mainKeys.count(text));
            listedMain.insert(text);
        }
        if (key.Where != "Main window") {
            EXPECT_TRUE(exploreKeys.count(text));
            listedExplore.insert(text);
        }
    }
    // The loop has shown that each listed key exists; equal sets also show that no shortcut is
    // absent from the list.
    EXPECT_EQ(listedMain, mainKeys);
    EXPECT_EQ(listedExplore, exploreKeys);

    for (const QMenu* menu : {Form->Ui().FileMenu, Form->Ui().ViewMenu, Form->Ui().HelpMenu})
        for (const QAction* item : menu->actions()) {
            const qsizetype tab = item->text().indexOf(QLatin1Char('\t'));
            if (tab < 0)
                continue;
            // The menu shows the key after a tab in the platform's own spelling. Reading it as
            // native text and writing it back in the portable form makes it comparable with the
            // keys gathered above.
            const QString shown = QKeySequence(item->text().mid(tab + 1), QKeySequence::NativeText).toString();
            EXPECT_TRUE(mainKeys.count(shown)) << item->objectName().toStdString();
        }
    EXPECT_EQ(Form->Ui().MenuBar->actions().size(), 3);
}

TEST_F(ViewerTest, F1ShowsTheKeysAndCtrlQQuitsFromEitherWindow) {
    QTest::keyClick(Form->Ui().ListBox1, Qt::Key_F1);
    // Looked up straight after the key press, so the dialog must open without blocking: a nested
    // event loop would keep keyClick from returning.
    auto* dialog = Form->findChild<QDialog*>(QStringLiteral("KeysDialog"));
    ASSERT_NE(dialog, nullptr);
    const auto* table = dialog->findChild<QTableWidget*>(QStringLiteral("KeysTable"));
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(table->rowCount(), static_cast<int>(KeyHelp().size()));
    EXPECT_EQ(table->item(0, 0)->text(), KeyHelp().front().Keys.toString(QKeySequence::NativeText));
    dialog->close();

    struct Case {
        const char* name;
        QWidget* window;
        QWidget* focus;
    } cases[] = {
        {"main window", Form.get(), Form->Ui().StringGrid1},
        {"Explore", Form->Ui().ExploreWindow, Form->Ui().ExploreWindow->SessionTable},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The case before has hidden the main window. Unless it is shown again, the check at the
        // end of the loop would pass without the key doing anything.
        Form->show();
        c.window->show();
        c.window->activateWindow();
        // A window's shortcuts answer only while it is active, so the key must not be sent
        // earlier.
        QTRY_VERIFY(c.window->isActiveWindow());
        c.focus->setFocus();
        QTest::keyClick(c.focus, Qt::Key_Q, Qt::ControlModifier);
        EXPECT_FALSE(Form->isVisible());
    }
}

// The headless picture has the designed size whatever the user's settings
// hold, and leaves them as they were.
TEST_F(ViewerTest, HeadlessPictureHasAFixedSizeAndReadsNoSettings) {
    LoadRecords({Created(u"one", kNoon)});
    const QString config = PathOf(QStringLiteral("config"));
    ASSERT_TRUE(QDir().mkpath(config + QStringLiteral("/Kestrix")));
    const QString settings = config + QStringLiteral("/Kestrix/kxlogviewer.conf");
    {
        // A narrow window and splitter from an earlier run.
        QSettings earlier(settings, QSettings::IniFormat);
        QWidget narrow;
        narrow.resize(640, 480);
        earlier.setValue(QStringLiteral("main/geometry"), narrow.saveGeometry());
        earlier.setValue(QStringLiteral("recentFiles"), QStringList{QStringLiteral("/nowhere.log")});
    }
    // The QSettings object has gone out of scope by now and has written its values, so these are
    // the bytes the other process finds.
    const QByteArray before = FileBytes(settings);
    QProcess shot;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), config);
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    shot.setProcessEnvironment(environment);
    const QString png = PathOf(QStringLiteral("shot.png"));
    shot.start(QStringLiteral(KX_SHOT_BINARY), {Form->ShownFile(), png});
    ASSERT_TRUE(shot.waitForFinished(60000));
    EXPECT_EQ(shot.exitCode(), 0) << shot.readAllStandardError().toStdString();
    // The stored geometry is 640 x 480, so a picture that followed the settings would differ from
    // this size.
    EXPECT_EQ(QImage(png).size(), QSize(1366, 713));
    EXPECT_EQ(FileBytes(settings), before);
}
