// Two-argument real maximum and minimum: the second argument is returned
// whenever the comparison is false (equal values, or a NaN on either side).
#pragma once

inline double util_maxreal(double a, double b) { return a > b ? a : b; }
inline double util_minreal(double a, double b) { return a < b ? a : b; }
