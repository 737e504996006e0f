* x1 + x2 >= 4 with both at most 2 forces them to 2; the second row then
* only bounds x3 from below by -1, which x3 >= 0 already does. Optimum 4.
NAME          FORCING
ROWS
 N  OBJ
 G  R1
 G  R2
COLUMNS
    X1        OBJ       1.0          R1        1.0
    X1        R2        1.0
    X2        OBJ       1.0          R1        1.0
    X2        R2        1.0
    X3        OBJ       1.0          R2        1.0
RHS
    RHS       R1        4.0          R2        3.0
BOUNDS
 UP BND       X1        2.0
 UP BND       X2        2.0
ENDATA
