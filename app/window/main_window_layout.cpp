/*
 * Creates the main window's widgets and stacks them as a header, four group boxes and a button
 * row. buildUi makes the boxes and their grids first, under the keys 0 to 3, and the group
 * builders then fetch their grid by key, so they cannot run before it. The widgets are kept in
 * members that the rest of the class reads, combo boxes mostly by index, which makes the order of
 * their items part of the stored settings. filenameGenerationChanged runs on the finished widgets
 * and refreshes the sample name from the current choices.
 */
#include "app/window/main_window.h"

#include "app/naming/filename_part.h"
#include "app/naming/frame_suffix.h"
#include "app/naming/job_builder.h"
#include "app/widgets/elided_label.h"
#include "app/widgets/fitted_combo_box.h"
#include "app/widgets/wrapping_label.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QSpacerItem>
#include <QSpinBox>
#include <QVBoxLayout>

namespace {

// An image that cannot be read gives a null pixmap, which leaves the label empty rather than
// failing.
QPixmap resourcePixmap(const QString &path)
{
    return QPixmap::fromImage(QImage(path));
}

} // namespace

void OMBR_MainWindow::buildUi()
{
    // centralPanel must exist by now. Widgets below are created with the window as parent, but
    // adding them to a layout hands them to the widget that owns that layout.
    mainLayout = new QVBoxLayout(centralPanel);
    headerLayout = new QHBoxLayout();

    appLogoLabel = new QLabel(this);
    headerLayout->addWidget(appLogoLabel);
    appLogoLabel->setPixmap(resourcePixmap(QStringLiteral(":/logo/2to1_90px.png")));

    // On a narrow screen the title wraps rather than push the window past the screen's edge.
    titleLabel = new OMBR_WrappingLabel(
        QStringLiteral("<h2>Ombrelix<sup>&beta;eta</sup></h2><p>Split Dual Pixel RAW files into separate DNGs"),
        this);
    headerLayout->addWidget(titleLabel, 0, Qt::AlignLeft);
    titleLabel->setMargin(20);
    // Takes the spare width, which pushes the second logo and the notice to the right edge.
    headerLayout->addStretch(5);

    makerLogoLabel = new QLabel(this);
    headerLayout->addWidget(makerLogoLabel);
    makerLogoLabel->setPixmap(resourcePixmap(QStringLiteral(":/logo/Korvel_Blue_w90px.png")));

    makerNoticeLabel = new QLabel(QStringLiteral("Free software from<br/><b>Korvel LLC</b>"), this);
    headerLayout->addWidget(makerNoticeLabel, 0, Qt::AlignRight | Qt::AlignVCenter);
    makerNoticeLabel->setProperty("smallfont", true);
    mainLayout->addLayout(headerLayout);

    // The position of a title is the key of its box: 0 input, 1 processing type, 2 output
    // location, 3 file names. The builders and setInputControlsEnabled use these numbers, so
    // reordering the titles alone would put headings over the wrong controls.
    static const char *const titles[] = {"Select images to process", "Select processing type",
                                         "Output DNG location", "Output DNG filenames"};
    for (int key = 0; key < 4; ++key) {
        auto *box = new QGroupBox(QString::fromLatin1(titles[key]), this);
        groupBoxes.insert(key, box);
        // Widgets added to this grid become children of the box, which is why disabling a box also
        // disables what is in it.
        groupLayouts.insert(key, new QGridLayout(box));
        mainLayout->addWidget(box);
    }

    // By default Qt moves the keyboard focus in the order in which widgets were created, so the
    // order of these calls shows in tabbing too.
    buildInputGroups();
    buildOutputLocationGroup();
    buildOutputNameGroup();
    buildButtonRow();
}

void OMBR_MainWindow::buildInputGroups()
{
    QGridLayout *input = groupLayouts.value(0);
    selectInputButton = new QPushButton(QStringLiteral("Select input folder"), this);
    input->addWidget(selectInputButton, 0, 0, 1, 1);
    inputLocationLabel = new ElidedLabel(
        QStringLiteral("<i>No folder selected.<br/>Select via the button, or just drop one here.</i>"),
        this);
    input->addWidget(inputLocationLabel, 0, 1, 1, 3);
    recurseCheck = new QCheckBox(QStringLiteral("Recurse subfolders"), this);
    input->addWidget(recurseCheck, 1, 0, 1, 2);

    QGridLayout *type = groupLayouts.value(1);
    type->addWidget(new QLabel(QStringLiteral("Processing type:"), this), 0, 0, 1, 1);
    processingMethodCombo = new OMBR_FittedComboBox(this);
    type->addWidget(processingMethodCombo, 0, 1, 1, 1);
    // The expanding spacer takes the spare width, so the combo box keeps to its own.
    type->addItem(new QSpacerItem(1, 1, QSizePolicy::Expanding, QSizePolicy::Minimum), 0, 2, 1, 1);
    // The index is saved as "processingMethod" and passed to firstWrittenFrame, so a changed order
    // would give stored choices another meaning.
    processingMethodCombo->addItems(
        {QStringLiteral("Extract second frame"), QStringLiteral("Extract both frames")});
    skipNotOverexposedCheck =
        new QCheckBox(QStringLiteral("Skip processing if 1st frame is not overexposed"), this);
    type->addWidget(skipNotOverexposedCheck, 1, 0, 1, 3);
    adjustExifCheck = new QCheckBox(
        QStringLiteral("Adjust EXIF shutter speed by -1EV for second frame (for HDR merge)"), this);
    type->addWidget(adjustExifCheck, 2, 0, 1, 3);
}

void OMBR_MainWindow::buildOutputLocationGroup()
{
    QGridLayout *grid = groupLayouts.value(2);
    destFolderTypeCombo = new OMBR_FittedComboBox(this);
    grid->addWidget(destFolderTypeCombo, 0, 0, 1, 1);
    // Index 0 is tested as "same location" and index 1 as "new location" in several methods, and
    // the index is what gets saved.
    destFolderTypeCombo->addItems(
        {QStringLiteral("Save in same location"), QStringLiteral("Save in new location")});
    // On one line, as high as the boxes beside it: wrapped, it was given the width of a short
    // line and grew a second line below them.
    auto *existsLabel = new QLabel(QStringLiteral("If destination file already exists:"), this);
    grid->addWidget(existsLabel, 0, 2, 1, 2);
    overwriteCombo = new OMBR_FittedComboBox(this);
    grid->addWidget(overwriteCombo, 0, 4, 1, 1, Qt::AlignLeft);
    // Saved by index as well, so a new choice belongs at the end.
    overwriteCombo->addItems({QStringLiteral("Skip converting"), QStringLiteral("Overwrite"),
                              QStringLiteral("Create -(1).dng file")});
    selectOutputButton = new QPushButton(QStringLiteral("Select output folder"), this);
    grid->addWidget(selectOutputButton, 1, 0, 1, 1);
    // Matches the combo box, which starts at "Save in same location"; restoreWindowState enables
    // the button when the stored mode is the other one.
    selectOutputButton->setEnabled(false);
    outputLocationLabel = new ElidedLabel(QStringLiteral("<i>Same as input folder</i>"), this);
    grid->addWidget(outputLocationLabel, 1, 1, 1, 4);
    preserveStructureCheck = new QCheckBox(QStringLiteral("Preserve subfolder structure"), this);
    grid->addWidget(preserveStructureCheck, 2, 0, 1, 4);
}

void OMBR_MainWindow::buildOutputNameGroup()
{
    QGridLayout *grid = groupLayouts.value(3);
    // The three name parts run across two rows with a "+" after the first and the second; the
    // third starts row 1, beside the frame suffix.
    nameParts[0] = new OMBR_FilenamePart(this);
    grid->addWidget(nameParts[0], 0, 0, 1, 2);
    // Only the first part is given a starting index here; restoreWindowState runs later and may
    // replace it.
    nameParts[0]->setCurrentIndex(1);
    grid->addWidget(new QLabel(QStringLiteral("+"), this), 0, 2, 1, 1);
    nameParts[1] = new OMBR_FilenamePart(this);
    grid->addWidget(nameParts[1], 0, 3, 1, 2);
    grid->addWidget(new QLabel(QStringLiteral("+"), this), 0, 5, 1, 1);
    nameParts[2] = new OMBR_FilenamePart(this);
    grid->addWidget(nameParts[2], 1, 0, 1, 2);

    frameSuffixLabel = new QLabel(QStringLiteral("Frame Suffix:"), this);
    grid->addWidget(frameSuffixLabel, 1, 2, 1, 2, Qt::AlignRight);
    frameSuffixCombo = new OMBR_FittedComboBox(this);
    grid->addWidget(frameSuffixCombo, 1, 4, 1, 1);
    QStringList suffixes;
    // Entries are added in the order of their style numbers, so the combo index is the style that
    // filenameGenerationChanged passes on.
    for (int style = 0; style < frameSuffixStyleCount; ++style)
        suffixes << frameSuffixEntry(style);
    frameSuffixCombo->addItems(suffixes);

    sequenceStartLabel = new QLabel(QStringLiteral("Start sequence #"), this);
    grid->addWidget(sequenceStartLabel, 2, 0, 1, 1, Qt::AlignRight);
    sequenceStartSpin = new QSpinBox(this);
    grid->addWidget(sequenceStartSpin, 2, 1, 1, 1);
    // The default range of a spin box ends at 99. Without the wider one a stored start of 1200
    // would be cut to 99 on restoring; now only values above 9999 are cut.
    sequenceStartSpin->setRange(0, 9999);
    grid->addWidget(new QLabel(QStringLiteral("File extension:"), this), 2, 3, 1, 1, Qt::AlignRight);
    extensionCombo = new OMBR_FittedComboBox(this);
    grid->addWidget(extensionCombo, 2, 4, 1, 1);
    extensionCombo->addItems({QStringLiteral(".dng"), QStringLiteral(".DNG")});

    grid->addWidget(new QLabel(QStringLiteral("Sample output name:"), this), 4, 0, 1, 1);
    sampleNameLabel = new QLabel(this);
    grid->addWidget(sampleNameLabel, 4, 1, 1, 6, Qt::AlignLeft);
}

void OMBR_MainWindow::buildButtonRow()
{
    buttonLayout = new QHBoxLayout();
    analyzeButton = new QPushButton(QStringLiteral("Analyze"), this);
    analyzeConvertButton = new QPushButton(QStringLiteral("Analyze + Convert All"), this);
    buttonLayout->addWidget(analyzeButton);
    buttonLayout->addWidget(analyzeConvertButton);
    // Keeps Quit at the right edge, apart from the two start buttons.
    buttonLayout->addStretch(10);
    quitButton = new QPushButton(QStringLiteral("Quit"), this);
    buttonLayout->addWidget(quitButton);
    // Added ahead of the buttons, so that spare height collects above them and they stay at the
    // bottom.
    mainLayout->addStretch(3);
    mainLayout->addLayout(buttonLayout);
}

void OMBR_MainWindow::filenameGenerationChanged()
{
    // makeOutputName reports through this pointer whether the name contains a sequence number;
    // above 0 means that it does.
    int usesSequence = 0;
    // The name of a file the chosen processing type really writes.
    const int frame = firstWrittenFrame(processingMethodCombo->currentIndex());
    // Uses a made-up source name and the current time, so the sample works before any input is
    // chosen.
    sampleNameLabel->setText(makeOutputName(QStringLiteral("DSC0123"),
                                            frameSuffixCombo->currentIndex(), frame,
                                            QDateTime::currentDateTime(),
                                            sequenceStartSpin->value(), &usesSequence));
    // The start number has no effect on a name without a sequence part, so its controls are greyed
    // out then.
    sequenceStartLabel->setEnabled(usesSequence > 0);
    sequenceStartSpin->setEnabled(usesSequence > 0);
}
