#include "camera/camera_key.h"

std::string cameraKey(const std::string &make, const std::string &model)
{
    return make + ' ' + model;
}
