#include "app/window/style_sheet.h"

#include "app/window/check_box_style.h"
#include "app/window/main_window.h"

#include <QDebug>
#include <QFont>
#include <QFontMetrics>
#include <QPalette>
#include <algorithm>

// The light surfaces the sheet fixes (menu bar, menus, push buttons) carry their own dark text:
// left to the palette, a dark palette's light text stands on them unseen. The dark arrow pictures
// of combo and spin boxes stand on a light ground of their own for the same reason, and the item
// under the pointer in a menu or selected in a list is white on a dark blue, whatever the palette.
// The table's rows stand on the palette's grounds; the file list picks each row's text against
// its ground.
const QString &styleSheetTemplate()
{
    static const QString text = QStringLiteral(
        "QWidget {font-family: Tahoma; font-size: %1pt;}"
        " QTextEdit {font-size: %2pt;}"
        " QMenuBar {font-size: %6pt;  background: #ffffff; color: #000000;}"
        " QMenuBar::item {margin: 0.2em; margin-right: 2em; background: #ffffff;}"
        " QMenu {font-size: %7pt; background: #e8e8e8; color: #000000;}"
        " QMenu::item {margin: 0.4em;}"
        " QMenu::item:disabled {color: #707070;}"
        " QMenu::item:selected {background: #24508c; color: #ffffff;}"
        " QProgressBar{ text-align: center;}"
        "QHeaderView::section { font-size: %3pt; font-weight: 500; border: 1px solid black;}"
        " QTableView { font-size: %2pt; border: 2px solid gray; border-radius: %9px; padding: %9px;}"
        " QAbstractItemView {selection-background-color: #24508c; selection-color: #ffffff;}"
        " QTableView::item {margin: %8px;}"
        " QLabel#overwrite {margin-right: %9px;}"
        " QLabel[smallfont=\"true\"] {font-size: %2pt;}"
        " QCheckBox[leftspace=\"true\"] {margin-left: 40px;}"
        " QComboBox {border: 2px solid gray; border-radius: %9px; padding: %13px;}"
        " QComboBox[smallfont=\"true\"] {font-size: %2pt; border: 2px solid gray; border-radius: %9px; padding: %13px;}"
        " QComboBox::drop-down { subcontrol-origin: padding;  subcontrol-position: top right;  width: %12px;   border-left-width: 2px;  border-left-color: black;    border-left-style: solid; border-top-right-radius: 3px;   border-bottom-right-radius: 3px; background: #f0f0f0;}"
        "QComboBox::down-arrow {image: url(:/svg/download-arrow%11.png);}"
        "QSpinBox { border: 2px solid gray; border-radius: %9px; padding: %8px;}"
        " QSpinBox::up-button { subcontrol-origin: padding;  subcontrol-position: top right;  width: %12px;   border-left-width: 2px;  border-left-color: black; border-left-style: solid; border-bottom-width: 1px;  border-bottom-color: black;    border-bottom-style: solid;  border-top-right-radius: 3px; background: #f0f0f0; }"
        "QSpinBox::down-button { subcontrol-origin: padding;  subcontrol-position: bottom right;  width: %12px;  border-left-width: 2px;  border-left-color: black;    border-left-style: solid;  border-bottom-right-radius: 3px;  border-top-width: 1px;  border-top-color: black;    border-top-style: solid; background: #f0f0f0;}"
        "QSpinBox::down-arrow {image: url(:/svg/down-arrow%11.png);}"
        "QSpinBox::up-arrow {image: url(:/svg/up-arrow%11.png);}"
        "QGroupBox {border: 2px solid gray; border-radius: %9px; margin-top: %4px; margin-left: 1px; padding: %4px;}"
        " QGroupBox::title{ subcontrol-origin: padding; subcontrol-position: top left; left: 10px; top: %5px; padding-left: 5px;}"
        " QPushButton {border: 2px solid gray; background-color: #ffffff; color: #000000; border-radius: %10px; margin: %10px; padding: %9px; }"
        " QPushButton::disabled {background-color: #f0f0f0; color: #707070;}");
    return text;
}

QString buildStyleSheet(int P, int h)
{
    const int A = std::max(h / 3, 4);
    const int B = std::max(h / 6, 2);
    const bool small = A < 8;
    const QString values[13] = {
        QString::number(P),
        QString::number(P <= 11 ? P - 1 : P - 3),
        QString::number(P <= 11 ? P - 2 : P - 4),
        QString::number(h / 2),
        QString::number((-3 * h) / 5),
        QString::number(P - 1),
        QString::number(P <= 12 ? P - 1 : P - 2),
        QString::number(B),
        QString::number(A),
        QString::number(3 * B),
        small ? QStringLiteral("-small") : QString(),
        QString::number(small ? 20 : 28),
        QString::number((A + B) / 2),
    };

    // Markers take up to two digits: %11 is marker 11, never %1 followed by "1".
    const QString &t = styleSheetTemplate();
    QString out;
    out.reserve(t.size() + 64);
    for (int i = 0; i < t.size(); ++i) {
        if (t[i] == QLatin1Char('%') && i + 1 < t.size() && t[i + 1].isDigit()) {
            int n = t[i + 1].digitValue();
            int len = 2;
            if (i + 2 < t.size() && t[i + 2].isDigit() && n * 10 + t[i + 2].digitValue() <= 13) {
                n = n * 10 + t[i + 2].digitValue();
                len = 3;
            }
            if (n >= 1 && n <= 13) {
                out += values[n - 1];
                i += len - 1;
                continue;
            }
        }
        out += t[i];
    }
    return out;
}

int tahomaLineHeight(int pointSize)
{
    QFont font(QStringLiteral("Tahoma"), pointSize);
    return QFontMetrics(font).height();
}

int automaticBaseFontSize(int availableHeight, const std::function<int(int)> &lineHeightAt)
{
    const int limit = (9 * availableHeight) / 10;
    for (int n = 13; n >= 8; --n) {
        if (45 * lineHeightAt(n) < limit)
            return n;
    }
    return 7;
}

bool isDarkPalette(const QPalette &p)
{
    return p.color(QPalette::Active, QPalette::WindowText).lightness()
           > p.color(QPalette::Active, QPalette::Window).lightness();
}

void OMBR_MainWindow::applyStyleSheet(int baseFontSize)
{
    const int h = tahomaLineHeight(baseFontSize);
    qDebug() << "base font height:" << h;
    // The sheet leaves check boxes to the style beneath it, which the window and every window
    // under it share: one whose boxes show under any palette.
    if (!testAttribute(Qt::WA_SetStyle))
        setStyle(checkBoxStyle());
    setStyleSheet(buildStyleSheet(baseFontSize, h));
}
