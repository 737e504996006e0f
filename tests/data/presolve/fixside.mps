* The free singleton x1 costs nothing, so the ranged row 1 <= x1 + x2 <= 3
* becomes an equality at 1 and x1 goes with it; the free singleton x4 costs
* -1, so 1 <= x4 + x5 <= 3 becomes an equality at 3. Then min x2 + 2 x3 - x4
* over x2 + x3 >= 0.5, x2 in [0, 1], x4 = 3 - x5, x5 >= 0: x2 = 0.5, x4 = 3.
* Optimum -2.5.
NAME          FIXSIDE
ROWS
 N  OBJ
 G  R1
 G  R2
 G  R3
 G  R4
COLUMNS
    X1        R1        1.0
    X2        OBJ       1.0          R1        1.0
    X2        R2        1.0
    X3        OBJ       2.0          R2        1.0
    X4        OBJ       -1.0         R3        1.0
    X5        R3        1.0          R4        1.0
    X6        OBJ       1.0          R4        1.0
RHS
    RHS       R1        1.0          R2        0.5
    RHS       R3        1.0          R4        -1.0
RANGES
    RNG       R1        2.0          R3        2.0
BOUNDS
 FR BND       X1
 UP BND       X2        1.0
 FR BND       X4
ENDATA
