/*
 * Checks the values behind the program's look: the style sheet built from a base font size and a
 * line height, the automatic choice of that size, the frame suffixes, the dark palette rule and
 * the contrast of text and pictures. Many cases are tables walked row by row, with SCOPED_TRACE
 * naming the row that failed. Only the StyleWindowTest cases build a window; they compare what it
 * holds with the result of the same free functions, so they depend on the screen and fonts of the
 * machine.
 */
#include "window_fixture.h"

#include "app/naming/frame_suffix.h"
#include "app/window/style_sheet.h"
#include "app/window/text_contrast.h"

#include <QFile>
#include <QGuiApplication>
#include <QPalette>
#include <QScreen>
#include <vector>

namespace {

QString readData(const char *name)
{
    QFile f(QStringLiteral(OMBRELIX_SOURCE_DIR "/tests/app_window/data/") + QLatin1String(name));
    // A file that cannot be opened gives a text with its path, so the comparison that uses it
    // fails and shows which file was looked for.
    if (!f.open(QIODevice::ReadOnly))
        return QStringLiteral("<missing %1>").arg(f.fileName());
    return QString::fromUtf8(f.readAll());
}

} // namespace

TEST(StyleSheet, TemplateHasItsLengthAndRules)
{
    const QString &t = styleSheetTemplate();
    // Length and rule count are those of the unfilled template. A change to the template has to be
    // carried over here and into the two reference files of the next test.
    EXPECT_EQ(t.size(), 2621);
    EXPECT_EQ(t.count('}'), 29);
    EXPECT_FALSE(t.startsWith(' '));
    EXPECT_FALSE(t.endsWith(' '));
    EXPECT_FALSE(t.contains('\n'));
}

// The expected texts are the template filled by hand with the values for these two sizes.
TEST(StyleSheet, FilledForTwoBaseSizesMatchesTheReferenceText)
{
    // The arguments are the base size in points and the line height in pixels, in the order of the
    // file name. The file is read without newline translation, so its line ends count in the
    // comparison.
    EXPECT_EQ(buildStyleSheet(10, 16), readData("style_sheet_10pt_16px.qss"));
    EXPECT_EQ(buildStyleSheet(14, 24), readData("style_sheet_14pt_24px.qss"));
}

TEST(StyleSheet, SmallerSizesStepAtTheirThresholds)
{
    struct Row
    {
        int p, textEdit, header, menuBar, menu;
    };
    // The rows stand on both sides of the steps. Text edits are 1 below the base size at 11 but 3
    // below at 12, headers 2 and then 4 below. The menu bar stays 1 below in each row, while the
    // menu goes from 1 below at 12 to 2 below at 13.
    const Row rows[] = {
        {7, 6, 5, 6, 6},     {11, 10, 9, 10, 10}, {12, 9, 8, 11, 11},
        {13, 10, 9, 12, 11}, {18, 15, 14, 17, 16},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.p);
        const QString s = buildStyleSheet(r.p, 16);
        EXPECT_TRUE(s.startsWith(QStringLiteral("QWidget {font-family: Tahoma; font-size: %1pt;}").arg(r.p)));
        EXPECT_TRUE(s.contains(QStringLiteral(" QTextEdit {font-size: %1pt;}").arg(r.textEdit)));
        EXPECT_TRUE(s.contains(QStringLiteral("QHeaderView::section { font-size: %1pt;").arg(r.header)));
        EXPECT_TRUE(s.contains(QStringLiteral(" QMenuBar {font-size: %1pt; ").arg(r.menuBar)));
        EXPECT_TRUE(s.contains(QStringLiteral(" QMenu {font-size: %1pt;").arg(r.menu)));
    }
}

TEST(StyleSheet, LineHeightPicksRadiiAndArrows)
{
    struct Row
    {
        int h;
        const char *button; // push-button radius, margin and padding
        const char *arrow;
        const char *width;
    };
    // 23 and 24 are neighbours on purpose: between them the arrow picture changes and the width
    // goes from 20 to 28 px. The button's radius and margin are equal in each row: 6, 9 and 12 px.
    const Row rows[] = {
        {11, "border-radius: 6px; margin: 6px; padding: 4px;", "download-arrow-small.png", "width: 20px;"},
        {23, "border-radius: 9px; margin: 9px; padding: 7px;", "download-arrow-small.png", "width: 20px;"},
        {24, "border-radius: 12px; margin: 12px; padding: 8px;", "download-arrow.png", "width: 28px;"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.h);
        const QString s = buildStyleSheet(10, r.h);
        EXPECT_TRUE(s.contains(QLatin1String(r.button)));
        EXPECT_TRUE(s.contains(QLatin1String(r.arrow)));
        EXPECT_TRUE(s.contains(QLatin1String(r.width)));
        // Markers for QString::arg begin with a percent sign, so one left in the result would show
        // a place that got no value.
        EXPECT_FALSE(s.contains('%'));
    }
}

using StyleWindowTest = WindowTest;

TEST_F(StyleWindowTest, WindowCarriesTheSheetOfItsBaseSize)
{
    auto w = makeWindow();
    const int p = w->preferences.value("StandardFontSize");
    EXPECT_GE(p, 7);
    // The line height is measured here as well, not written down as a number, so the check does
    // not depend on which fonts are installed.
    EXPECT_EQ(w->styleSheet(), buildStyleSheet(p, tahomaLineHeight(p)));
    w->applyStyleSheet(12);
    const QString twelve = w->styleSheet();
    EXPECT_EQ(twelve, buildStyleSheet(12, tahomaLineHeight(12)));
    // Applying the same size again must give the same sheet, not one added to the last.
    w->applyStyleSheet(12);
    EXPECT_EQ(w->styleSheet(), twelve);
}

TEST(AutomaticFontSize, LargestSizeWhose45LinesFitIn90PercentOfTheScreen)
{
    // 1040 px usable: limit 936; 20 px lines pass (900), 21 px lines do not (945).
    const auto heights = [](std::map<int, int> m) { return [m](int n) { return m.at(n); }; };
    // Sizes outside 8 to 13 are left out, and at() throws for a missing key, so the test also
    // fails if the function measures any other size. The 7 expected below is therefore a fallback
    // that is never measured.
    const std::map<int, int> steps = {{13, 23}, {12, 22}, {11, 21}, {10, 20}, {9, 18}, {8, 17}};
    EXPECT_EQ(automaticBaseFontSize(1040, heights(steps)), 10);
    // The limit is 1800 px and 45 lines of 23 px take 1035, so the largest size listed wins.
    EXPECT_EQ(automaticBaseFontSize(2000, heights(steps)), 13);
    // The limit is 720 px, while 45 lines of 17 px take 765.
    EXPECT_EQ(automaticBaseFontSize(800, heights(steps)), 7) << "even 8 pt is too tall";
    EXPECT_EQ(automaticBaseFontSize(0, heights(steps)), 7);
}

TEST_F(StyleWindowTest, ConstructorChoosesTheAutomaticSizeWhenNoneIsStored)
{
    auto w = makeWindow();
    const QScreen *screen = QGuiApplication::primaryScreen();
    ASSERT_NE(screen, nullptr);
    // availableGeometry leaves out the space that panels and task bars reserve, so the size is
    // chosen for the height a window can use.
    EXPECT_EQ(w->preferences.value("StandardFontSize"),
              automaticBaseFontSize(screen->availableGeometry().height()));
}

TEST(FrameSuffix, EveryStyleAndFrame)
{
    // The row number is the style number, and the third text is the combo entry, which joins the
    // suffixes of frames 0 and 1. The loop runs to frameSuffixStyleCount, so a new style needs a
    // row here.
    const char *const expected[6][3] = {
        {"-1", "-2", "-1/-2"}, {"_1", "_2", "_1/_2"}, {"-A", "-B", "-A/-B"},
        {"_A", "_B", "_A/_B"}, {"-a", "-b", "-a/-b"}, {"_a", "_b", "_a/_b"},
    };
    for (int style = 0; style < frameSuffixStyleCount; ++style) {
        SCOPED_TRACE(style);
        EXPECT_EQ(frameSuffix(style, 0), expected[style][0]);
        EXPECT_EQ(frameSuffix(style, 1), expected[style][1]);
        EXPECT_EQ(frameSuffixEntry(style), expected[style][2]);
    }
    // Frames clamp; a style without a combo entry falls back to style 0.
    EXPECT_EQ(frameSuffix(3, -1), "_A");
    // Frame 7 counts as frame 1, as -1 counted as frame 0 above. Styles -1 and 6 lie just outside
    // the table's 0 to 5 and take the suffixes of style 0.
    EXPECT_EQ(frameSuffix(3, 7), "_B");
    EXPECT_EQ(frameSuffix(-1, 1), "-2");
    EXPECT_EQ(frameSuffix(6, 0), "-1");
}

TEST(PaletteRule, DarkOnlyWhenActiveTextIsLighterThanActiveWindow)
{
    struct Row
    {
        QColor window, text;
        bool dark;
    };
    // The equal greys fix the edge of the rule: the text must be strictly lighter than the window,
    // so equal colours are not dark.
    const Row rows[] = {
        {Qt::black, Qt::white, true},
        {Qt::white, Qt::black, false},
        {QColor(128, 128, 128), QColor(128, 128, 128), false},
        {QColor(40, 40, 40), QColor(200, 200, 200), true},
    };
    for (const Row &r : rows) {
        QPalette p;
        // Without a group, setColor sets the active, inactive and disabled groups alike, so the
        // active colours are set here too.
        p.setColor(QPalette::Window, r.window);
        p.setColor(QPalette::WindowText, r.text);
        EXPECT_EQ(isDarkPalette(p), r.dark) << r.window.name().toStdString();
    }
    // Only the active group counts.
    QPalette mixed;
    // Black on white in the active group, the reverse in the inactive one: a rule that read the
    // inactive group would call this palette dark.
    mixed.setColor(QPalette::Active, QPalette::Window, Qt::white);
    mixed.setColor(QPalette::Active, QPalette::WindowText, Qt::black);
    mixed.setColor(QPalette::Inactive, QPalette::Window, Qt::black);
    mixed.setColor(QPalette::Inactive, QPalette::WindowText, Qt::white);
    EXPECT_FALSE(isDarkPalette(mixed));
}

// The contrast of two colours as the luminance formula of web colours gives it, with pairs
// whose figure is published: black on white, a grey just above and just below 4.5 on white.
TEST(TextContrast, RatioOfKnownPairs)
{
    struct Pair
    {
        QColor a, b;
        double ratio;
    };
    // White has luminance 1 and black 0, so their ratio is (1 + 0.05) / (0 + 0.05) = 21. The
    // swapped pair shows that the order of the colours does not matter, and a colour on itself
    // gives 1, the lowest ratio there is.
    const Pair pairs[] = {
        {Qt::black, Qt::white, 21.0},
        {Qt::white, Qt::black, 21.0},
        {QColor(0x77, 0x77, 0x77), Qt::white, 4.48},
        {QColor(0x76, 0x76, 0x76), Qt::white, 4.54},
        {QColor(0x50, 0x64, 0x64), Qt::white, 6.27},
        {QColor(0x12, 0x34, 0x56), QColor(0x12, 0x34, 0x56), 1.0},
    };
    for (const Pair &p : pairs)
        EXPECT_NEAR(contrastRatio(p.a, p.b), p.ratio, 0.01) << p.a.name().toStdString() << " " << p.b.name().toStdString();
}

// A text keeps its preferred colour wherever that reads on every ground, else turns black or
// white, whichever reads better on the worst ground.
TEST(TextContrast, ReadableTextKeepsThePreferredColourWhereItReads)
{
    struct Case
    {
        const char *what;
        // An invalid colour, as QColor() makes, means no preference: the answer is then black or
        // white.
        QColor preferred;
        std::vector<QColor> grounds;
        QColor expected;
    };
    const QColor grey(0xb0, 0xb0, 0xb0);
    // The light grey has about 2.9:1 on the dark green and gives way to white. On the dark blue
    // alone it has about 8.9:1 and is kept, but with the second ground added, where it has only
    // about 3.1:1, it is given up for both. The weakest ground decides.
    const Case cases[] = {
        {"white on dark green", Qt::white, {QColor(0x50, 0x64, 0x64)}, Qt::white},
        {"grey on dark green", grey, {QColor(0x50, 0x64, 0x64)}, Qt::white},
        {"white on mid green", Qt::white, {QColor(0x6e, 0x8c, 0x6e)}, Qt::black},
        {"white on near white", Qt::white, {QColor(0xf8, 0xf8, 0xf8)}, Qt::black},
        {"grey on dark blue and on grey", grey, {QColor(0x01, 0x0b, 0x2c), QColor(0x5c, 0x5b, 0x5a)}, Qt::white},
        {"grey on dark blue alone", grey, {QColor(0x01, 0x0b, 0x2c)}, grey},
        {"blue link on near black", QColor(0x09, 0x86, 0xd3), {QColor(0x22, 0x20, 0x20)}, Qt::white},
        {"dark grey on white", QColor(0x70, 0x70, 0x70), {Qt::white}, QColor(0x70, 0x70, 0x70)},
        {"no preference on light", QColor(), {QColor(0xe6, 0xff, 0xe6)}, Qt::black},
        {"no preference on dark", QColor(), {QColor(0x22, 0x20, 0x20)}, Qt::white},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const QColor got = readableText(c.preferred, c.grounds);
        EXPECT_EQ(got, c.expected) << got.name().toStdString();
        // A new case needs grounds that one colour can serve. With a black and a white ground
        // together, black and white text would each fall to 1:1 on one of them.
        for (const QColor &ground : c.grounds)
            EXPECT_GE(contrastRatio(got, ground), readableContrast) << ground.name().toStdString();
    }
}

// A control's picture keeps its colour where that stands out 3:1 from its ground; else it moves as
// little as it needs: it stands out, but only just. The least step from a ground toward a colour
// stops just past 3:1, and goes on past that colour toward black or white where it falls short.
TEST(TextContrast, PicturesStandOutFromTheirGroundByAsLittleAsTheyNeed)
{
    struct Case
    {
        const char *what;
        bool leastStep; // leastStandingOut(ground, colour), else standingOut(colour, ground)
        QColor colour, ground;
        QColor kept;    // the colour itself, where it is kept
        bool darker;    // else lighter than the ground
    };
    const QColor light(0xef, 0xef, 0xef), nearBlack(0x22, 0x20, 0x20), blueBlack(0x01, 0x0b, 0x2c);
    // Black on the light ground comes twice: standingOut keeps it, while leastStandingOut stops at
    // a grey just past the limit. The 0x99 grey is lighter than its 0x77 ground, yet the answer is
    // darker; on that ground black reaches 21 / 4.48 = 4.69 and white only 4.48.
    const Case cases[] = {
        {"black on light, kept", false, Qt::black, light, Qt::black, true},
        {"grey on near black, lighter", false, QColor(0x80, 0x80, 0x80), QColor(0x3d, 0x3d, 0x3d), QColor(), false},
        {"light grey on light, darker", false, QColor(0xbe, 0xbe, 0xbe), light, QColor(), true},
        {"lighter grey on mid grey, past it to darker", false, QColor(0x99, 0x99, 0x99), QColor(0x77, 0x77, 0x77),
         QColor(), true},
        {"light toward black", true, Qt::black, light, QColor(), true},
        {"near black toward white", true, Qt::white, nearBlack, QColor(), false},
        {"blue black toward grey", true, QColor(0xb0, 0xb0, 0xb0), blueBlack, QColor(), false},
        {"light toward a grey that falls short, past it", true, QColor(0xbe, 0xbe, 0xbe), light, QColor(), true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The two functions take ground and colour in opposite order. Swapped arguments would
        // still compile, as both are QColor.
        const QColor got = c.leastStep ? leastStandingOut(c.ground, c.colour, visibleContrast)
                                       : standingOut(c.colour, c.ground, visibleContrast);
        const double ratio = contrastRatio(got, c.ground);
        EXPECT_GE(ratio, visibleContrast) << got.name().toStdString();
        if (c.kept.isValid()) {
            EXPECT_EQ(got, c.kept) << got.name().toStdString();
            // A kept colour may be far past the limit, as black on the light ground is at about
            // 18:1, so the upper bound below is not for it.
            continue;
        }
        // At a limit of 3 the ratio has to end between 3 and 3.05. An answer that jumped straight
        // to black or white would pass the lower bound but fail here.
        EXPECT_LT(ratio, visibleContrast + 0.05) << got.name().toStdString();
        // The ratio is the same whichever colour is the lighter, so the side of the ground on
        // which the answer lies needs a check of its own.
        EXPECT_EQ(got.lightness() < c.ground.lightness(), c.darker) << got.name().toStdString();
    }
}
