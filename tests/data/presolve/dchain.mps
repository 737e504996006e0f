* Free doubleton variables link three rows: x0 (rows R0, R1) and x1 (rows R1, R2).
* x0 = 2 + x1 - x3 from R1, so min x0 - x1 + 3 x2 + 4 x3 + 5 x4 = 2 + 3 x2 + 3 x3 + 5 x4,
* and x1 in [1/3, 6] keeps R0 and R2 satisfied at x2 = x3 = x4 = 0. Optimum 2.
NAME          DCHAIN
ROWS
 N  OBJ
 L  R0
 E  R1
 G  R2
COLUMNS
    X0        OBJ       1.0          R0        1.0
    X0        R1        1.0
    X1        OBJ       -1.0         R1        -1.0
    X1        R2        3.0
    X2        OBJ       3.0          R0        1.0
    X2        R2        1.0
    X3        OBJ       4.0          R0        2.0
    X3        R1        1.0
    X4        OBJ       5.0          R0        -1.0
    X4        R2        1.0
RHS
    RHS       R0        8.0          R1        2.0
    RHS       R2        1.0
BOUNDS
 FR BND       X0
 FR BND       X1
 UP BND       X2        4.0
 UP BND       X3        4.0
 UP BND       X4        4.0
ENDATA
