#include "window_fixture.h"

#include "app/preferences/prefs_dialog.h"
#include "app/widgets/scroll_dialog.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QGroupBox>
#include <QHash>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QSpinBox>
#include <QStyle>
#include <QTextEdit>
#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

namespace {

// A dark scheme as a desktop's platform theme hands it to the application: light text on
// dark grey, greyed text when disabled.
QPalette darkScheme()
{
    QPalette p;
    const QColor window(49, 49, 49), base(35, 35, 35), text(238, 238, 238), disabled(128, 128, 128);
    for (QPalette::ColorGroup g : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        const bool off = g == QPalette::Disabled;
        p.setColor(g, QPalette::Window, window);
        p.setColor(g, QPalette::Button, window);
        p.setColor(g, QPalette::Base, base);
        p.setColor(g, QPalette::AlternateBase, window);
        p.setColor(g, QPalette::WindowText, off ? disabled : text);
        p.setColor(g, QPalette::ButtonText, off ? disabled : text);
        p.setColor(g, QPalette::Text, off ? disabled : text);
        p.setColor(g, QPalette::BrightText, Qt::white);
        p.setColor(g, QPalette::Highlight, QColor(42, 130, 218));
        p.setColor(g, QPalette::HighlightedText, Qt::white);
        p.setColor(g, QPalette::Light, QColor(80, 80, 80));
        p.setColor(g, QPalette::Midlight, QColor(64, 64, 64));
        p.setColor(g, QPalette::Mid, QColor(40, 40, 40));
        p.setColor(g, QPalette::Dark, QColor(20, 20, 20));
        p.setColor(g, QPalette::Shadow, Qt::black);
    }
    return p;
}

// The application's palette for one test, set as a platform theme sets it.
class ApplicationPalette
{
public:
    explicit ApplicationPalette(const QPalette &p) : previous(QApplication::palette()) { QApplication::setPalette(p); }
    ~ApplicationPalette() { QApplication::setPalette(previous); }

private:
    QPalette previous;
};

double luminance(QRgb c)
{
    const auto channel = [](int v) {
        const double s = v / 255.0;
        return s <= 0.03928 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(qRed(c)) + 0.7152 * channel(qGreen(c)) + 0.0722 * channel(qBlue(c));
}

double contrast(QRgb a, QRgb b)
{
    const double la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// How a part of a widget as drawn stands out: its ground is the part's most frequent colour,
// its text the pixel farthest from that ground in contrast (1: nothing to see, 21: black on white).
struct Reading
{
    QRgb ground = 0;
    double contrast = 1;
};

Reading readPart(QWidget *widget, const QRect &part)
{
    const QImage image = widget->grab().toImage().scaled(widget->size());
    const QRect r = part & image.rect();
    QHash<QRgb, int> counts;
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x)
            ++counts[image.pixel(x, y) | 0xff000000u];
    Reading reading;
    int most = 0;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it)
        if (it.value() > most) {
            most = it.value();
            reading.ground = it.key();
        }
    for (auto it = counts.cbegin(); it != counts.cend(); ++it)
        reading.contrast = std::max(reading.contrast, contrast(it.key(), reading.ground));
    return reading;
}

// A push button's middle, inside its margin, border and rounded corners, where its text lies.
QRect middleOf(const QWidget *w)
{
    return QRect(w->width() / 4, w->height() / 4, w->width() / 2, w->height() / 2);
}

// A combo or spin box without its arrows, which are pictures of their own.
QRect textSideOf(const QWidget *w)
{
    return QRect(0, 0, (2 * w->width()) / 3, w->height());
}

// The drop-down button (combo box) or the two step buttons (spin box) at a box's right end, inside
// its borders, where the arrow pictures lie.
QRect arrowsOf(const QWidget *w)
{
    return QRect(w->width() - 18, 3, 14, w->height() - 6);
}

struct Part
{
    std::string name;
    QWidget *widget;
    QRect rect;
    double least; // contrast its text needs
};

void expectReadable(const std::vector<Part> &parts)
{
    for (const Part &p : parts) {
        SCOPED_TRACE(p.name);
        ASSERT_NE(p.widget, nullptr);
        const Reading r = readPart(p.widget, p.rect.isNull() ? p.widget->rect() : p.rect);
        EXPECT_GE(r.contrast, p.least) << "ground #" << std::hex << (r.ground & 0xffffffu);
    }
}

constexpr double textContrast = 4.5;     // enabled text
constexpr double disabledContrast = 3.0; // greyed, still to be read
constexpr double arrowContrast = 3.0;    // a control's picture

QMenu *menuTitled(OMBR_MainWindow &w, const QString &title)
{
    for (QMenu *m : w.menus)
        if (m->title() == title)
            return m;
    return nullptr;
}

QRect menuBarItem(OMBR_MainWindow &w, const QString &title)
{
    QMenu *m = menuTitled(w, title);
    return m ? w.menuBar()->actionGeometry(m->menuAction()) : QRect();
}

struct Scheme
{
    const char *name;
    std::function<QPalette()> palette;
};

const Scheme schemes[] = {
    {"dark", darkScheme},
    {"light", [] { return QApplication::style()->standardPalette(); }},
};

} // namespace

using PaletteContrastTest = WindowTest;

// Under a light and a dark palette every control of the main window shows its text: the
// buttons and menu bar the sheet paints white, the labels, boxes and menus.
TEST_F(PaletteContrastTest, MainWindowTextStandsOutUnderEitherPalette)
{
    for (const Scheme &scheme : schemes) {
        SCOPED_TRACE(scheme.name);
        ApplicationPalette palette(scheme.palette());
        auto w = startWindow();
        ASSERT_FALSE(w->selectOutputButton->isEnabled());
        QLabel *label = w->findChild<QLabel *>();
        QCheckBox *check = w->findChild<QCheckBox *>();
        QComboBox *combo = w->findChild<QComboBox *>();
        expectReadable({
            {"Analyze", w->analyzeButton, middleOf(w->analyzeButton), textContrast},
            {"Analyze + Convert All", w->analyzeConvertButton, middleOf(w->analyzeConvertButton), textContrast},
            {"Quit", w->quitButton, middleOf(w->quitButton), textContrast},
            {"Select input folder", w->selectInputButton, middleOf(w->selectInputButton), textContrast},
            {"disabled output folder button", w->selectOutputButton, middleOf(w->selectOutputButton),
             disabledContrast},
            {"menu bar: File", w->menuBar(), menuBarItem(*w, "File"), textContrast},
            {"menu bar: Help", w->menuBar(), menuBarItem(*w, "Help"), textContrast},
            {"a label", label, QRect(), textContrast},
            {"a check box", check, QRect(), textContrast},
            {"a combo box", combo, combo ? textSideOf(combo) : QRect(), textContrast},
            {"a combo box's arrow", combo, combo ? arrowsOf(combo) : QRect(), arrowContrast},
        });

        // The menus, one item enabled and one greyed.
        QMenu *help = menuTitled(*w, "Help");
        ASSERT_NE(help, nullptr);
        QAction *manual = w->actions.value("Manual");
        QAction *website = w->actions.value("Website");
        website->setEnabled(false);
        help->popup(w->mapToGlobal(QPoint(0, 0)));
        ASSERT_TRUE(QTest::qWaitForWindowExposed(help));
        expectReadable({
            {"menu item", help, help->actionGeometry(manual), textContrast},
            {"disabled menu item", help, help->actionGeometry(website), disabledContrast},
        });
        help->hide();
    }
}

// The dialogs under the window take the same sheet: the preferences' buttons, boxes and
// group titles, and the debug log's text and buttons.
TEST_F(PaletteContrastTest, DialogTextStandsOutUnderEitherPalette)
{
    for (const Scheme &scheme : schemes) {
        SCOPED_TRACE(scheme.name);
        ApplicationPalette palette(scheme.palette());
        auto w = startWindow();

        OMBR_PrefsDialog prefs(w.get());
        prefs.setDialogFromPreferences(w->preferences);
        prefs.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&prefs));
        QPushButton *ok = prefs.buttonBox->button(QDialogButtonBox::Ok);
        QPushButton *cancel = prefs.buttonBox->button(QDialogButtonBox::Cancel);
        const QRect title = prefs.outputGroup->style()->subControlRect(
            QStyle::CC_GroupBox, nullptr, QStyle::SC_GroupBoxLabel, prefs.outputGroup);
        std::vector<Part> parts = {
            {"OK", ok, ok ? middleOf(ok) : QRect(), textContrast},
            {"Cancel", cancel, cancel ? middleOf(cancel) : QRect(), textContrast},
            {"check box", prefs.subtractBlackCheck, QRect(), textContrast},
            {"combo box", prefs.compressionCombo, textSideOf(prefs.compressionCombo), textContrast},
            {"spin box", prefs.fontSizeSpin, textSideOf(prefs.fontSizeSpin),
             textContrast},
            {"spin box arrows", prefs.fontSizeSpin, arrowsOf(prefs.fontSizeSpin), arrowContrast},
            {"combo box arrow", prefs.compressionCombo, arrowsOf(prefs.compressionCombo), arrowContrast},
        };
        if (!title.isEmpty())
            parts.push_back({"group title", prefs.outputGroup, title, textContrast});
        expectReadable(parts);
        prefs.hide();

        OMBR_ScrollDialog *log = w->debugDialog;
        ASSERT_NE(log, nullptr);
        log->textView->setPlainText(QStringLiteral("base font height: 16"));
        log->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(log));
        std::vector<Part> logParts = {{"debug log text", log->textView->viewport(), QRect(), textContrast}};
        for (QPushButton *b : log->findChildren<QPushButton *>())
            if (b->isVisible())
                logParts.push_back({b->text().toStdString(), b, middleOf(b), textContrast});
        expectReadable(logParts);
        log->hide();
    }
}
