#pragma once

#include <QMap>
#include <QString>

// Fixed texts of the file list, built before main runs and only read afterwards.
QMap<int, QString> buildColumnTitles();
QMap<int, QString> buildStateNames();

// Column number to header title, 0 to 5.
extern const QMap<int, QString> columnTitles;
// Detection state to the text of the "Detection status" column, 0 to 5.
extern const QMap<int, QString> stateNames;
