/*
 * Checks the main window's actions and menus against a table of expected names, texts and
 * shortcuts, and the program's own action records against the window's slots. The window tests
 * build a fresh window and look actions up by name, so the table's order does not matter. The
 * record test needs no window: it works on the class's static meta-object alone.
 */
#include "window_fixture.h"

#include "app/window/actions.h"

#include <QAction>
#include <QMenu>
#include <QMenuBar>
#include <QSignalSpy>

namespace {

struct ActionRow
{
    const char *name;
    const char *text;
    const char *shortcut; // empty: none
};

const ActionRow expectedActions[] = {
    {"OpenFolder", "Open Folder", "Ctrl+O"},
    {"Preferences", "Preferences", "Ctrl+P"},
    {"ExitProgram", "Quit", "Ctrl+Q"},
    {"About", "About", ""},
    {"Manual", "PDF Manual", "F1"},
    {"Website", "Ombrelix Web page", ""},
    {"TechSupport", "Contact technical support", ""},
    {"UpdatesCheck", "Check for updates", ""},
    {"DebugLog", "Debug log", ""},
};

// A menu's entries as text, separators as "|", hidden entries left out unless asked for.
QStringList entries(const QMenu *menu, bool withHidden = false)
{
    QStringList out;
    for (const QAction *a : menu->actions()) {
        // A hidden separator is left out as well, so the "|" marks show just what the user sees.
        if (!withHidden && !a->isVisible())
            continue;
        out << (a->isSeparator() ? QStringLiteral("|") : a->text());
    }
    return out;
}

} // namespace

using ActionsTest = WindowTest;

TEST_F(ActionsTest, EveryActionHasItsTextShortcutAndContext)
{
    auto w = makeWindow();
    // As many as the table has rows; with each row found by name below, no unlisted action can
    // slip in.
    ASSERT_EQ(w->actions.size(), 9);
    for (const ActionRow &row : expectedActions) {
        SCOPED_TRACE(row.name);
        QAction *a = w->actions.value(QString::fromLatin1(row.name));
        ASSERT_NE(a, nullptr);
        EXPECT_EQ(a->text(), QString::fromLatin1(row.text));
        EXPECT_EQ(a->parent(), w.get());
        // Qt reports a hidden action as disabled; no record asks for a disabled one. The web
        // pages are disabled while no web site is configured (the test store has none).
        const bool webPage = QByteArray(row.name) == "Website" || QByteArray(row.name) == "TechSupport";
        // For a visible action this demands enabled for an ordinary one and disabled for a web
        // page. A hidden one, such as the debug log here, passes either way.
        EXPECT_TRUE(a->isEnabled() != webPage || !a->isVisible());
        EXPECT_FALSE(a->isCheckable());
        if (*row.shortcut) {
            ASSERT_EQ(a->shortcuts().size(), 1);
            EXPECT_EQ(a->shortcut(), QKeySequence(QString::fromLatin1(row.shortcut)));
            EXPECT_EQ(a->shortcutContext(), Qt::ApplicationShortcut);
        } else {
            EXPECT_TRUE(a->shortcuts().isEmpty());
            // The context that Qt gives a new action, so one without a shortcut is expected to be
            // left at it.
            EXPECT_EQ(a->shortcutContext(), Qt::WindowShortcut);
        }
    }
}

TEST_F(ActionsTest, MenuBarHoldsFileAndHelpWithTheirSeparators)
{
    auto w = makeWindow();
    QStringList titles;
    for (const QAction *a : w->menuBar()->actions())
        titles << a->text();
    EXPECT_EQ(titles, (QStringList{"File", "Help"}));
    ASSERT_EQ(w->menus.size(), 2);
    EXPECT_EQ(w->menus[0]->parent(), w.get());

    EXPECT_EQ(entries(w->menus[0]), (QStringList{"Open Folder", "|", "Preferences", "|", "Quit"}));
    // "DebugLog" 0: the entry is placed with its separator but hidden.
    EXPECT_EQ(entries(w->menus[1], true),
              (QStringList{"About", "|", "PDF Manual", "Ombrelix Web page",
                           "Contact technical support", "|", "Check for updates", "|", "Debug log"}));
    EXPECT_FALSE(w->actions.value("DebugLog")->isVisible());
    EXPECT_EQ(w->menuBar()->cursor().shape(), Qt::ArrowCursor);
}

TEST_F(ActionsTest, QuitActionClosesTheWindow)
{
    auto w = makeWindow();
    w->show();
    ASSERT_TRUE(w->isVisible());
    w->actions.value("ExitProgram")->trigger();
    // trigger() runs the connected slot directly, so the window is already closed without the
    // event loop.
    EXPECT_FALSE(w->isVisible());
}

TEST(ActionTable, EveryRecordNamesAWindowSlotAndAKnownMenu)
{
    const QMetaObject &mo = OMBR_MainWindow::staticMetaObject;
    for (const MenuActionDef &def : menuActions()) {
        SCOPED_TRACE(def.actionName);
        // Qt's SLOT() macro puts the digit 1 before the signature. indexOfSlot() wants the bare
        // signature, hence the + 1 below; a misspelt slot gives -1.
        ASSERT_EQ(def.slotSignature[0], '1');
        EXPECT_GE(mo.indexOfSlot(def.slotSignature + 1), 0);
        // Menu numbers count from 1, while the window's own menu list is indexed from 0.
        EXPECT_GE(def.menuNumber, 1);
        EXPECT_LE(def.menuNumber, menuTitles().size());
    }
}
