// The metadata bar's text as it is drawn: every letter whole and in a colour that stands out from
// what lies under it, beside the chunk and over it, at every value, font size and style.

#include "common/ink.h"
#include "app/analysis/analyze_window.h"
#include "app/widgets/fitted_progress_bar.h"
#include "app/files/files_list.h"
#include "app/window/style_sheet.h"
#include "app_files/model_fixture.h"
#include "app_window/window_fixture.h"

#include <QApplication>
#include <QDir>
#include <QHBoxLayout>
#include <QImage>
#include <QPainter>
#include <QPixmap>
#include <QScreen>
#include <QProgressBar>
#include <QSettings>
#include <QStyle>
#include <QStyleFactory>
#include <QTest>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

QImage grabbed(QWidget *w)
{
    return w->grab().toImage().convertToFormat(QImage::Format_RGB32);
}

QPalette textIn(QPalette palette, const QColor &colour)
{
    for (const QPalette::ColorRole role : {QPalette::Text, QPalette::HighlightedText, QPalette::WindowText})
        palette.setColor(role, colour);
    return palette;
}

int squaredDistance(QRgb a, QRgb b)
{
    const int r = qRed(a) - qRed(b), g = qGreen(a) - qGreen(b), bl = qBlue(a) - qBlue(b);
    return r * r + g * g + bl * bl;
}

// How far a pixel went from what lies under it towards the marker: 1 where a letter covers it.
double coverage(QRgb pixel, QRgb under, QRgb marker)
{
    const int dr = qRed(marker) - qRed(under), dg = qGreen(marker) - qGreen(under), db = qBlue(marker) - qBlue(under);
    const double along = double(qRed(pixel) - qRed(under)) * dr + double(qGreen(pixel) - qGreen(under)) * dg
                         + double(qBlue(pixel) - qBlue(under)) * db;
    return along / (double(dr) * dr + double(dg) * dg + double(db) * db);
}

// Columns of letters drawn in a colour that does not stand out from what lies under them.
struct Unreadable
{
    int left, right;
    bool overChunk;
};

// The bar's text as drawn. The bar is drawn as it is, with its text in a marker colour (where
// the letters lie), with its text see-through (what lies under them) and so at its minimum (the
// bare groove). Where the bar differs from the bare groove and is nearer the highlight colour
// than to the groove, the chunk lies. The core of each letter must be nearer the colour meant
// for what lies under it (the text colour beside the chunk, the highlighted-text colour over it)
// than to what lies under it.
struct DrawnText
{
    explicit DrawnText(QProgressBar *bar)
    {
        const QColor marker(255, 0, 0);
        const QPalette palette = bar->palette();
        drawn = grabbed(bar);
        bar->setPalette(textIn(palette, marker));
        const QImage letters = grabbed(bar);
        bar->setPalette(textIn(palette, Qt::transparent));
        const QImage under = grabbed(bar);
        const int value = bar->value();
        bar->setValue(bar->minimum());
        const QImage groove = grabbed(bar);
        bar->setValue(value);
        bar->setPalette(QPalette());

        const QRgb text = palette.color(QPalette::Text).rgb();
        const QRgb highlighted = palette.color(QPalette::HighlightedText).rgb();
        const QRgb chunk = palette.color(QPalette::Highlight).rgb();
        std::vector<int> columns(size_t(drawn.width()), 0); // 0 no ink, 1 readable, 2 or 3 unreadable
        for (int x = 0; x < drawn.width(); ++x)
            for (int y = 0; y < drawn.height(); ++y) {
                const QRgb u = under.pixel(x, y);
                const double covered = coverage(letters.pixel(x, y), u, marker.rgb());
                int &column = columns[size_t(x)];
                // Ink as dark as whole text's ink (wholeTextInk) counts for the text's width; a
                // letter's core, drawn almost in full, for its colour.
                if (covered > 0.45)
                    column = std::max(column, 1);
                if (covered < 0.75)
                    continue;
                const bool overChunk = squaredDistance(u, chunk) < squaredDistance(u, groove.pixel(x, y));
                const QRgb d = drawn.pixel(x, y);
                if (squaredDistance(d, overChunk ? highlighted : text) >= squaredDistance(d, u))
                    column = 2 + overChunk;
            }
        for (int x = 0; x < int(columns.size()); ++x) {
            const int column = columns[size_t(x)];
            if (column == 0)
                continue;
            if (ink.left < 0)
                ink.left = x;
            ink.right = x;
            if (column == 1)
                continue;
            const bool overChunk = column == 3;
            if (!unreadable.empty() && unreadable.back().right == x - 1 && unreadable.back().overChunk == overChunk)
                unreadable.back().right = x;
            else
                unreadable.push_back({x, x, overChunk});
        }
    }

    std::string unreadableColumns() const
    {
        std::string out;
        for (const Unreadable &u : unreadable)
            out += " x " + std::to_string(u.left) + "-" + std::to_string(u.right)
                   + (u.overChunk ? " over the chunk;" : " beside the chunk;");
        return out;
    }

    // The text's letters are drawn whole, inside the bar, each in a colour that stands out.
    void expectWholeAndReadable(const QProgressBar *bar) const
    {
        const Ink whole = wholeTextInk(bar->text(), bar->font());
        EXPECT_GE(ink.width(), whole.width() - 1) << "letters at x " << ink.left << "-" << ink.right;
        EXPECT_GT(ink.left, 0);
        EXPECT_LT(ink.right, bar->width() - 1);
        EXPECT_TRUE(unreadable.empty()) << "letters not standing out:" << unreadableColumns();
    }

    QImage drawn;
    Ink ink; // the columns the letters cover
    std::vector<Unreadable> unreadable;
};

// The application's style, for the time of one case.
class AppStyle
{
public:
    explicit AppStyle(const QString &name) : before(QApplication::style()->objectName())
    {
        QApplication::setStyle(QStyleFactory::create(name));
    }
    ~AppStyle() { QApplication::setStyle(QStyleFactory::create(before)); }

private:
    const QString before;
};

// Pictures of the bar, one value a row, left in the build folder for a person to look at.
void keepPictures(const std::vector<QImage> &rows, const QString &name)
{
    int width = 0, height = 0;
    for (const QImage &row : rows) {
        width = std::max(width, row.width());
        height += row.height() + 4;
    }
    QImage sheet(width, height, QImage::Format_RGB32);
    sheet.fill(Qt::darkGray);
    QPainter painter(&sheet);
    int y = 0;
    for (const QImage &row : rows) {
        painter.drawImage(0, y, row);
        y += row.height() + 4;
    }
    painter.end();
    QDir().mkpath(QStringLiteral("progress_text"));
    sheet.save(QStringLiteral("progress_text/%1.png").arg(name));
}

// A window of three rows with the program's style sheet at a font size, shown.
struct StyledWindow
{
    explicit StyledWindow(int points)
    {
        window.setFilesModel(&model);
        loadAnalysed(model, {0, 0, 0});
        window.setStyleSheet(buildStyleSheet(points, tahomaLineHeight(points)));
        window.resize(1000, 400);
        window.show();
        exposed = QTest::qWaitForWindowExposed(&window);
    }
    OMBR_FilesList model;
    OMBR_AnalyzeWindow window;
    bool exposed = false;
};

// In the analysis window with the program's style sheet, at 8, 12 and 18 pt, under the Fusion
// and the Windows style: the bar's text at 0 % and at values below and above one half, up to
// 100 %, is drawn whole, dark beside the chunk and light over it.
TEST(ProgressText, EveryLetterStandsOutBesideAndOverTheChunk)
{
    for (const QString &style : {QStringLiteral("Fusion"), QStringLiteral("Windows")}) {
        AppStyle appStyle(style);
        for (const int points : {8, 12, 18}) {
            SCOPED_TRACE(style.toStdString() + ", " + std::to_string(points) + " pt");
            StyledWindow s(points);
            ASSERT_TRUE(s.exposed);
            QProgressBar *bar = s.window.progressBar;
            std::vector<QImage> pictures;
            // Of 50 files: 0, 6, 20, 40, 50, 60, 94 and 100 %.
            for (const int value : {0, 3, 10, 20, 25, 30, 47, 50}) {
                s.window.setAnalyzeProgress(value, 50);
                QCoreApplication::processEvents();
                ASSERT_TRUE(bar->isVisible());
                ASSERT_EQ(bar->format(), QStringLiteral("Reading metadata: %p%"));
                SCOPED_TRACE(bar->text().toStdString() + " in a bar " + std::to_string(bar->width()) + " px wide");
                const DrawnText text(bar);
                pictures.push_back(text.drawn);
                text.expectWholeAndReadable(bar);
            }
            keepPictures(pictures, QStringLiteral("%1_%2pt").arg(style).arg(points));
        }
    }
}

// The bar draws its text itself, yet a new value repaints it as seldom as a plain bar: once for
// each percent of the text, not for every value. On the screen it shows what a grab shows, and
// drawn through a painter (as into a print or a scene) it comes out alike.
TEST(ProgressText, RepaintsAsSeldomAsAPlainBarAndDrawsAlikeEverywhere)
{
    StyledWindow s(12);
    ASSERT_TRUE(s.exposed);
    QProgressBar *bar = s.window.progressBar;
    s.window.setAnalyzeProgress(0, 1000);
    QCoreApplication::processEvents();

    struct PaintCount : QObject
    {
        bool eventFilter(QObject *, QEvent *event) override
        {
            paints += event->type() == QEvent::Paint;
            return false;
        }
        int paints = 0;
    } count;
    bar->installEventFilter(&count);
    for (int value = 1; value <= 1000; ++value)
        s.window.setAnalyzeProgress(value, 1000);
    bar->removeEventFilter(&count);
    EXPECT_GE(count.paints, 100);
    EXPECT_LE(count.paints, 150);

    bar->setValue(200);
    QCoreApplication::processEvents();
    const QImage grab = grabbed(bar);
    const QPoint at = bar->mapTo(&s.window, QPoint());
    const QImage onScreen = bar->screen()->grabWindow(s.window.winId(), at.x(), at.y(), bar->width(), bar->height())
                                .toImage().convertToFormat(QImage::Format_RGB32);
    EXPECT_TRUE(onScreen == grab) << "on the screen unlike in a grab";
    QImage painted(grab.size(), QImage::Format_RGB32);
    painted.fill(Qt::white);
    QPainter painter(&painted);
    bar->render(&painter);
    painter.end();
    EXPECT_TRUE(painted == grab) << "drawn through a painter unlike in a grab";
}

// The program's bar alone in a window at its narrowest, with the program's style sheet, at 8,
// 12 and 18 pt: nothing but the bar's own room for its text keeps the longest text whole.
TEST(ProgressText, ABarAloneAtItsNarrowestHoldsItsLongestText)
{
    for (const int points : {8, 12, 18}) {
        SCOPED_TRACE(std::to_string(points) + " pt");
        QWidget window;
        window.setStyleSheet(buildStyleSheet(points, tahomaLineHeight(points)));
        QHBoxLayout layout(&window);
        OMBR_FittedProgressBar bar;
        bar.setFormat(QStringLiteral("Reading metadata: %p%"));
        bar.setRange(0, 50);
        bar.setValue(50);
        layout.addWidget(&bar);
        window.resize(1, 1);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        QCoreApplication::processEvents();
        ASSERT_EQ(bar.text(), QStringLiteral("Reading metadata: 100%"));
        SCOPED_TRACE("a bar " + std::to_string(bar.width()) + " px wide");
        const DrawnText text(&bar);
        text.expectWholeAndReadable(&bar);
    }
}

using ProgressTextInTheProgram = WindowTest;

// The analysis window of the program, as an analysis shows it after the user left it at its
// narrowest, at 8, 12 and 18 pt: the bar's longest text is drawn whole in its bar.
TEST_F(ProgressTextInTheProgram, TheLongestTextIsWholeInTheNarrowestWindow)
{
    for (const int points : {8, 12, 18}) {
        SCOPED_TRACE(std::to_string(points) + " pt");
        QSettings(QStringLiteral("Korvel LLC"), QStringLiteral("Ombrelix")).setValue("StandardFontSize", points);
        auto window = makeWindow();
        OMBR_AnalyzeWindow *analysis = window->analyzeWindow;
        window->filesModel->setFiles({QStringLiteral("/raw/IMG_0001.CR2"), QStringLiteral("/raw/IMG_0002.CR3"),
                                      QStringLiteral("/raw/IMG_0003.CR2")});
        analysis->setGivenGeometry(QRect(40, 40, 1, 300));
        analysis->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(analysis));
        analysis->setupTable(points);
        analysis->setAnalyzeProgress(0, 3);
        analysis->setAnalyzeProgress(3, 3);
        QCoreApplication::processEvents();
        QProgressBar *bar = analysis->progressBar;
        ASSERT_TRUE(bar->isVisible());
        ASSERT_EQ(bar->text(), QStringLiteral("Reading metadata: 100%"));
        SCOPED_TRACE("a bar " + std::to_string(bar->width()) + " px wide in a window " + std::to_string(analysis->width()));
        const DrawnText text(bar);
        keepPictures({text.drawn}, QStringLiteral("narrowest_%1pt").arg(points));
        text.expectWholeAndReadable(bar);
        analysis->hide();
    }
}

} // namespace
