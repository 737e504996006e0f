* x3 in [0, 1] is a column singleton of R1 without cost, like R1's slack: R1 becomes
* x1 + x2 >= 1. min x1 + 2 x2 with x1 - x2 <= 1: x1 = 1, x2 = 0. Optimum 1.
NAME          DUPSLACK
ROWS
 N  OBJ
 G  R1
 L  R2
COLUMNS
    X1        OBJ       1.0          R1        1.0
    X1        R2        1.0
    X2        OBJ       2.0          R1        1.0
    X2        R2        -1.0
    X3        R1        1.0
RHS
    RHS       R1        2.0          R2        1.0
BOUNDS
 UP BND       X3        1.0
ENDATA
