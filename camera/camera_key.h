#pragma once

#include <string>

// The camera key every per-model table is looked up by: make and model joined by one space.
std::string cameraKey(const std::string &make, const std::string &model);
