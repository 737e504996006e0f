* The bounded column singleton x1 in [1, 3] is substituted out of the
* equality 2 x1 + x2 + x3 = 10: the rest lies in [4, 8]. min x1 + x2 + 2 x3
* with x2 + x3 <= 6: x1 = 3, x2 = 4. Optimum 7.
NAME          SINGEQ
ROWS
 N  OBJ
 E  R1
 L  R2
COLUMNS
    X1        OBJ       1.0          R1        2.0
    X2        OBJ       1.0          R1        1.0
    X2        R2        1.0
    X3        OBJ       2.0          R1        1.0
    X3        R2        1.0
RHS
    RHS       R1        10.0         R2        6.0
BOUNDS
 UP BND       X1        3.0
 LO BND       X1        1.0
ENDATA
