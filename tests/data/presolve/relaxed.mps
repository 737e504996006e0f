* Bounds that one row implies are dropped: x1 in [0, 10] is implied free by
* x1 + x2 = 4 with x2 in [1, 3] and goes with the row; x4 in [1, 3] and x5 in
* [1, 3] lose an upper bound to x4 + x5 = 4, x6 in [-3, 1] its lower bound
* to x6 + x7 = -2. min x1 + x2 + x4 + x5 + x6 + x7 = 4 + 4 - 2. Optimum 6.
NAME          RELAXED
ROWS
 N  OBJ
 E  R1
 L  R2
 E  R3
 L  R4
 E  R5
 L  R6
COLUMNS
    X1        OBJ       1.0          R1        1.0
    X2        OBJ       1.0          R1        1.0
    X2        R2        1.0
    X3        R2        1.0
    X4        OBJ       1.0          R3        1.0
    X4        R4        1.0
    X5        OBJ       1.0          R3        1.0
    X5        R4        -1.0
    X6        OBJ       1.0          R5        1.0
    X6        R6        1.0
    X7        OBJ       1.0          R5        1.0
    X7        R6        -1.0
RHS
    RHS       R1        4.0          R2        10.0
    RHS       R3        4.0          R4        100.0
    RHS       R5        -2.0         R6        100.0
BOUNDS
 UP BND       X1        10.0
 LO BND       X2        1.0
 UP BND       X2        3.0
 LO BND       X4        1.0
 UP BND       X4        3.0
 LO BND       X5        1.0
 UP BND       X5        3.0
 LO BND       X6        -3.0
 UP BND       X6        1.0
 LO BND       X7        -3.0
 UP BND       X7        1.0
ENDATA
