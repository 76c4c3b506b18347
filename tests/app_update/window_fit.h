#pragma once

#include <QAbstractButton>
#include <QLabel>
#include <QRect>
#include <QStringList>
#include <QWidget>

// What keeps a window from being usable on a screen of the given area: the window reaching
// out of it, a visible button or label drawn outside the window, cut short of its text, or
// overlapping another one. Empty when the window fits.
inline QStringList fitProblems(const QWidget *window, const QRect &area)
{
    QStringList problems;
    const QRect frame = window->frameGeometry();
    if (!area.contains(frame))
        problems << QStringLiteral("window %1,%2 %3x%4 outside the screen")
                        .arg(frame.x()).arg(frame.y()).arg(frame.width()).arg(frame.height());
    QList<const QWidget *> shown;
    for (const QWidget *w : window->findChildren<QWidget *>()) {
        if (w->isVisibleTo(window) && (qobject_cast<const QAbstractButton *>(w) || qobject_cast<const QLabel *>(w)))
            shown << w;
    }
    for (int i = 0; i < shown.size(); ++i) {
        const QWidget *w = shown.at(i);
        const QString name = w->property("text").toString().left(40);
        if (!window->rect().contains(w->geometry()))
            problems << QStringLiteral("\"%1\" outside the window").arg(name);
        if (w->width() < w->minimumSizeHint().width() || w->height() < w->minimumSizeHint().height())
            problems << QStringLiteral("\"%1\" cut: %2 of %3 px").arg(name).arg(w->width()).arg(w->minimumSizeHint().width());
        for (int j = i + 1; j < shown.size(); ++j)
            if (w->geometry().intersects(shown.at(j)->geometry()))
                problems << QStringLiteral("\"%1\" overlaps \"%2\"").arg(name, shown.at(j)->property("text").toString().left(40));
    }
    return problems;
}
