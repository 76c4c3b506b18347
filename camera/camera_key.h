#pragma once

#include <QString>
#include <string>

// The camera key every per-model table is looked up by: make and model joined by one space.
std::string cameraKey(const std::string &make, const std::string &model);
QString cameraKey(const QString &make, const QString &model);
