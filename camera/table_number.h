#pragma once

// The form every profile-table number is held in: the value narrowed to single precision, then
// written with at most 15 significant digits and 15 decimal places and read back as a double.
// Narrowing the result to single precision gives the same float again.
double tableNumber(double value);
