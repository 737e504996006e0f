* x1 is a free column singleton of the equality x1 + 2 x2 = 6: eliminated
* with the row. Then min 3 x1 + x2 + x3 = 18 - 5 x2 + x3 over x2 + x3 >= 1,
* x2 in [0, 2]: x2 = 2, x3 = 0. Optimum 8.
NAME          ELIMFREE
ROWS
 N  OBJ
 E  R1
 G  R2
COLUMNS
    X1        OBJ       3.0          R1        1.0
    X2        OBJ       1.0          R1        2.0
    X2        R2        1.0
    X3        OBJ       1.0          R2        1.0
RHS
    RHS       R1        6.0          R2        1.0
BOUNDS
 FR BND       X1
 UP BND       X2        2.0
ENDATA
