#include "window_fixture.h"

#include "app/preferences/settings.h"
#include "app/widgets/content_area.h"
#include "app/widgets/screen_area.h"
#include "app/window/help_texts.h"
#include "common/event_loop.h"
#include "common/modal.h"
#include "common/window_system.h"

#include <QComboBox>
#include <QLabel>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QResizeEvent>
#include <QScreen>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <QTest>
#include <QTextLayout>
#include <QVector>
#include <cstdlib>

namespace {

// The rectangle of a widget in screen coordinates.
QRect onScreen(const QWidget *w)
{
    return QRect(w->mapToGlobal(QPoint(0, 0)), w->size());
}

struct StoredCase
{
    const char *name;
    int font;
    // Where the window was stored, against this screen's available area; none: nothing stored.
    enum Where { None, TopLeft, LowerRightOfALargerScreen, AboveAndLeft } where;
};

QRect storedGeometry(StoredCase::Where where, const QRect &area)
{
    switch (where) {
    case StoredCase::TopLeft:
        return QRect(area.left() + 20, area.top() + 15, 500, 400);
    case StoredCase::LowerRightOfALargerScreen:
        // From a 1920 x 1080 screen: the corner lies on this one, the window would not.
        return QRect(area.right() - 100, area.bottom() - 60, 1200, 900);
    case StoredCase::AboveAndLeft:
        return QRect(area.left() - 400, area.top() - 300, 1200, 900);
    case StoredCase::None:
        break;
    }
    return QRect();
}

const StoredCase storedCases[] = {
    {"nothing_stored_8pt", 8, StoredCase::None},
    {"stored_top_left_8pt", 8, StoredCase::TopLeft},
    {"stored_lower_right_on_a_larger_screen_8pt", 8, StoredCase::LowerRightOfALargerScreen},
    {"stored_above_and_left_of_the_screen_8pt", 8, StoredCase::AboveAndLeft},
    {"nothing_stored_12pt", 12, StoredCase::None},
    {"stored_top_left_12pt", 12, StoredCase::TopLeft},
    {"stored_lower_right_on_a_larger_screen_12pt", 12, StoredCase::LowerRightOfALargerScreen},
    {"stored_above_and_left_of_the_screen_12pt", 12, StoredCase::AboveAndLeft},
    {"nothing_stored_18pt", 18, StoredCase::None},
    {"stored_top_left_18pt", 18, StoredCase::TopLeft},
    {"stored_lower_right_on_a_larger_screen_18pt", 18, StoredCase::LowerRightOfALargerScreen},
    {"stored_above_and_left_of_the_screen_18pt", 18, StoredCase::AboveAndLeft},
};

class TheMainWindow : public WindowTest, public ::testing::WithParamInterface<StoredCase>
{
};

} // namespace

// A stored position from a larger screen, or a large base font, never leaves part of the main
// window (and its button row) off the screen: the window is moved inside the available area and
// shrunk only where it is larger than that area.
TEST_P(TheMainWindow, StaysWhollyInsideTheScreensAvailableArea)
{
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    const StoredCase &c = GetParam();
    const QRect stored = storedGeometry(c.where, area);
    {
        OMBR_Settings store;
        store.clear();
        store.setValue("StandardFontSize", c.font);
        if (!stored.isNull())
            store.setValue("MainWinGeometry", stored);
    }
    auto w = makeWindow();
    const QSize built = w->size();
    w->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w.get()));
    QCoreApplication::sendPostedEvents();
    w->programInit();
    const QRect frame = w->frameGeometry();
    EXPECT_TRUE(area.contains(frame)) << "frame " << frame.x() << "," << frame.y() << " " << frame.width() << "x"
                                      << frame.height();
    // Shrunk only where it is larger than the area, and then to the area less its last row of
    // pixels (a window manager maximises a window whose frame fills it); where the controls
    // scroll up and down, wider by the scroll bar as far as the area allows.
    const QScrollBar *bar = w->findChild<OMBR_ContentArea *>()->verticalScrollBar();
    const int barWidth = bar->isVisible() ? bar->sizeHint().width() : 0;
    EXPECT_EQ(w->width(), std::min(built.width() + barWidth, area.width() - (frame.width() - w->width())));
    EXPECT_EQ(w->height(), std::min(built.height(), area.height() - 1 - (frame.height() - w->height())));
    for (const QPushButton *b : {w->analyzeButton, w->analyzeConvertButton, w->quitButton}) {
        EXPECT_TRUE(b->isVisible()) << b->text().toStdString();
        EXPECT_TRUE(area.contains(onScreen(b))) << b->text().toStdString();
        EXPECT_TRUE(w->rect().contains(QRect(b->mapTo(w.get(), QPoint(0, 0)), b->size()))) << b->text().toStdString();
    }
    // A stored corner that leaves room for the window is kept.
    if (stored.isNull())
        return;
    const QPoint frameOffset = w->geometry().topLeft() - frame.topLeft();
    if (area.contains(QRect(stored.topLeft() - frameOffset, frame.size()))) {
        EXPECT_EQ(w->geometry().topLeft(), stored.topLeft());
    }
}

INSTANTIATE_TEST_SUITE_P(Stored, TheMainWindow, ::testing::ValuesIn(storedCases),
                         [](const ::testing::TestParamInfo<StoredCase> &info) { return std::string(info.param.name); });

// The user's own move and resize stay as the user left them, also partly off the screen: a
// main window dragged half past the screen's right edge keeps its place when the user then makes
// it too low for its controls, which scroll, and the window widens by their scroll bar.
TEST_F(WindowTest, AUsersMoveAndResizeAreLeftAlone)
{
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    auto w = startWindow();
    auto *content = w->findChild<OMBR_ContentArea *>();
    ASSERT_NE(content, nullptr);

    // Half past the right edge, and tall enough for every control (past the bottom edge too).
    const QPoint placed(area.right() - w->width() / 2, area.top() + 40);
    const QSize whole(w->width(), std::max(w->height(), w->sizeHint().height()));
    ASSERT_TRUE(userSetsGeometry(w.get(), QRect(placed, whole)));
    ASSERT_TRUE(processEventsUntil([&] { return !content->verticalScrollBar()->isVisible(); }, 2000));
    EXPECT_EQ(w->geometry().topLeft(), placed);

    // Too low for the controls: they scroll.
    const QSize lower(whole.width(), whole.height() / 2);
    userSetsGeometry(w.get(), QRect(placed, lower));
    ASSERT_TRUE(processEventsUntil([&] { return content->verticalScrollBar()->isVisible(); }, 2000));
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    EXPECT_EQ(w->geometry().topLeft(), placed) << "moved to " << w->x() << "," << w->y();
    EXPECT_EQ(w->height(), lower.height());
    EXPECT_GE(w->width(), lower.width());
}

// A dialog opens over the middle of its parent window, then is kept on the screen: the warning
// box over the main window, wherever that stands.
TEST_F(WindowTest, TheWarningBoxOpensOverTheMainWindow)
{
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    auto w = startWindow();
    w->resize(w->width() / 2, w->height() / 2);
    for (const QPoint at : {QPoint(area.left() + 40, area.top() + 30), area.center(),
                            QPoint(area.right() - w->width() / 2, area.bottom() - w->height() / 2)}) {
        SCOPED_TRACE(std::to_string(at.x()) + "," + std::to_string(at.y()));
        w->move(at);
        // A window manager moves the window in its own time.
        processEventsUntil([&] { return w->frameGeometry().topLeft() == at; }, 1000);
        QRect main, box, expected;
        // Centred over the window as far as the screen lets it, once a window manager has framed it.
        const auto place = [&](const QMessageBox *m) {
            main = w->frameGeometry();
            box = m->frameGeometry();
            expected = keptInside(QRect(main.center() - QPoint(box.width() / 2, box.height() / 2), box.size()), area);
            return std::abs(box.center().x() - expected.center().x()) <= 1 &&
                   std::abs(box.center().y() - expected.center().y()) <= 1;
        };
        ModalAnswer<QMessageBox> answer([&](QMessageBox *m) {
            QCoreApplication::processEvents();
            processEventsUntil([&] { return place(m); }, 1000);
            m->reject();
        });
        w->inputFolder.clear();
        w->inputFiles.clear();
        w->startAnalysis();
        ASSERT_TRUE(answer.answered());
        EXPECT_TRUE(area.contains(box)) << box.x() << "," << box.y() << " " << box.width() << "x" << box.height();
        EXPECT_LE(std::abs(box.center().x() - expected.center().x()), 1) << box.x() << " " << expected.x();
        EXPECT_LE(std::abs(box.center().y() - expected.center().y()), 1) << box.y() << " " << expected.y();
    }
}

// Every item of the main window's fixed-choice combos is drawn whole at 8, 12 and 18 pt.
TEST_F(WindowTest, EveryComboItemIsDrawnWholeAtEveryFontSize)
{
    for (const int font : {8, 12, 18}) {
        SCOPED_TRACE(std::to_string(font) + " pt");
        {
            OMBR_Settings store;
            store.clear();
            store.setValue("StandardFontSize", font);
        }
        auto w = makeWindow();
        w->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(w.get()));
        QCoreApplication::processEvents();
        for (QComboBox *combo : {w->processingMethodCombo, w->destFolderTypeCombo, w->overwriteCombo,
                                 w->frameSuffixCombo, w->extensionCombo}) {
            for (int i = 0; i < combo->count(); ++i) {
                combo->setCurrentIndex(i);
                QStyleOptionComboBox option;
                option.initFrom(combo);
                option.currentText = combo->currentText();
                option.frame = true;
                const QRect field = combo->style()->subControlRect(QStyle::CC_ComboBox, &option,
                                                                   QStyle::SC_ComboBoxEditField, combo);
                EXPECT_LE(combo->fontMetrics().horizontalAdvance(combo->currentText()), field.width())
                    << combo->currentText().toStdString();
            }
        }
    }
}

namespace {

// What of a warning box's text does not lie whole within the room the box gives its label: the
// text laid out as the label lays it out, each line against the label's width, all lines against
// its height, the label against the box and the box against the screen.
QString warningTextProblems(const QMessageBox &box, const QString &given)
{
    QString problems;
    const auto *label = box.findChild<QLabel *>(QStringLiteral("qt_msgbox_label"));
    if (!label)
        return QStringLiteral("no text label");
    QString shown = label->text();
    if (shown.remove(QChar(0x200B)) != given)
        problems += QStringLiteral("shows \"%1\"; ").arg(label->text());
    if (!box.rect().contains(label->geometry()))
        problems += QStringLiteral("label %1 px at %2 in a box %3 px wide; ")
                        .arg(label->width()).arg(label->x()).arg(box.width());
    const QRect area = availableScreenArea(&box);
    if (box.frameGeometry().width() > area.width() || box.frameGeometry().height() > area.height())
        problems += QStringLiteral("box %1x%2 on %3x%4; ").arg(box.frameGeometry().width())
                        .arg(box.frameGeometry().height()).arg(area.width()).arg(area.height());
    const QRect room = label->contentsRect();
    QString laidOut = label->text();
    laidOut.replace(QLatin1Char('\n'), QChar::LineSeparator);
    QTextLayout layout(laidOut, label->font());
    QTextOption option;
    option.setWrapMode(label->wordWrap() ? QTextOption::WordWrap : QTextOption::ManualWrap);
    layout.setTextOption(option);
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(room.width());
        if (line.naturalTextWidth() > room.width() + 0.5)
            problems += QStringLiteral("a line %1 px wide in a label of %2 px; ")
                            .arg(line.naturalTextWidth()).arg(room.width());
    }
    layout.endLayout();
    if (label->heightForWidth(room.width()) > room.height() && label->wordWrap())
        problems += QStringLiteral("%1 px of text in a label %2 px high; ")
                        .arg(label->heightForWidth(room.width())).arg(room.height());
    return problems;
}

// The sizes the program gives a message box once it is shown, as its own resizes (not the window
// system's reports) come to it: each one is on the screen until the next.
class SizesWhileShown : public QObject
{
public:
    SizesWhileShown() { QCoreApplication::instance()->installEventFilter(this); }
    ~SizesWhileShown() override { QCoreApplication::instance()->removeEventFilter(this); }
    QVector<QSize> sizes;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (!qobject_cast<QMessageBox *>(watched))
            return false;
        // Sent once the box is asked onto the screen, after its show event.
        if (event->type() == QEvent::ShowToParent)
            shown = true;
        else if (event->type() == QEvent::Hide)
            shown = false;
        else if (event->type() == QEvent::Resize && shown && !event->spontaneous())
            sizes.append(static_cast<QResizeEvent *>(event)->size());
        return false;
    }

private:
    bool shown = false;
};

} // namespace

// Every warning's text is whole in its box at 8, 12 and 18 pt, on this screen: a short one, and
// those of Help > PDF Manual where the program lies in a folder of a 201-character name. It is
// judged once the window system has told the box of every size asked of it, and at every size the
// program gives the box while it is shown.
TEST_F(WindowTest, EveryWarningShowsItsWholeTextAtEveryFontSize)
{
    const QString folder = QStringLiteral("/home/photographer/Programme/") + QString(201, QLatin1Char('O'));
    ASSERT_EQ(QString(201, QLatin1Char('O')).size(), 201);
    const QString manual = folder + QStringLiteral("/Ombrelix-Manual.pdf");
    const QString texts[] = {QStringLiteral("No input folder specified, nothing to do"), manualMissingText(manual),
                             manualNotOpenedText(manual)};
    for (const int font : {8, 12, 18}) {
        {
            OMBR_Settings store;
            store.clear();
            store.setValue("StandardFontSize", font);
        }
        auto w = startWindow();
        for (const QString &text : texts) {
            SCOPED_TRACE(std::to_string(font) + " pt: " + text.left(60).toStdString());
            QString problems = QStringLiteral("not shown");
            SizesWhileShown resizes;
            ModalAnswer<QMessageBox> answer([&](QMessageBox *box) {
                QCoreApplication::sendPostedEvents();
                QGuiApplication::sync();
                problems = warningTextProblems(*box, text);
                const auto *label = box->findChild<QLabel *>(QStringLiteral("qt_msgbox_label"));
                for (const QSize &size : resizes.sizes) {
                    if (label && size.width() <= label->geometry().right())
                        problems += QStringLiteral("held %1 px wide while shown, for a label to %2; ")
                                        .arg(size.width()).arg(label->geometry().right() + 1);
                }
                box->button(QMessageBox::Ok)->click();
            });
            w->showWarning(QStringLiteral("PDF Manual"), text);
            ASSERT_TRUE(answer.answered());
            EXPECT_TRUE(problems.isEmpty()) << problems.toStdString();
        }
    }
}
