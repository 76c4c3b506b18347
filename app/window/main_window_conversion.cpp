#include "app/window/main_window.h"

#include "app/naming/filename_part.h"
#include "app/naming/output_name.h"

#include <QComboBox>

namespace {

OutputNameRule nameRuleOf(const OMBR_MainWindow &w, int suffixStyle)
{
    OutputNameRule rule;
    for (size_t i = 0; i < rule.parts.size(); ++i)
        if (const OMBR_FilenamePart *box = w.nameParts[i])
            rule.parts[i] = {box->currentIndex(), box->currentText()};
    rule.suffixStyle = suffixStyle;
    rule.extension = w.extensionCombo->currentText();
    return rule;
}

} // namespace

QString OMBR_MainWindow::makeOutputName(const QString &sourceName, int suffixStyle, int frame,
                                        const QDateTime &date, int sequence, int *usesSequence) const
{
    return outputName(nameRuleOf(*this, suffixStyle), sourceName, frame, date, sequence, usesSequence);
}

void OMBR_MainWindow::analyzePhase2()
{
}

void OMBR_MainWindow::analyzeProgress(CR2_data_item item)
{
    Q_UNUSED(item);
}

void OMBR_MainWindow::processSelected()
{
}

void OMBR_MainWindow::processAll()
{
}

void OMBR_MainWindow::buildJobs(bool selectedOnly)
{
    Q_UNUSED(selectedOnly);
}

void OMBR_MainWindow::processItemProgress(int code, int group, const QString &file)
{
    Q_UNUSED(code);
    Q_UNUSED(group);
    Q_UNUSED(file);
}

void OMBR_MainWindow::processingPaused(int q)
{
    Q_UNUSED(q);
}

void OMBR_MainWindow::processingResumed()
{
}

void OMBR_MainWindow::processingFinished()
{
}

void OMBR_MainWindow::processingPausePressed()
{
}

void OMBR_MainWindow::processingResumePressed()
{
}

void OMBR_MainWindow::processingWindowClosed(const QRect &r)
{
    analyzeGeometry = r;
}

void OMBR_MainWindow::selectOutputFolder()
{
}

void OMBR_MainWindow::outputModeChanged()
{
}

void OMBR_MainWindow::enableMirrorFolders()
{
}
