/*
 * Brings back what saveWindowState stored: window positions, input and output choices and the
 * parts of the output name. Stored rectangles, folders and combo indices are checked before use,
 * because screens, disks and item lists can change between two runs; a value that fails leaves a
 * default in place. restoreWindowState sets the destination mode with signals blocked and then
 * brings the label and button that depend on it into line itself.
 */
#include "app/window/main_window.h"

#include "app/analysis/analyze_window.h"
#include "app/naming/filename_part.h"
#include "app/preferences/settings.h"
#include "app/widgets/elided_label.h"
#include "app/widgets/screen_area.h"
#include "app/widgets/scroll_dialog.h"
#include "app/window/window_geometry.h"
#include "platform/desktop/desktop.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QPushButton>
#include <QScreen>
#include <QSignalBlocker>
#include <QSpinBox>

namespace {

// A stored index of a fixed-choice combo box, or its first item when the store holds none
// of its items.
void setStoredIndex(QComboBox *combo, const QVariant &stored)
{
    // Text that is no number converts to 0, the first item. An index of 2 in a box of two items
    // also gives 0, and so does -1, which Qt would take as "nothing selected".
    const int index = stored.toInt();
    combo->setCurrentIndex(index >= 0 && index < combo->count() ? index : 0);
}

} // namespace

bool isUsableGeometry(const QRect &r)
{
    // Also turns away the empty rectangle of a setting that was never stored, as its width is 0.
    if (r.width() <= 100)
        return false;
    for (const QScreen *screen : QGuiApplication::screens()) {
        // More than 30 pixels each way must show on one single screen; overlaps with several
        // screens are not added up. A window with a strip of 20 pixels in view is rejected.
        const QRect overlap = screen->availableGeometry().intersected(r);
        if (overlap.width() > 30 && overlap.height() > 30)
            return true;
    }
    return false;
}

QPoint defaultWindowPosition()
{
    // There may be no primary screen, which counts as a small one here. An available height of
    // exactly 1024 is small as well.
    const QScreen *primary = QGuiApplication::primaryScreen();
    if (primary && primary->availableGeometry().height() > 1024)
        return QPoint(100, 100);
    return QPoint(50, 10);
}

void OMBR_MainWindow::keepOnScreen()
{
    keepWindowOnScreen(this);
}

void OMBR_MainWindow::restoreWindowState()
{
    OMBR_Settings settings;

    const QRect stored = settings.value(QStringLiteral("MainWinGeometry")).toRect();
    const QRect debugRect = settings.value(QStringLiteral("DebugGeometry")).toRect();
    const QRect analyzeRect = settings.value(QStringLiteral("AnalyzeGeometry")).toRect();
    QRect candidate;
    // Only the position is taken from the store; the size stays what the current contents and font
    // need. A stored 900 x 700 at (200, 150) with a current 1000 x 600 gives 1000 x 600 at (200,
    // 150).
    if (stored.width() > 100)
        candidate = QRect(stored.topLeft(), geometry().size());
    // With nothing usable stored the candidate is still empty and fails here, which leads to the
    // default position.
    if (candidate.isValid() && isUsableGeometry(candidate))
        setGeometry(candidate);
    else
        move(defaultWindowPosition());
    // A position stored on a larger screen, or a large font, must not leave the buttons off it.
    keepOnScreen();
    if (isUsableGeometry(debugRect))
        debugDialog->setGeometry(debugRect);
    // Takes effect when the analysis window is first shown.
    if (isUsableGeometry(analyzeRect))
        analyzeWindow->setGeometry(analyzeRect);

    recurseCheck->setChecked(settings.value(QStringLiteral("recurseFolders"), false).toBool());
    preserveStructureCheck->setChecked(settings.value(QStringLiteral("preserveFolderStructure"), false).toBool());

    // A filter choice outside the combo box's items falls back to "all files".
    const QVariant filter = settings.value(QStringLiteral("AnalyzeFilter"), -1);
    if (filter.toInt() >= 0)
        analyzeWindow->restoreFilterMode(filter.toInt());

    const QString folder = settings.value(QStringLiteral("InputFolder")).toString();
    const QFileInfo folderInfo(folder);
    // A folder that is gone or unreadable is passed over, and the window starts without it.
    if (!folder.isEmpty() && folderInfo.isDir() && folderInfo.isReadable()) {
        inputFolder = folder;
        inputFiles.clear();
        updateLocationLabels();
    }

    setStoredIndex(overwriteCombo, settings.value(QStringLiteral("overwriteDestination"), 0));
    setStoredIndex(processingMethodCombo, settings.value(QStringLiteral("processingMethod"), 0));
    skipNotOverexposedCheck->setChecked(settings.value(QStringLiteral("skipNotOverexposed"), false).toBool());
    adjustExifCheck->setChecked(settings.value(QStringLiteral("adjustEXIF"), false).toBool());
    {
        // A change signal would reach connected handlers before the output folder is restored.
        const QSignalBlocker block(destFolderTypeCombo);
        setStoredIndex(destFolderTypeCombo, settings.value(QStringLiteral("destFolderType"), 0));
    }
    const bool newLocation = destFolderTypeCombo->currentIndex() != 0;

    const QString output = settings.value(QStringLiteral("outputFolder")).toString();
    const QFileInfo outputInfo(output);
    // A folder that can no longer be written to is not taken over, so the label shows "Not set
    // yet" in new-location mode.
    if (!output.isEmpty() && outputInfo.isDir() && outputInfo.isWritable()) {
        outputFolder = output;
        if (newLocation)
            outputLocationLabel->setElidedText(true, QDir::toNativeSeparators(outputFolder));
    }
    // The label still shows the input folder, set while the mode was the default.
    if (newLocation && outputFolder.isEmpty())
        outputLocationLabel->setElidedText(false, QStringLiteral("<i>Not set yet</i>"));
    selectOutputButton->setEnabled(newLocation);

    for (int i = 0; i < 3; ++i) {
        const QString key = QStringLiteral("fnpart%1").arg(i);
        // Parts are stored as text, not as an index. contains() tells an empty stored text from a
        // part that was never stored, and the last argument marks the first part.
        nameParts[size_t(i)]->restoreSelection(settings.value(key).toString(), settings.contains(key), i == 0);
    }
    sequenceStartSpin->setValue(settings.value(QStringLiteral("serialCount"), 0).toInt());
    setStoredIndex(extensionCombo, settings.value(QStringLiteral("outputExtension"), 0));
    setStoredIndex(frameSuffixCombo, settings.value(QStringLiteral("outputSuffix"), 0));
    enableMirrorFolders();
}
