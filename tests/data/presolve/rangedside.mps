* 1 <= x1 + x2 <= 100 with x in [0, 5]: the upper side is dropped.
* Optimum x1 = 1, x2 = 0: 1.
NAME          RANGEDSIDE
ROWS
 N  OBJ
 G  R1
 G  R2
COLUMNS
    X1        OBJ       1.0          R1        1.0
    X1        R2        1.0
    X2        OBJ       2.0          R1        1.0
    X2        R2       -1.0
RHS
    RHS       R1        1.0          R2        0.5
RANGES
    RNG       R1       99.0
BOUNDS
 UP BND       X1        5.0
 UP BND       X2        5.0
ENDATA
