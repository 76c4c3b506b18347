/*
 * Runs the preferences dialog and, once it is accepted, saves the new values and applies those
 * settings whose values differ from the old ones.
 */
#include "app/window/main_window.h"

#include "app/preferences/preferences.h"
#include "app/preferences/prefs_dialog.h"
#include "app/preferences/settings.h"
#include "app/log/debug_log.h"
#include "app/widgets/scroll_dialog.h"
#include "engine/processing_controller.h"

#include <QAction>
#include <QCoreApplication>

void OMBR_MainWindow::applyDebugLogPreference(int value)
{
    if (QAction *action = actions.value(QStringLiteral("DebugLog")))
        action->setVisible(value != 0);
}

void OMBR_MainWindow::showPreferences()
{
    OMBR_PrefsDialog dialog(this);
    dialog.setDialogFromPreferences(preferences);
    if (dialog.exec() != QDialog::Accepted)
        return;

    // Copied before the member is overwritten, since changed() compares the two maps.
    const PreferenceMap old = preferences;
    preferences = dialog.preferencesFromDialog();
    OMBR_Settings store;
    savePreferences(preferences, store);

    const auto changed = [&](const char *key) {
        return preferenceValue(old, QLatin1String(key)) != preferenceValue(preferences, QLatin1String(key));
    };
    if (changed("StandardFontSize")) {
        // The old maximum was derived from the old size and could stop the window from growing
        // with a larger font, so it is lifted first.
        setMaximumSize(8192, 8192);
        applyStyleSheet(preferenceValue(preferences, QStringLiteral("StandardFontSize")));
        resizeToContent();
        // Lets pending layout and resize events settle, so that width() and height() below give
        // the new size.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 100);
        keepOnScreen();
        // 5/4 of the new size, halves rounded upward.
        setMaximumSize((width() * 5 + 2) / 4, (height() * 5 + 2) / 4);
    }
    if (changed("DebugLog")) {
        const int value = preferenceValue(preferences, QStringLiteral("DebugLog"));
        applyDebugLogPreference(value);
        setDebugLogLevel(value);
        if (value == 0 && debugDialog)
            debugDialog->hide();
    }
    if (changed("ThreadCount"))
        controller->setRuningThreads(preferenceValue(preferences, QStringLiteral("ThreadCount")));
}
