/*
 * Joins make and model with one space: "Canon" and "EOS R7" give "Canon EOS R7".
 */
#include "camera/camera_key.h"

std::string cameraKey(const std::string &make, const std::string &model)
{
    return make + ' ' + model;
}

QString cameraKey(const QString &make, const QString &model)
{
    return QStringLiteral("%1 %2").arg(make, model);
}
