/*
 * A main window that adds nothing but its own constructor to QMainWindow.
 */
#pragma once

#include <QMainWindow>

class OMBR_MainWindow : public QMainWindow
{
    Q_OBJECT
public:
    explicit OMBR_MainWindow(QWidget *parent = nullptr);
};
