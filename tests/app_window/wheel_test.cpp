// The mouse wheel over the program's windows, under the application object the program runs (the
// main of its own tests): a wheel over a control without the focus scrolls the window and changes
// nothing; a control the user clicked or tabbed to takes it.
#include "window_fixture.h"
#include "app/analysis/analyze_window.h"
#include "app/preferences/prefs_dialog.h"
#include "app/preferences/settings.h"
#include "common/modal.h"

#include <QAbstractScrollArea>
#include <QAbstractSlider>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QTest>
#include <QWheelEvent>
#include <QtTest/qtestspontaneevent.h>
#include <functional>
#include <memory>
#include <vector>

namespace {

// A control whose value the wheel turns: a scroll bar only scrolls.
bool turnsWithWheel(const QWidget *w)
{
    return qobject_cast<const QComboBox *>(w) || qobject_cast<const QAbstractSpinBox *>(w)
           || (qobject_cast<const QAbstractSlider *>(w) && !qobject_cast<const QScrollBar *>(w));
}

QString valueOf(const QWidget *w)
{
    if (auto *combo = qobject_cast<const QComboBox *>(w))
        return QString::number(combo->currentIndex()) + ' ' + combo->currentText();
    if (auto *spin = qobject_cast<const QSpinBox *>(w))
        return QString::number(spin->value());
    if (auto *spin = qobject_cast<const QDoubleSpinBox *>(w))
        return QString::number(spin->value());
    if (qobject_cast<const QAbstractSpinBox *>(w))
        ADD_FAILURE() << "a kind of spin box the test does not read: " << w->metaObject()->className();
    return QString::number(static_cast<const QAbstractSlider *>(w)->value());
}

void setValue(QWidget *w, const QString &value)
{
    const QSignalBlocker quiet(w);
    if (auto *combo = qobject_cast<QComboBox *>(w))
        combo->setCurrentIndex(value.section(' ', 0, 0).toInt());
    else if (auto *spin = qobject_cast<QSpinBox *>(w))
        spin->setValue(value.toInt());
    else if (auto *spin = qobject_cast<QDoubleSpinBox *>(w))
        spin->setValue(value.toDouble());
    else
        static_cast<QAbstractSlider *>(w)->setValue(value.toInt());
}

// One notch of a mouse wheel at the global point p, delivered as the window system delivers it:
// to the widget under the pointer, spontaneous, so that Qt gives the focus by the receiver's
// policy and passes a wheel the receiver ignores on to its parents.
void notch(QWidget *window, const QPoint &p, int delta)
{
    QWidget *under = window->childAt(window->mapFromGlobal(p));
    if (!under)
        under = window;
    QWheelEvent wheel(under->mapFromGlobal(p), p, QPoint(), QPoint(0, delta), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QSpontaneKeyEvent::setSpontaneous(&wheel);
    qApp->notify(under, &wheel);
}

QAbstractScrollArea *areaOf(QWidget *w)
{
    for (QWidget *p = w->parentWidget(); p; p = p->parentWidget())
        if (auto *area = qobject_cast<QAbstractScrollArea *>(p))
            return area;
    return nullptr;
}

// The controls of window, shown or not, that the wheel can change; a window it owns has its own.
QWidgetList controlsOf(const QWidget *window)
{
    QWidgetList controls;
    for (QWidget *w : window->findChildren<QWidget *>())
        if (turnsWithWheel(w) && w->window() == window)
            controls << w;
    return controls;
}

// Turns the wheel over each control of window that the wheel can change: three notches without
// the focus, where the control's scrolled area can move, then one with the focus. The controls
// are those the window holds now, so that one added later is turned too; each is added to turned.
void turnTheWheelOverEveryControl(QWidget *window, int leastControls, bool scrolls, QWidgetList &turned)
{
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    const QWidgetList controls = controlsOf(window);
    EXPECT_GE(controls.size(), leastControls);
    turned << controls;
    const auto values = [&controls] {
        QStringList all;
        for (QWidget *c : controls)
            all << valueOf(c);
        return all;
    };
    for (QWidget *c : controls) {
        const std::string name = std::string(c->metaObject()->className()) + " holding \""
                                 + valueOf(c).toStdString() + "\"";
        SCOPED_TRACE(name);
        c->setEnabled(true);
        ASSERT_TRUE(c->isVisibleTo(window) && c->isEnabled());
        if (QWidget *focus = QApplication::focusWidget())
            focus->clearFocus();
        QAbstractScrollArea *area = areaOf(c);
        QScrollBar *bar = area ? area->verticalScrollBar() : nullptr;
        if (scrolls) {
            ASSERT_NE(bar, nullptr);
            ASSERT_GT(bar->maximum(), 0) << "the window does not scroll";
        }
        if (bar) {
            bar->setValue(0);
            if (auto *scroll = qobject_cast<QScrollArea *>(area))
                scroll->ensureWidgetVisible(c);
        }
        // Down where the area can go down, up where it stands at the bottom.
        const int delta = !bar || bar->value() < bar->maximum() ? -120 : 120;
        const QPoint at = c->mapToGlobal(c->rect().center());
        const QStringList before = values();
        const int barBefore = bar ? bar->value() : 0;
        {
            // A control turned all the same tells the window nothing, so that no dialog opens.
            std::vector<std::unique_ptr<QSignalBlocker>> quiet;
            for (QWidget *other : controls)
                quiet.push_back(std::make_unique<QSignalBlocker>(other));
            for (int i = 0; i < 3; ++i)
                notch(window, at, delta);
        }
        const QStringList after = values();
        EXPECT_EQ(after.join(QStringLiteral(" | ")).toStdString(), before.join(QStringLiteral(" | ")).toStdString());
        for (int i = 0; i < controls.size(); ++i)
            if (after.at(i) != before.at(i))
                setValue(controls.at(i), before.at(i));
        EXPECT_EQ(QApplication::focusWidget(), nullptr) << "the wheel gave the focus to "
                                                        << QApplication::focusWidget()->metaObject()->className();
        if (bar && bar->maximum() > 0) {
            EXPECT_NE(bar->value(), barBefore) << "the window did not scroll";
        }

        // Clicked or tabbed to, the control takes the wheel; the window does not hear of it.
        c->setFocus(Qt::TabFocusReason);
        ASSERT_TRUE(c->hasFocus());
        const QString was = valueOf(c);
        {
            const QSignalBlocker quiet(c);
            const QPoint over = c->mapToGlobal(c->rect().center());
            notch(window, over, -120);
            if (valueOf(c) == was)
                notch(window, over, 120);
            EXPECT_NE(valueOf(c), was) << "the focused control did not take the wheel";
        }
        setValue(c, was);
        c->clearFocus();
    }
}

class Wheel : public WindowTest
{
};

// At 18 pt, kept smaller than its controls, the main window scrolls, and so does Preferences;
// the analysis window's filter sits in no scrolled area.
TEST_F(Wheel, TurnsNoControlWithoutTheFocusInAnyWindow)
{
    OMBR_Settings().setValue("StandardFontSize", 18);
    auto w = startWindow();
    w->resize(700, 360);
    QCoreApplication::processEvents();
    QWidgetList turned;
    {
        SCOPED_TRACE("main window");
        turnTheWheelOverEveryControl(w.get(), 6, true, turned);
    }
    {
        SCOPED_TRACE("analysis window");
        w->analyzeWindow->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(w->analyzeWindow));
        turnTheWheelOverEveryControl(w->analyzeWindow, 1, false, turned);
    }
    {
        SCOPED_TRACE("preferences");
        QWidgetList inPreferences;
        ModalAnswer<OMBR_PrefsDialog> answer([&inPreferences](OMBR_PrefsDialog *d) {
            d->resize(d->width(), 200);
            QCoreApplication::processEvents();
            turnTheWheelOverEveryControl(d, 6, true, inPreferences);
            d->reject();
        });
        w->showPreferences();
        EXPECT_TRUE(answer.answered());
    }
    // A window the program has made since, with controls of its own, is to be turned here too.
    for (const QWidget *top : QApplication::topLevelWidgets())
        for (QWidget *c : controlsOf(top))
            EXPECT_TRUE(turned.contains(c)) << c->metaObject()->className() << " in the "
                                            << top->metaObject()->className() << " \""
                                            << top->windowTitle().toStdString() << "\" was not turned";
}

} // namespace
