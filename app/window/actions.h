#pragma once

#include <QString>
#include <QStringList>

// Flag bits of a menu action record.
enum MenuActionFlag {
    ActionCheckable = 0x1,
    ActionDisabled = 0x2,
    ActionSeparatorBefore = 0x4,
    ActionChecked = 0x8,
    ActionHidden = 0x10,
};

// One command of the main window's menus.
struct MenuActionDef
{
    const char *actionName;    // key in the window's action map
    QString actionText;        // menu text
    int menuNumber;            // 1-based index into menuTitles; 0 puts the action on the window
    int flags;                 // MenuActionFlag bits
    const char *shortcut;      // key sequence text, or null
    const char *slotSignature; // SLOT() text of the window's slot
};

// The nine commands, in menu order.
const QList<MenuActionDef> &menuActions();

// Menu titles in menu-bar order; menu number n is element n - 1.
const QStringList &menuTitles();
