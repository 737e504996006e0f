// Two-argument real maximum and minimum: the second argument is returned
// whenever the comparison is false (equal values, or a NaN on either side).
#pragma once

inline double util_maxreal(double a, double b) { return a > b ? a : b; }
inline double util_minreal(double a, double b) { return a < b ? a : b; }

// The C library's fmin and fmax, inline: a NaN on one side gives the other
// argument, and equal values (a zero against a zero of the other sign) give
// the second, as the library's own routines do. The compiler does not inline
// the library calls, and it may swap their operands, so the sign of a zero
// result from std::fmin is not fixed: use these where that sign cannot
// matter (a comparison, a clamp to a positive bound, zeros of one sign).
inline double util_fmin(double a, double b) { return a < b || b != b ? a : b; }
inline double util_fmax(double a, double b) { return a > b || b != b ? a : b; }
