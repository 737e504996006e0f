* x1 + x2 <= 10 can never bind with x in [0, 3]. Optimum x1 = x2 = 2/3, 4/3.
NAME          REDUNDANT
ROWS
 N  OBJ
 L  R1
 G  R2
 G  R3
COLUMNS
    X1        OBJ       1.0          R1        1.0
    X1        R2        1.0          R3        2.0
    X2        OBJ       1.0          R1        1.0
    X2        R2        2.0          R3        1.0
RHS
    RHS       R1       10.0          R2        2.0
    RHS       R3        2.0
BOUNDS
 UP BND       X1        3.0
 UP BND       X2        3.0
ENDATA
