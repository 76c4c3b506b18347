#pragma once

#include <QObject>

// Keeps every window and dialog of the application wholly inside its screen's available area
// when it is shown: where it was placed (a stored geometry, its own size, centred over its
// parent) and once more after the call that showed it, which may still move it.
class OMBR_ScreenKeeper : public QObject
{
public:
    explicit OMBR_ScreenKeeper(QObject *parent = nullptr);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
};
