#include "window_fixture.h"

#include "app/analysis/analyze_window.h"
#include "app/files/file_filter.h"
#include "app/files/files_list.h"
#include "app/preferences/prefs_dialog.h"
#include "app/update/update_dialog.h"
#include "app/update/update_notification.h"
#include "app/widgets/scroll_dialog.h"
#include "app/widgets/splash.h"
#include "app/widgets/warning_box.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QGroupBox>
#include <QHash>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QSpinBox>
#include <QMessageBox>
#include <QPainter>
#include <QStyle>
#include <QStyleOption>
#include <QTableView>
#include <QTemporaryDir>
#include <QTextEdit>
#include <QToolTip>
#include <QUrl>
#include <algorithm>
#include <cmath>
#include <functional>
#include <iterator>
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

// A desktop theme's colour scheme as its file lists it: one colour for each role, in the order of
// the roles, for the active (and inactive) and the disabled group.
QPalette listedScheme(const std::vector<QRgb> &active, const std::vector<QRgb> &disabled)
{
    QPalette p;
    for (int role = 0; role < int(active.size()) && role < QPalette::NColorRoles; ++role) {
        p.setColor(QPalette::Active, QPalette::ColorRole(role), QColor::fromRgba(active[role]));
        p.setColor(QPalette::Inactive, QPalette::ColorRole(role), QColor::fromRgba(active[role]));
        p.setColor(QPalette::Disabled, QPalette::ColorRole(role), QColor::fromRgba(disabled[role]));
    }
    return p;
}

// White text on near black, light grey alternate rows.
QPalette darkerScheme()
{
    return listedScheme({0xffffffff, 0xff424245, 0xff979797, 0xff5e5c5b, 0xff302f2e, 0xff4a4947, 0xffffffff,
                         0xffffffff, 0xffffffff, 0xff3d3d3d, 0xff222020, 0xffe7e4e0, 0xff12608a, 0xfff9f9f9,
                         0xff0986d3, 0xffa70b06, 0xff5c5b5a, 0xffffffff, 0xff3f3f36, 0xffffffff, 0x80ffffff},
                        {0xff808080, 0xff424245, 0xff979797, 0xff5e5c5b, 0xff302f2e, 0xff4a4947, 0xff808080,
                         0xffffffff, 0xff808080, 0xff3d3d3d, 0xff222020, 0xffe7e4e0, 0xff12608a, 0xff808080,
                         0xff0986d3, 0xffa70b06, 0xff5c5b5a, 0xffffffff, 0xff3f3f36, 0xffffffff, 0x80ffffff});
}

// Grey text on dark blue, a grey ground for alternate rows.
QPalette wavesScheme()
{
    return listedScheme({0xffb0b0b0, 0xff010b2c, 0xff979797, 0xff5e5c5b, 0xff302f2e, 0xff4a4947, 0xffb0b0b0,
                         0xffb0b0b0, 0xffb0b0b0, 0xff010b2c, 0xff010b2c, 0xffb0b0b0, 0xff302f2e, 0xffb0b0b0,
                         0xff0986d3, 0xffa70b06, 0xff5c5b5a, 0xffffffff, 0xff0a0a0a, 0xffffffff, 0x80b0b0b0},
                        {0xff808080, 0xff010b2c, 0xff979797, 0xff5e5c5b, 0xff302f2e, 0xff4a4947, 0xff808080,
                         0xff808080, 0xff808080, 0xff00071d, 0xff00071d, 0xffb0b0b0, 0xff00071d, 0xff808080,
                         0xff0986d3, 0xffa70b06, 0xff5c5b5a, 0xffffffff, 0xff0a0a0a, 0xffffffff, 0x80b0b0b0});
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
    {"darker", darkerScheme},
    {"waves", wavesScheme},
    {"light", [] { return QApplication::style()->standardPalette(); }},
};

} // namespace

using PaletteContrastTest = WindowTest;

// Under a light and a dark palette every control of the main window shows its text: the
// buttons and menu bar the sheet paints white, the labels, boxes and menus, and the menu item
// under the pointer.
TEST_F(PaletteContrastTest, MainWindowTextStandsOutUnderEitherPalette)
{
    for (const Scheme &scheme : schemes) {
        SCOPED_TRACE(scheme.name);
        ApplicationPalette palette(scheme.palette());
        auto w = startWindow();
        ASSERT_FALSE(w->selectOutputButton->isEnabled());
        QLabel *label = w->findChild<QLabel *>();
        QCheckBox *check = w->findChild<QCheckBox *>();
        QComboBox *combo = w->processingMethodCombo;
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

        // The item under the pointer, marked by a ground of its own.
        QAction *about = w->actions.value("About");
        help->setActiveAction(manual);
        ASSERT_EQ(help->activeAction(), manual);
        // The middle of an item, inside the margin the mark leaves round it.
        const auto band = [&](QAction *a) {
            const QRect r = help->actionGeometry(a);
            return QRect(r.left(), r.top() + r.height() / 3, r.width(), r.height() / 3);
        };
        expectReadable({
            {"hovered menu item", help, help->actionGeometry(manual), textContrast},
            {"middle of the hovered menu item", help, band(manual), textContrast},
            {"menu item beside it", help, help->actionGeometry(about), textContrast},
        });
        const QRgb hovered = readPart(help, band(manual)).ground;
        const QRgb plain = readPart(help, band(about)).ground;
        EXPECT_NE(hovered, plain) << "the hovered item has no ground of its own: #" << std::hex
                                  << (plain & 0xffffffu);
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

namespace {

// The analysis window's rows in every detection state, each on an even and an odd line; the
// DualPixel RAW rows ticked and unticked, with a message.
void fillAnalysis(OMBR_MainWindow &w)
{
    const int states[] = {0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 4, 4};
    QStringList paths;
    for (int row = 0; row < int(std::size(states)); ++row)
        paths << QStringLiteral("/card/IMG_%1.CR2").arg(row, 4, 10, QLatin1Char('0'));
    OMBR_FilesList *model = w.filesModel;
    model->setFiles(paths);
    for (int row = 0; row < int(std::size(states)); ++row) {
        CR2_data_item item = model->items.at(row);
        item.detectionState = CR2_detection_state(states[row]);
        item.make = QStringLiteral("Canon");
        item.model = QStringLiteral("EOS R5");
        model->updateItem(item);
    }
    model->markDualPixelGroups();
    for (int row : {8, 9, 12, 13})
        model->setGroupMessage(row, QStringLiteral("Written"));
    for (int row : {12, 13})
        model->setData(model->index(row, 0), int(Qt::Checked), Qt::CheckStateRole);
}

// The analysis window shown with those rows.
OMBR_AnalyzeWindow *showFilledAnalysis(OMBR_MainWindow &w)
{
    fillAnalysis(w);
    w.analyzeWindow->setupTable(w.preferences.value("StandardFontSize"));
    w.analyzeWindow->show();
    return w.analyzeWindow;
}

std::string rowName(const OMBR_FilesList &model, int row)
{
    const QString state = model.data(model.index(row, 3)).toString();
    const bool ticked = model.checkedGroups.contains(row);
    return QStringLiteral("row %1: %2%3").arg(row).arg(state, ticked ? QStringLiteral(", ticked") : QString())
        .toStdString();
}

} // namespace

// The analysis table under every palette: each row's text on its own ground, in every detection
// state, on even and odd lines, ticked or not; the column titles.
TEST_F(PaletteContrastTest, AnalysisTableTextStandsOutUnderEitherPalette)
{
    for (const Scheme &scheme : schemes) {
        SCOPED_TRACE(scheme.name);
        ApplicationPalette palette(scheme.palette());
        auto w = startWindow();
        OMBR_AnalyzeWindow *analysis = showFilledAnalysis(*w);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(analysis));
        QTableView *table = analysis->tableView;
        const OMBR_FilesList &model = *w->filesModel;
        const auto cell = [&](int row, int column) {
            return table->visualRect(analysis->filterProxy->mapFromSource(model.index(row, column)));
        };

        std::vector<Part> parts;
        for (int row = 0; row < model.rowCount(); ++row) {
            parts.push_back({rowName(model, row) + ", file name", table->viewport(), cell(row, 1), textContrast});
            parts.push_back({rowName(model, row) + ", state", table->viewport(), cell(row, 3), textContrast});
        }
        QHeaderView *header = table->horizontalHeader();
        for (int column : {1, 3})
            parts.push_back({"column title " + std::to_string(column), header,
                             QRect(header->sectionViewportPosition(column), 0, header->sectionSize(column),
                                   header->height()),
                             textContrast});
        expectReadable(parts);
        analysis->hide();
    }
}

// The dialogs the window opens under every palette: the message boxes, About, the update
// notice, the folder dialog and a tooltip.
TEST_F(PaletteContrastTest, MessageAndFolderDialogsStandOutUnderEitherPalette)
{
    for (const Scheme &scheme : schemes) {
        SCOPED_TRACE(scheme.name);
        ApplicationPalette palette(scheme.palette());
        auto w = startWindow();

        // Every label and visible button of a shown dialog, read in the dialog's own picture: a
        // label has no ground of its own but what the dialog paints under it.
        const auto readDialog = [](QWidget *dialog, const std::string &name) {
            std::vector<Part> parts;
            const auto inDialog = [&](QWidget *child, const QRect &part) {
                return part.translated(child->mapTo(dialog, QPoint(0, 0)));
            };
            for (QLabel *l : dialog->findChildren<QLabel *>())
                if (l->isVisible() && !l->text().isEmpty())
                    parts.push_back({name + ": label " + l->text().left(30).toStdString(), dialog,
                                     inDialog(l, l->rect()), textContrast});
            for (QPushButton *b : dialog->findChildren<QPushButton *>())
                if (b->isVisible())
                    parts.push_back({name + ": " + b->text().toStdString(), dialog, inDialog(b, middleOf(b)),
                                     textContrast});
            EXPECT_FALSE(parts.empty()) << name;
            expectReadable(parts);
        };

        OMBR_WarningBox warning(QStringLiteral("No input"), QStringLiteral("No folder is selected."), w.get());
        warning.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&warning));
        readDialog(&warning, "warning box");
        warning.hide();

        QMessageBox question(QMessageBox::Question, QStringLiteral("Save to text file"),
                             QStringLiteral("The file exists. Replace it?"), QMessageBox::Yes | QMessageBox::No,
                             w->debugDialog);
        question.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&question));
        readDialog(&question, "question");
        question.hide();

        w->showAbout();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(w->splash));
        readDialog(w->splash, "About");
        w->splash->hide();

        OMBR_UpdateNotification notice(QStringLiteral("2.0"), w.get());
        notice.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&notice));
        readDialog(&notice, "update notice");
        notice.hide();

        OMBR_UpdateDialog check(nullptr, QUrl(), 8, w.get());
        check.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&check));
        readDialog(&check, "update check");
        check.hide();

        QTemporaryDir folder;
        ASSERT_TRUE(QDir(folder.path()).mkpath("Holiday"));
        QFileDialog folders(w.get(), QStringLiteral("Select Input folder"), folder.path());
        folders.setFileMode(QFileDialog::Directory);
        folders.setOption(QFileDialog::ShowDirsOnly);
        folders.setOption(QFileDialog::DontUseNativeDialog);
        folders.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&folders));
        QAbstractItemView *list = folders.findChild<QAbstractItemView *>("listView");
        ASSERT_NE(list, nullptr);
        ASSERT_TRUE(QTest::qWaitFor([&] { return list->model()->rowCount(list->rootIndex()) == 1; }));
        const QModelIndex holiday = list->model()->index(0, 0, list->rootIndex());
        QLineEdit *name = folders.findChild<QLineEdit *>("fileNameEdit");
        ASSERT_NE(name, nullptr);
        name->setText(QStringLiteral("Holiday"));
        std::vector<Part> parts = {
            {"folder dialog: folder", list->viewport(), list->visualRect(holiday), textContrast},
            {"folder dialog: name", name, QRect(), textContrast},
        };
        for (QLabel *l : folders.findChildren<QLabel *>())
            if (l->isVisible() && !l->text().isEmpty())
                parts.push_back({"folder dialog: label " + l->text().toStdString(), l, QRect(), textContrast});
        for (QPushButton *b : folders.findChildren<QPushButton *>())
            if (b->isVisible())
                parts.push_back({"folder dialog: " + b->text().toStdString(), b, middleOf(b), textContrast});
        list->selectionModel()->select(holiday, QItemSelectionModel::ClearAndSelect);
        parts.push_back({"folder dialog: selected folder", list->viewport(), list->visualRect(holiday), textContrast});
        expectReadable(parts);

        // A tooltip over the folder dialog, as its tool buttons show them.
        QToolTip::showText(folders.mapToGlobal(QPoint(10, 10)), QStringLiteral("Parent Directory"), &folders);
        QWidget *tip = nullptr;
        ASSERT_TRUE(QTest::qWaitFor([&] {
            for (QWidget *top : QApplication::topLevelWidgets())
                if (top->inherits("QTipLabel") && top->isVisible())
                    tip = top;
            return tip != nullptr;
        }));
        ASSERT_TRUE(QTest::qWaitForWindowExposed(tip));
        expectReadable({{"tooltip", tip, QRect(), textContrast}});
        QToolTip::hideText();
        folders.hide();
    }
}


namespace {

// The pixels of a rectangle's ring: its edge moved in (or, negative, out) by some pixels.
std::vector<QPoint> ringOf(const QRect &r, int inset)
{
    const QRect q = r.adjusted(inset, inset, -inset, -inset);
    std::vector<QPoint> ring;
    for (int x = q.left(); x <= q.right(); ++x)
        ring.insert(ring.end(), {QPoint(x, q.top()), QPoint(x, q.bottom())});
    for (int y = q.top() + 1; y < q.bottom(); ++y)
        ring.insert(ring.end(), {QPoint(q.left(), y), QPoint(q.right(), y)});
    return ring;
}

std::vector<QPoint> pointsIn(const QRect &r)
{
    std::vector<QPoint> points;
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x)
            points.emplace_back(x, y);
    return points;
}

QRgb mostFrequent(const QImage &image, const std::vector<QPoint> &points)
{
    QHash<QRgb, int> counts;
    for (const QPoint &p : points)
        if (image.rect().contains(p))
            ++counts[image.pixel(p) | 0xff000000u];
    QRgb most = 0;
    int n = 0;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it)
        if (it.value() > n) {
            n = it.value();
            most = it.key();
        }
    return most;
}

// How a check box's box as drawn stands out from its ground: its edge, the median contrast with
// the ground of the box's outer ring or the ring inside it, whichever stands out more; its mark, the
// pixel inside those rings farthest in contrast from their commonest colour, the fill.
struct BoxReading
{
    QRgb fill = 0;
    double edge = 1, mark = 1;
};

BoxReading readBox(const QImage &image, const QRect &box, QRgb ground)
{
    BoxReading reading;
    for (int inset : {0, 1}) {
        std::vector<double> ring;
        for (const QPoint &p : ringOf(box, inset))
            ring.push_back(contrast(image.pixel(p), ground));
        std::nth_element(ring.begin(), ring.begin() + ring.size() / 2, ring.end());
        reading.edge = std::max(reading.edge, ring[ring.size() / 2]);
    }
    const std::vector<QPoint> inside = pointsIn(box.adjusted(2, 2, -2, -2));
    reading.fill = mostFrequent(image, inside);
    for (const QPoint &p : inside)
        reading.mark = std::max(reading.mark, contrast(image.pixel(p), reading.fill));
    return reading;
}

std::string hex(QRgb c)
{
    return QStringLiteral("#%1").arg(c & 0xffffffu, 6, 16, QLatin1Char('0')).toStdString();
}

// A box as a person would see it: where it lies, what the ground under it is, how it reads.
struct SeenBox
{
    std::string name;
    QImage picture;
    QRect box;
    QRgb ground;
    bool ticked;
};

// A check box's box in the picture of the widget it stands in; its ground, the commonest colour of
// the three pixels round it.
SeenBox seenCheckBox(QCheckBox *check)
{
    QWidget *under = check->parentWidget();
    QStyleOptionButton option;
    option.initFrom(check);
    option.text = check->text();
    const QRect box = check->style()
                          ->subElementRect(QStyle::SE_CheckBoxIndicator, &option, check)
                          .translated(check->mapTo(under, QPoint(0, 0)));
    const QImage picture = under->grab().toImage().scaled(under->size());
    std::vector<QPoint> around;
    for (int out = 1; out <= 3; ++out) {
        const std::vector<QPoint> ring = ringOf(box, -out);
        around.insert(around.end(), ring.begin(), ring.end());
    }
    const std::string state = std::string(check->isChecked() ? "ticked" : "unticked") +
                              (check->isEnabled() ? "" : ", disabled");
    return {check->text().toStdString() + ", " + state, picture, box, mostFrequent(picture, around),
            check->isChecked()};
}

// A list row's box, in the picture of the list's viewport. The box may take the row's whole
// height, so its ground is the commonest colour of the cell's two outer columns on either side,
// and the box is what differs from it inside the cell. (The style's layout of a list's box does not
// place it where it is drawn under the sheet's item margin.)
SeenBox seenItemBox(QAbstractItemView *view, const QModelIndex &index, const std::string &name)
{
    QWidget *viewport = view->viewport();
    const QImage picture = viewport->grab().toImage().scaled(viewport->size());
    const QRect cell = view->visualRect(index) & picture.rect();
    std::vector<QPoint> sides = pointsIn(QRect(cell.left(), cell.top(), 2, cell.height()));
    const std::vector<QPoint> right = pointsIn(QRect(cell.right() - 1, cell.top(), 2, cell.height()));
    sides.insert(sides.end(), right.begin(), right.end());
    const QRgb ground = mostFrequent(picture, sides);
    QRect box;
    for (const QPoint &p : pointsIn(cell))
        if ((picture.pixel(p) | 0xff000000u) != ground)
            box |= QRect(p, QSize(1, 1));
    return {name, picture, box, ground, index.data(Qt::CheckStateRole).toInt() == Qt::Checked};
}

void expectBoxesStandOut(const std::vector<SeenBox> &boxes)
{
    for (const SeenBox &b : boxes) {
        SCOPED_TRACE(b.name);
        ASSERT_GE(b.box.width(), 8);
        const BoxReading r = readBox(b.picture, b.box, b.ground);
        EXPECT_GE(r.edge, arrowContrast) << "the box's edge on its ground " << hex(b.ground);
        if (b.ticked) {
            EXPECT_GE(r.mark, arrowContrast) << "the mark on the box's fill " << hex(r.fill);
        }
    }
}

// Each box enlarged on a sheet, one row to a state, for a person to look at.
void saveSheet(const std::vector<SeenBox> &boxes, int perRow, const QString &name)
{
    constexpr int zoom = 4, margin = 5;
    int cell = 0;
    for (const SeenBox &b : boxes)
        cell = std::max(cell, (std::max(b.box.width(), b.box.height()) + 2 * margin) * zoom);
    const int rows = (int(boxes.size()) + perRow - 1) / perRow;
    QImage sheet(perRow * (cell + 4), rows * (cell + 4), QImage::Format_RGB32);
    sheet.fill(Qt::magenta);
    QPainter painter(&sheet);
    for (int i = 0; i < int(boxes.size()); ++i) {
        const SeenBox &b = boxes[i];
        const QImage crop = b.picture.copy(b.box.adjusted(-margin, -margin, margin, margin));
        painter.drawImage(QPoint((i % perRow) * (cell + 4), (i / perRow) * (cell + 4)),
                          crop.scaled(crop.size() * zoom));
    }
    painter.end();
    sheet.save(QStringLiteral(OMBRELIX_RENDER_DIR "/check_boxes_%1.png").arg(name));
}

} // namespace

// Under every palette a check box shows its box before it is ticked, and its mark once it is:
// unticked and ticked, enabled and disabled, in the main window, the preferences and the analysis
// table's rows. Their pictures stay in the build folder.
TEST_F(PaletteContrastTest, CheckBoxesStandOutFromTheirGroundUnderEveryPalette)
{
    for (const Scheme &scheme : schemes) {
        SCOPED_TRACE(scheme.name);
        ApplicationPalette palette(scheme.palette());
        auto w = startWindow();
        const QList<QCheckBox *> mainChecks = w->findChildren<QCheckBox *>();
        ASSERT_GE(mainChecks.size(), 4);
        OMBR_PrefsDialog prefs(w.get());
        prefs.setDialogFromPreferences(w->preferences);
        prefs.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&prefs));
        const QList<QCheckBox *> prefsChecks = prefs.findChildren<QCheckBox *>();
        ASSERT_GE(prefsChecks.size(), 2);

        std::vector<SeenBox> boxes;
        int perRow = 0;
        for (bool ticked : {false, true})
            for (bool enabled : {true, false}) {
                const QList<QCheckBox *> checks = mainChecks + prefsChecks;
                for (QCheckBox *check : checks)
                    check->setChecked(ticked);
                for (QCheckBox *check : checks)
                    check->setEnabled(enabled);
                for (QCheckBox *check : checks)
                    if (check->isVisible())
                        boxes.push_back(seenCheckBox(check));
                perRow = perRow ? perRow : int(boxes.size());
            }
        prefs.hide();

        OMBR_AnalyzeWindow *analysis = showFilledAnalysis(*w);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(analysis));
        const OMBR_FilesList &model = *w->filesModel;
        for (int row : {8, 9, 12, 13}) {
            const QModelIndex index = analysis->filterProxy->mapFromSource(model.index(row, 0));
            boxes.push_back(seenItemBox(analysis->tableView, index, rowName(model, row)));
        }
        analysis->hide();

        saveSheet(boxes, perRow, QString::fromLatin1(scheme.name));
        expectBoxesStandOut(boxes);
    }
}
