* x2 is a free column without entries and without cost: removed at 0.
* min x1 with x1 + x3 >= 2, x3 <= 1, x3 cost 2: x1 = 2. Optimum 2.
NAME          EMPTYFREE
ROWS
 N  OBJ
 G  R1
COLUMNS
    X1        OBJ       1.0          R1        1.0
    X2        OBJ       0.0
    X3        OBJ       2.0          R1        1.0
RHS
    RHS       R1        2.0
BOUNDS
 FR BND       X2
 UP BND       X3        1.0
ENDATA
