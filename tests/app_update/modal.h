#pragma once

#include <QDialog>
#include <QTimer>
#include <functional>

// Runs a dialog's modal loop with act() called from inside it; returns the dialog's result.
template <typename D>
int execWith(D &dialog, const std::function<void()> &act)
{
    QTimer::singleShot(0, &dialog, act);
    return dialog.exec();
}
