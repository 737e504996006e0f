* x1 + 0.005 x2 = 4 with the column singleton x2 in [0, 200], too small a
* coefficient to substitute by itself: the doubleton rule moves its bounds
* onto x1 in [3, 4]. min x1 + x2 + x3 = 800 - 199 x1 + x3 over x1 + x3 >= 2:
* x1 = 4. Optimum 4.
NAME          DOUBLETON
ROWS
 N  OBJ
 E  R1
 G  R2
COLUMNS
    X1        OBJ       1.0          R1        1.0
    X1        R2        1.0
    X2        OBJ       1.0          R1        0.005
    X3        OBJ       1.0          R2        1.0
RHS
    RHS       R1        4.0          R2        2.0
BOUNDS
 UP BND       X2        200.0
ENDATA
