/*
 * Builds the window's commands and menus from one static table. buildActions turns each record
 * into an action and stores it under its name; buildMenus looks the actions up by that name and
 * places them by menu number. buildActions therefore has to run first: without stored actions the
 * menus stay empty.
 */
#include "app/window/actions.h"

#include "app/window/main_window.h"

#include <QAction>
#include <QKeySequence>
#include <QMenu>
#include <QMenuBar>

const QList<MenuActionDef> &menuActions()
{
    // Rows of one menu appear in table order, and a separator flag draws its line above its own
    // row.
    static const QList<MenuActionDef> table = {
        {"OpenFolder", QStringLiteral("Open Folder"), 1, 0, "Ctrl+O", SLOT(selectInputFolder())},
        {"Preferences", QStringLiteral("Preferences"), 1, ActionSeparatorBefore, "Ctrl+P",
         SLOT(showPreferences())},
        {"ExitProgram", QStringLiteral("Quit"), 1, ActionSeparatorBefore, "Ctrl+Q",
         SLOT(closeProgram())},
        {"About", QStringLiteral("About"), 2, 0, nullptr, SLOT(showAbout())},
        {"Manual", QStringLiteral("PDF Manual"), 2, ActionSeparatorBefore, "F1", SLOT(showHelp())},
        {"Website", QStringLiteral("Ombrelix Web page"), 2, 0, nullptr, SLOT(openWebsite())},
        {"TechSupport", QStringLiteral("Contact technical support"), 2, 0, nullptr,
         SLOT(technicalSupportForm())},
        {"UpdatesCheck", QStringLiteral("Check for updates"), 2, ActionSeparatorBefore, nullptr,
         SLOT(manualUpdateCheck())},
        {"DebugLog", QStringLiteral("Debug log"), 2, ActionSeparatorBefore | ActionHidden, nullptr,
         SLOT(showDebug())},
    };
    return table;
}

const QStringList &menuTitles()
{
    static const QStringList titles = {QStringLiteral("File"), QStringLiteral("Help")};
    return titles;
}

void OMBR_MainWindow::buildActions()
{
    for (const MenuActionDef &def : menuActions()) {
        auto *action = new QAction(def.actionText, this);
        // The slot is found by its text at run time, so a misspelt or renamed slot still compiles
        // and the command then does nothing.
        connect(action, SIGNAL(triggered()), this, def.slotSignature);
        // Checkable comes before checked, as a checked state counts only on a checkable action.
        if (def.flags & ActionCheckable)
            action->setCheckable(true);
        if (def.flags & ActionChecked)
            action->setChecked(true);
        if (def.flags & ActionDisabled)
            action->setEnabled(false);
        if (def.flags & ActionHidden)
            action->setVisible(false);
        if (def.shortcut) {
            action->setShortcuts({QKeySequence(QString::fromLatin1(def.shortcut),
                                               QKeySequence::NativeText)});
            // The shortcut works from any window of the application, not just this one.
            action->setShortcutContext(Qt::ApplicationShortcut);
        }
        actions.insert(QString::fromLatin1(def.actionName), action);
    }
}

void OMBR_MainWindow::buildMenus()
{
    menuBar()->setCursor(QCursor(Qt::ArrowCursor));
    for (const QString &title : menuTitles()) {
        auto *menu = new QMenu(title, this);
        menuBar()->addMenu(menu);
        // Menus are appended, so a second call would add both titles again while the numbers still
        // led to the first pair.
        menus.append(menu);
    }
    for (const MenuActionDef &def : menuActions()) {
        QAction *action = actions.value(QString::fromLatin1(def.actionName));
        // Menu number 2 takes element 1, Help; a number below 0 or above the count of menus places
        // the action nowhere.
        if (def.menuNumber >= 1 && def.menuNumber <= menus.size() && action) {
            QMenu *menu = menus.at(def.menuNumber - 1);
            if (def.flags & ActionSeparatorBefore)
                menu->addSeparator();
            menu->addAction(action);
        } else if (def.menuNumber == 0 && action) {
            // Added to the window itself, the action has no menu entry but its shortcut still
            // works.
            addAction(action);
        }
    }
}
